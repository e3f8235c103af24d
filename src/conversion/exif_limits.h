#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fotokml {

// Limits that keep the reading of one photo bounded in time and memory, whatever its bytes say.
// exiv2 trusts the sizes and offsets that a file declares: it reads a PNG chunk or an ISO base
// media box of any declared length into memory, reads nested boxes again at every level, and
// copies a TIFF value once for every directory entry that points at it. A small or sparse file can
// so ask for gigabytes. The Exif reader stops a photo that goes beyond these limits and reports it
// as damaged; real photos stay far below them (Exif in a JPEG is at most 64 KiB).

// Bytes that exiv2 may read from one file through the reader, all reads together.
inline constexpr std::uint64_t kMaxMetadataBytesRead = 64ull * 1024 * 1024;

// Bytes of a file that exiv2 sees when it parses the file as a stream of chunks or boxes (PNG,
// WebP, HEIC, AVIF; JPEG keeps its metadata in the first segments anyway). exiv2 allocates and
// zero-fills a buffer of whatever size a chunk or box declares, as long as the file is that long,
// before it reads a byte; a sparse file is long at no cost. TIFF files are mapped and measured with
// kMaxTiffValueBytes instead, so their size is not bounded.
inline constexpr std::uint64_t kMaxVisibleStreamBytes = 256ull * 1024 * 1024;

// Bytes of TIFF values stored outside their directory entries that one TIFF structure may declare,
// counted once for each entry that points at them.
inline constexpr std::uint64_t kMaxTiffValueBytes = 64ull * 1024 * 1024;

// The position of the first TIFF header ("II*\0" or "MM\0*", TIFF 6.0 section 2) in `data`, as
// exiv2 searches for it in an Exif block, or `data.size()` when there is none.
std::size_t findTiffHeader(std::span<const std::uint8_t> data);

// The bytes of the values that the TIFF structure at the start of `tiff` keeps outside its entries
// (Exif 2.3, 4.6.2), summed over every entry of every directory reached through the next-directory
// links and the Exif, GPS, Interoperability and SubIFDs pointers, each directory counted once.
// Entries whose values lie outside `tiff` are not counted: exiv2 passes over them. Zero when
// `tiff` does not start with a TIFF header.
std::uint64_t tiffValueBytes(std::span<const std::uint8_t> tiff);

}  // namespace fotokml
