// The Exif block of a TIFF file: the file itself (TIFF 6.0), read only where its header,
// directories and values lie. The image data between them stays unread; its bytes are zero in
// the block, and exiv2 does not read them.

#include <algorithm>
#include <cstring>

#include "conversion/exif/block.h"
#include "conversion/exif/errors.h"
#include "conversion/exif/limits.h"
#include "conversion/exif/tiff_layout.h"

namespace fotokml {

namespace {

// Parts of the file closer together than this are read with one call.
constexpr std::uint64_t kJoinGap = 64 * 1024;

// The layout's parts in file order, joined where they overlap or lie close together.
std::vector<TiffRange> readRanges(std::vector<TiffRange> parts) {
    std::sort(parts.begin(), parts.end(),
              [](const TiffRange& a, const TiffRange& b) { return a.offset < b.offset; });
    std::vector<TiffRange> ranges;
    for (const TiffRange& part : parts) {
        const std::uint64_t end = part.offset + part.length;
        if (!ranges.empty() &&
            part.offset <= ranges.back().offset + ranges.back().length + kJoinGap) {
            TiffRange& last = ranges.back();
            last.length = std::max(last.offset + last.length, end) - last.offset;
        } else {
            ranges.push_back(part);
        }
    }
    return ranges;
}

}  // namespace

ExifBlock tiffExifBlock(BoundedFile& file) {
    const TiffReader read = [&file](std::uint64_t offset, std::span<std::uint8_t> out) {
        return file.copyAt(offset, out);
    };
    const TiffLayout layout = tiffLayout(file.size(), read);
    if (layout.parts.empty()) {
        return {};
    }
    if (layout.valueBytes > kMaxTiffValueBytes) {
        throw ExifDataError(kTooLargeReason);
    }
    std::uint64_t extent = 0;
    for (const TiffRange& part : layout.parts) {
        extent = std::max(extent, part.offset + part.length);
    }
    if (extent > kMaxTiffExtentBytes) {
        throw ExifDataError(kTooLargeReason);
    }
    const std::vector<TiffRange> ranges = readRanges(layout.parts);
    std::uint64_t touched = 0;
    for (const TiffRange& range : ranges) {
        touched += range.length;
    }
    if (touched > kMaxMetadataBytesRead) {
        throw ExifDataError(kTooLargeReason);
    }
    ExifBlock block = ExifBlock::zeroed(ExifBlock::Form::tiff, extent, touched);
    const std::span<std::uint8_t> bytes = block.writable();
    for (const TiffRange& range : ranges) {
        // The file was shorter than at the start when these bytes cannot be read again.
        if (!file.readAt(range.offset, bytes.subspan(range.offset, range.length))) {
            throw ExifDataError(kTruncatedReason);
        }
    }
    return block;
}

}  // namespace fotokml
