#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace fotokml
