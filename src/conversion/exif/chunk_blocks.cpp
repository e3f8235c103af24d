// The Exif blocks of the chunked kinds of file: PNG (ISO/IEC 15948, PNG 1.2 with the eXIf chunk
// of the PNG extensions 1.5.0) and WebP (a RIFF container with an EXIF chunk).

#include <cstring>
#include <string_view>

#include "conversion/exif/block.h"
#include "conversion/exif/byte_order.h"
#include "conversion/exif/errors.h"
#include "conversion/exif/limits.h"
#include "conversion/exif/tiff_layout.h"

namespace fotokml {

namespace {

constexpr std::uint64_t kPngSignatureBytes = 8;
// Length, type, and after the data its CRC (PNG 1.2, 3.2).
constexpr std::uint64_t kPngChunkHeaderBytes = 8;
constexpr std::uint64_t kPngChunkCrcBytes = 4;
constexpr std::uint32_t kPngMaxChunkLength = 0x7FFFFFFF;
// Keywords under which ImageMagick and others keep Exif data, hex-encoded, in a text chunk
// (before there was an eXIf chunk). The Exif block inside starts after "Exif\0\0".
constexpr std::string_view kRawProfileKeywords[] = {"Raw profile type exif",
                                                    "Raw profile type APP1"};

constexpr std::uint64_t kRiffHeaderBytes = 12;  // "RIFF", size, "WEBP"
constexpr std::uint64_t kRiffChunkHeaderBytes = 8;

bool hasType(std::span<const std::uint8_t> header, const char* type) {
    return std::memcmp(header.data() + 4, type, 4) == 0;
}

// Reads `size` bytes at `offset` into a block of its own.
ExifBlock readBlock(BoundedFile& file, ExifBlock::Form form, std::uint64_t offset,
                    std::uint64_t size) {
    if (size > kMaxExifBlockBytes) {
        throw ExifDataError(kTooLargeReason);
    }
    ExifBlock block = ExifBlock::zeroed(form, static_cast<std::size_t>(size), size);
    if (!file.readAt(offset, block.writable())) {
        throw ExifDataError(kTruncatedReason);
    }
    return block;
}

bool isRawProfileChunk(BoundedFile& file, std::uint64_t dataOffset, std::uint32_t length) {
    const std::span<const std::uint8_t> keyword = file.view(dataOffset, std::min(length, 22u));
    const std::string_view text(reinterpret_cast<const char*>(keyword.data()), keyword.size());
    for (const std::string_view wanted : kRawProfileKeywords) {
        if (text.starts_with(wanted)) {
            return true;
        }
    }
    return false;
}

}  // namespace

ExifBlock pngExifBlock(BoundedFile& file) {
    std::uint64_t offset = kPngSignatureBytes;
    for (std::size_t step = 0; step < kMaxContainerSteps; ++step) {
        const std::span<const std::uint8_t> header = file.view(offset, kPngChunkHeaderBytes);
        if (header.size() < kPngChunkHeaderBytes) {
            return {};
        }
        const std::uint32_t length = bigEndian32(header.data());
        if (length > kPngMaxChunkLength) {
            throw ExifDataError("Die Chunks der PNG-Datei sind beschädigt");
        }
        const std::uint64_t data = offset + kPngChunkHeaderBytes;
        if (hasType(header, "eXIf")) {
            return readBlock(file, ExifBlock::Form::tiff, data, length);
        }
        if ((hasType(header, "tEXt") || hasType(header, "zTXt") || hasType(header, "iTXt")) &&
            isRawProfileChunk(file, data, length)) {
            return readBlock(file, ExifBlock::Form::pngTextChunk, offset,
                             kPngChunkHeaderBytes + length + kPngChunkCrcBytes);
        }
        if (hasType(header, "IEND")) {
            return {};
        }
        offset = data + length + kPngChunkCrcBytes;
    }
    return {};
}

ExifBlock webpExifBlock(BoundedFile& file) {
    const std::span<const std::uint8_t> riff = file.view(0, kRiffHeaderBytes);
    const std::uint64_t end =
        std::min<std::uint64_t>(file.size(), 8 + std::uint64_t{littleEndian32(riff.data() + 4)});
    std::uint64_t offset = kRiffHeaderBytes;
    for (std::size_t step = 0; step < kMaxContainerSteps && offset < end; ++step) {
        const std::span<const std::uint8_t> header = file.view(offset, kRiffChunkHeaderBytes);
        if (header.size() < kRiffChunkHeaderBytes) {
            return {};
        }
        const std::uint32_t size = littleEndian32(header.data() + 4);
        const std::uint64_t data = offset + kRiffChunkHeaderBytes;
        if (std::memcmp(header.data(), "EXIF", 4) == 0) {
            ExifBlock block = readBlock(file, ExifBlock::Form::tiff, data, size);
            // Some writers put the "Exif\0\0" of a JPEG segment in front of the TIFF header.
            const std::size_t tiff = findTiffHeader(block.bytes());
            if (tiff < block.bytes().size()) {
                block.dropFront(tiff);
            }
            return block;
        }
        offset = data + size + (size & 1);  // chunks are padded to an even size
    }
    return {};
}

}  // namespace fotokml
