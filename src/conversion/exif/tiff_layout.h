#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace fotokml {

// The position of the first TIFF header ("II*\0" or "MM\0*", TIFF 6.0 section 2) in `data`, or
// `data.size()` when there is none.
std::size_t findTiffHeader(std::span<const std::uint8_t> data);

// A stretch of a TIFF structure, in bytes from its header.
struct TiffRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// What exiv2 reads of a TIFF structure (Exif 2.3, 4.6.2): its header, every directory reached
// through the next-directory links and the Exif, GPS, Interoperability and SubIFDs pointers (each
// counted once), and the values that the entries keep outside themselves. Entries whose values lie
// beyond the structure's end are left out: exiv2 passes over them.
struct TiffLayout {
    std::vector<TiffRange> parts;
    // The values' bytes, counted once for each entry that points at them.
    std::uint64_t valueBytes = 0;
    // Where the MakerNote entry (tag 0x927C) of the Exif IFD lies, when it has one and no entry
    // with the tag kHiddenMakerNoteTag.
    std::optional<std::uint64_t> makerNoteEntry;
};

// A tag number that no standard defines in the Exif IFD: the reader gives it to the MakerNote
// entry so that exiv2 keeps the maker note's bytes without decoding it (exif/decoding.cpp).
inline constexpr std::uint16_t kHiddenMakerNoteTag = 0x927D;

// Reads `out.size()` bytes at `offset` of the TIFF structure; false when they cannot be read.
using TiffReader = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// The layout of the TIFF structure of `size` bytes that `read` gives; no parts when it does not
// start with a TIFF header.
TiffLayout tiffLayout(std::uint64_t size, const TiffReader& read);

// The layout of the TIFF structure at the start of `tiff`.
TiffLayout tiffLayout(std::span<const std::uint8_t> tiff);

}  // namespace fotokml
