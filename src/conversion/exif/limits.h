#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace fotokml {

// Limits that keep the reading of one photo bounded in time and memory, whatever its bytes say.
// exiv2 trusts the sizes and offsets of a TIFF structure: it copies a TIFF value once for every
// directory entry that points at it, so a small block can ask for gigabytes. Containers declare
// chunk and box sizes of their own. The Exif reader stops a photo that goes beyond these limits
// and reports it as damaged; real photos stay far below them (Exif in a JPEG is at most 64 KiB).

// Bytes that the reader may read from one file, all reads together.
inline constexpr std::uint64_t kMaxMetadataBytesRead = 32ull * 1024 * 1024;

// The largest Exif block that is read whole into memory: a PNG or WebP chunk, a HEIF item. The
// Exif block of a real photo is a few kilobytes, with a large maker note and thumbnail a few
// hundred; anything beyond this is not a photo's metadata.
inline constexpr std::uint64_t kMaxExifBlockBytes = 4ull * 1024 * 1024;

// The largest part of a TIFF file from its start to the end of its last directory or value. Only
// the directories and values are read (at most kMaxMetadataBytesRead); the image data between
// them is neither read nor held in memory.
inline constexpr std::uint64_t kMaxTiffExtentBytes = 256ull * 1024 * 1024;

// Bytes of a HEIF file that libheif is shown. libheif allocates a box or item of whatever size it
// declares, as long as the file is that long, before it reads a byte; a sparse file is long at no
// cost. The structure of a real photo lies in its first kilobytes.
inline constexpr std::uint64_t kMaxHeifFileBytes = 256ull * 1024 * 1024;

// Bytes of TIFF values stored outside their directory entries that one TIFF structure may declare,
// counted once for each entry that points at them.
inline constexpr std::uint64_t kMaxTiffValueBytes = 8ull * 1024 * 1024;

// Container structures (JPEG segments, PNG and WebP chunks) that the reader walks in one file
// before it gives up looking for the Exif block.
inline constexpr std::size_t kMaxContainerSteps = 65536;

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

// The layout's value bytes of the TIFF structure at the start of `tiff`.
std::uint64_t tiffValueBytes(std::span<const std::uint8_t> tiff);

}  // namespace fotokml
