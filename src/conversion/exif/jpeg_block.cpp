// The Exif block of a JPEG file: the payload of the first APP1 segment whose identifier is
// "Exif\0\0" (Exif 2.3, 4.5.4), found by walking the marker segments (ITU-T T.81, B.1) up to the
// start of the scan.

#include <algorithm>
#include <cstring>

#include "conversion/exif/block.h"
#include "conversion/exif/errors.h"
#include "conversion/exif/limits.h"

namespace fotokml {

namespace {

constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr char kExifIdentifier[] = "Exif\0";  // with the literal's own zero: "Exif\0\0"
constexpr std::size_t kIdentifierBytes = sizeof kExifIdentifier;

// Markers that stand alone, without a length: TEM, RST0 to RST7 and SOI (T.81, table B.1).
bool standsAlone(std::uint8_t marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
}

// The offset of the next byte `wanted` (or, with `skip`, the next byte other than `wanted`) from
// `offset` on; the file's size when there is none.
std::uint64_t findByte(BoundedFile& file, std::uint64_t offset, std::uint8_t wanted, bool skip) {
    while (true) {
        const std::span<const std::uint8_t> bytes = file.viewFrom(offset);
        if (bytes.empty()) {
            return file.size();
        }
        const auto found = std::find_if(bytes.begin(), bytes.end(), [=](std::uint8_t byte) {
            return (byte == wanted) != skip;
        });
        offset += static_cast<std::uint64_t>(found - bytes.begin());
        if (found != bytes.end()) {
            return offset;
        }
    }
}

}  // namespace

ExifBlock jpegExifBlock(BoundedFile& file) {
    std::uint64_t offset = 2;  // after the start-of-image marker
    for (std::size_t step = 0; step < kMaxContainerSteps; ++step) {
        // Bytes between segments are passed over up to the next marker, as decoders do.
        offset = findByte(file, offset, kMarkerPrefix, false);
        offset = findByte(file, offset, kMarkerPrefix, true);  // fill bytes (T.81, B.1.1.2)
        const std::span<const std::uint8_t> header = file.view(offset, 3);
        if (header.size() < 3) {
            return {};
        }
        const std::uint8_t marker = header[0];
        if (marker == kStartOfScan || marker == kEndOfImage) {
            return {};
        }
        if (standsAlone(marker)) {
            offset += 1;
            continue;
        }
        const std::size_t length = std::size_t{header[1]} << 8 | header[2];
        if (length < 2) {
            throw ExifDataError("Die Segmente der JPEG-Datei sind beschädigt");
        }
        const std::uint64_t payload = offset + 3;
        if (marker == kApp1 && length >= 2 + kIdentifierBytes) {
            const std::span<const std::uint8_t> identifier = file.view(payload, kIdentifierBytes);
            if (identifier.size() == kIdentifierBytes &&
                std::memcmp(identifier.data(), kExifIdentifier, kIdentifierBytes) == 0) {
                const std::size_t size = length - 2 - kIdentifierBytes;
                const std::span<const std::uint8_t> block =
                    file.view(payload + kIdentifierBytes, size);
                if (block.size() < size) {
                    throw ExifDataError(kTruncatedReason);
                }
                return ExifBlock::viewOf(ExifBlock::Form::tiff, block);
            }
        }
        offset = payload + length - 2;
    }
    return {};
}

}  // namespace fotokml
