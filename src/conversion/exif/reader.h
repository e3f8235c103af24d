#pragma once

#include <sys/stat.h>

#include <string>

#include "conversion/exif/tag_map.h"

namespace fotokml {

// Reads the Exif tags of the file at `path`. The kind of file is told by its content (JPEG, TIFF,
// PNG, WebP, HEIC and AVIF), so a HEIC photo named .jpg is read all the same; only its Exif block
// is read and decoded. A file of another kind, an empty or short file and a file without Exif
// data give an empty map.
//
// Throws FileError when the file cannot be opened or read or is no regular file, and when its Exif
// data is damaged, truncated or beyond the reader's limits (exif/limits.h); the reason is German.
// A symbolic link at `path` is not followed: the call fails.
ExifTagMap readExifTags(const std::string& path);

// The same for a file that the caller has opened read-only: `fd` is read with positioned reads
// only, so its offset does not matter and does not change; it is never mapped, and it stays open.
// `path` names the file in messages.
ExifTagMap readExifTags(int fd, const std::string& path);

// The same with the file's status, which the caller has just taken with fstat.
ExifTagMap readExifTags(int fd, const struct stat& info, const std::string& path);

// A photo's tags together with the JPEG thumbnail that its Exif block embeds: the bytes that the
// thumbnail directory's JPEGInterchangeFormat (0x0201) and JPEGInterchangeFormatLength (0x0202)
// point at, counted from the TIFF header (Exif 2.3, 4.5.4). `thumbnail` is empty when the photo
// has none, or when those bytes lie outside the block.
struct ExifContents {
    ExifTagMap tags;
    std::string thumbnail;
};

// readExifTags with the embedded thumbnail; the same failures.
ExifContents readExifContents(int fd, const struct stat& info, const std::string& path);

}  // namespace fotokml
