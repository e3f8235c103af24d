#pragma once

#include <string>

#include "exif_tag_map.h"

namespace fotokml {

// Reads the Exif tags of the file at `path` through exiv2. The kind of file is told by its
// content (JPEG, TIFF, HEIC, AVIF, PNG, WebP and the other kinds exiv2 knows), so a HEIC photo
// named .jpg is read all the same. A file of unknown kind, an empty file and a file without Exif
// data give an empty map. The file is opened read-only and only its metadata is read.
//
// Throws FileError when the file cannot be opened or is no regular file, and when exiv2 cannot
// decode the metadata of a file whose kind it recognised (damaged or truncated data).
// A symbolic link at `path` is not followed: the call fails.
ExifTagMap readExifTags(const std::string& path);

// The same for a file that the caller has opened read-only: `fd` is read with positioned reads
// only, so its offset does not matter and does not change, and it stays open. `path` names the
// file in messages.
ExifTagMap readExifTags(int fd, const std::string& path);

}  // namespace fotokml
