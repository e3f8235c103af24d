/*
 * Finds the Exif data of an image by looking at its first bytes, not its file name, and passes the
 * file to the reader for that container. The resulting block either refers to bytes held elsewhere
 * or owns zeroed storage.
 */
#include "conversion/exif/block.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace fotokml {

namespace {

bool startsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

template <std::size_t N>
std::span<const std::uint8_t> text(const char (&literal)[N]) {
    // N - 1 drops only the literal's terminator; zeros inside count. "II*\0" has N = 5 and gives
    // the 4 bytes of the signature.
    return {reinterpret_cast<const std::uint8_t*>(literal), N - 1};
}

}  // namespace

// Takes no storage of its own, so the bytes must outlive the block.
ExifBlock ExifBlock::viewOf(Form form, std::span<const std::uint8_t> bytes) {
    ExifBlock block;
    block.form_ = form;
    block.view_ = bytes;
    return block;
}

ExifBlock ExifBlock::zeroed(Form form, std::size_t size, std::uint64_t touched) {
    ExifBlock block;
    block.form_ = form;
    // Reserved before allocating, and by the bytes expected to be touched rather than the full
    // size.
    block.reservation_ = exifMemoryBudget().reserve(touched);
    // calloc takes large blocks from fresh, zeroed pages and leaves them untouched.
    block.storage_.reset(
        static_cast<std::uint8_t*>(std::calloc(std::max<std::size_t>(size, 1), 1)));
    if (!block.storage_) {
        throw std::bad_alloc();
    }
    block.view_ = {block.storage_.get(), size};
    return block;
}

ExifBlock locateExifBlock(BoundedFile& file) {
    const std::span<const std::uint8_t> head = file.view(0, 16);
    if (startsWith(head, text("\xFF\xD8"))) {
        return jpegExifBlock(file);
    }
    if (startsWith(head, text("II*\0")) || startsWith(head, text("MM\0*"))) {
        return tiffExifBlock(file);
    }
    if (startsWith(head, text("\x89PNG\r\n\x1A\n"))) {
        return pngExifBlock(file);
    }
    // The four bytes between "RIFF" and "WEBP" are skipped. The size is tested first, as a short
    // file may give fewer than 12 bytes.
    if (startsWith(head, text("RIFF")) && head.size() >= 12 &&
        std::memcmp(head.data() + 8, "WEBP", 4) == 0) {
        return webpExifBlock(file);
    }
    // ISO base media files begin with their file-type box (ISO/IEC 14496-12, 4.3).
    if (head.size() >= 12 && std::memcmp(head.data() + 4, "ftyp", 4) == 0) {
        return heifExifBlock(file);
    }
    return {};
}

}  // namespace fotokml
