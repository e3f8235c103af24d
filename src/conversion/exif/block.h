#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "conversion/exif/bounded_file.h"
#include "conversion/exif/memory_budget.h"

namespace fotokml {

// A photo's Exif block, found by the kind of its content and read into memory: the TIFF structure
// of Exif 2.3 (4.5.2), header first, or, for the older PNG form, the text chunk that carries it.
// The bytes may be a view of the file's read window, so a block is decoded before the file is
// read again.
class ExifBlock {
  public:
    enum class Form {
        none,          // the kind of file is unknown, or it carries no Exif block
        tiff,          // a TIFF structure
        pngTextChunk,  // a PNG text chunk with a "Raw profile type exif" or "APP1" keyword
    };

    ExifBlock() = default;
    // A block that is a view of bytes owned elsewhere.
    static ExifBlock viewOf(Form form, std::span<const std::uint8_t> bytes);
    // A block of its own of `size` zero bytes, to be filled through writable(). Its memory is
    // taken from the system only where it is written, so the gaps of a sparse TIFF cost nothing.
    // It holds `touched` bytes of the Exif reading's memory budget (exifMemoryBudget) while it
    // lasts: what will be written of it, and what a library copies of it on the way.
    static ExifBlock zeroed(Form form, std::size_t size, std::uint64_t touched);

    Form form() const { return form_; }
    std::span<const std::uint8_t> bytes() const { return view_; }
    std::span<std::uint8_t> writable() { return {storage_.get(), storage_ ? view_.size() : 0}; }
    // The block's bytes, writable where the block has bytes of its own; empty for a view.
    std::span<std::uint8_t> ownBytes() {
        if (!storage_) {
            return {};
        }
        return {storage_.get() + (view_.data() - storage_.get()), view_.size()};
    }

    // Leaves out the first `count` bytes.
    void dropFront(std::size_t count) { view_ = view_.subspan(std::min(count, view_.size())); }

  private:
    struct Free {
        void operator()(std::uint8_t* bytes) const { std::free(bytes); }
    };

    Form form_ = Form::none;
    MemoryBudget::Reservation reservation_;
    std::unique_ptr<std::uint8_t, Free> storage_;
    std::span<const std::uint8_t> view_;
};

// The Exif block of the photo, by the kind of its content. An empty file, a file of another kind
// and a file that ends before its Exif block begins give Form::none.
//
// Throws ExifDataError when the container around the block is damaged or too large, or the block
// ends early; FileError when the file cannot be read.
ExifBlock locateExifBlock(BoundedFile& file);

// The locators of the kinds of file, each for a file that starts as its kind does.

// JPEG (jpeg_block.cpp): the first APP1 segment with the "Exif\0\0" identifier (Exif 2.3, 4.5.4)
// before the scan.
ExifBlock jpegExifBlock(BoundedFile& file);
// TIFF (tiff_block.cpp): the file itself, as far as its directories and values reach (TIFF 6.0).
ExifBlock tiffExifBlock(BoundedFile& file);
// PNG (chunk_blocks.cpp): the eXIf chunk (PNG extensions 1.5.0), or a text chunk in the older
// raw-profile form.
ExifBlock pngExifBlock(BoundedFile& file);
// WebP (chunk_blocks.cpp): the EXIF chunk of the RIFF container.
ExifBlock webpExifBlock(BoundedFile& file);
// HEIF and AVIF (heif_block.cpp, ISO/IEC 23008-12): the Exif item of the primary image, read
// through libheif.
ExifBlock heifExifBlock(BoundedFile& file);

}  // namespace fotokml
