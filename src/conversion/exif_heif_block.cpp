// The Exif block of a HEIF or AVIF file (ISO/IEC 23008-12): the Exif item that describes the
// primary image, found by libheif in every layout that it reads (single images and grids, item
// data in the media data box or in the item data box, items added after encoding). Only the file's
// structure and the item are read; no image is decoded.

#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "conversion/exif_block.h"
#include "conversion/exif_data_error.h"
#include "conversion/exif_error_text.h"
#include "conversion/exif_limits.h"

namespace fotokml {

namespace {

// libheif reads the file through these callbacks, so that it sees the same bounded, positioned
// reads as the rest of the reader. libheif asks for the file's size before it reads, and then
// takes a failed read for a broken promise and aborts the program (it asserts). A file cut short
// while it is read, or a failing read, would do that; so a read inside the size never fails
// towards libheif. Its bytes are zeros instead, the failure is kept, and the reader hands it on
// after libheif has returned (no exception may pass through libheif).
struct HeifInput {
    BoundedFile& file;
    std::int64_t position = 0;
    std::exception_ptr failure;
    bool endedEarly = false;
};

HeifInput& input(void* userdata) {
    return *static_cast<HeifInput*>(userdata);
}

// libheif reads box by box, a few bytes at a time: small reads are served from the file's read
// window, so that the structure at the start of the file costs one read.
bool read(BoundedFile& file, std::uint64_t offset, std::span<std::uint8_t> out) {
    if (out.size() > BoundedFile::kWindowBytes) {
        return file.readAt(offset, out);
    }
    const std::span<const std::uint8_t> bytes = file.view(offset, out.size());
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return bytes.size() == out.size();
}

const heif_reader kReader = {
    1,
    [](void* userdata) { return input(userdata).position; },
    [](void* data, size_t size, void* userdata) {
        HeifInput& in = input(userdata);
        const std::span<std::uint8_t> out(static_cast<std::uint8_t*>(data), size);
        if (!in.failure && !in.endedEarly) {
            try {
                in.endedEarly =
                    in.position < 0 || !read(in.file, static_cast<std::uint64_t>(in.position), out);
            } catch (...) {
                in.failure = std::current_exception();
            }
        }
        if (in.failure || in.endedEarly) {
            std::fill(out.begin(), out.end(), std::uint8_t{0});
        }
        in.position += static_cast<std::int64_t>(size);
        return 0;
    },
    [](std::int64_t position, void* userdata) {
        input(userdata).position = position;
        return 0;
    },
    [](std::int64_t target, void* userdata) {
        const std::uint64_t shown = std::min(input(userdata).file.size(), kMaxHeifFileBytes);
        return target >= 0 && static_cast<std::uint64_t>(target) <= shown
                   ? heif_reader_grow_status_size_reached
                   : heif_reader_grow_status_size_beyond_eof;
    },
};

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};

// Hands on a failure of the reads, else libheif's own.
void check(const heif_error& error, const HeifInput& in) {
    if (in.failure) {
        std::rethrow_exception(in.failure);
    }
    if (in.endedEarly) {
        throw ExifDataError(kTruncatedReason);
    }
    if (error.code != heif_error_Ok) {
        throw ExifDataError(heifFailureReason(error.code, error.message));
    }
}

std::uint32_t bigEndian32(std::span<const std::uint8_t> p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

ExifBlock heifExifBlock(BoundedFile& file) {
    const std::span<const std::uint8_t> head = file.view(0, 64);
    if (heif_check_filetype(head.data(), static_cast<int>(head.size())) !=
        heif_filetype_yes_supported) {
        return {};  // another kind of ISO base media file: a video, a camera raw file
    }
    const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context) {
        throw std::bad_alloc();
    }
    HeifInput in{file, 0, nullptr};
    check(heif_context_read_from_reader(context.get(), &kReader, &in, nullptr), in);
    heif_image_handle* primary = nullptr;
    check(heif_context_get_primary_image_handle(context.get(), &primary), in);
    const std::unique_ptr<heif_image_handle, HandleRelease> handle(primary);

    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) < 1) {
        return {};
    }
    const std::size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
    if (size > kMaxExifBlockBytes) {
        throw ExifDataError(kTooLargeReason);
    }
    // libheif copies the item into a buffer of its own before it hands it over.
    ExifBlock block = ExifBlock::zeroed(ExifBlock::Form::tiff, size, 2 * std::uint64_t{size});
    check(heif_image_handle_get_metadata(handle.get(), id, block.writable().data()), in);

    // The item starts with the offset of the TIFF header from the end of that field (ISO/IEC
    // 23008-12, A.2.1): often 6, for an "Exif\0\0" in front of the header.
    constexpr std::size_t kOffsetBytes = 4;
    if (size < kOffsetBytes || bigEndian32(block.bytes()) > size - kOffsetBytes) {
        throw ExifDataError("Das Exif-Element der HEIF-Datei ist beschädigt");
    }
    block.dropFront(kOffsetBytes + bigEndian32(block.bytes()));
    return block;
}

}  // namespace fotokml
