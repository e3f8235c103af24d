#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace fotokml {

// The directories of an Exif block whose tags the program reads.
enum class ExifDirectory { image, exif, gps, thumbnail };

struct UsedExifTag {
    ExifDirectory directory;
    std::uint16_t tag;
    std::string_view key;  // in the tag map
};

// The Exif tags that the program reads: a placemark's position and capture time, and for the
// overview the capture time's offset, the direction of view, the orientation and the embedded
// thumbnail. Only these are decoded; the tag map holds no other.
inline constexpr std::array<UsedExifTag, 10> kUsedExifTags{{
    {ExifDirectory::gps, 0x0001, "GPS GPSLatitudeRef"},
    {ExifDirectory::gps, 0x0002, "GPS GPSLatitude"},
    {ExifDirectory::gps, 0x0003, "GPS GPSLongitudeRef"},
    {ExifDirectory::gps, 0x0004, "GPS GPSLongitude"},
    {ExifDirectory::gps, 0x0011, "GPS GPSImgDirection"},
    {ExifDirectory::exif, 0x9003, "EXIF DateTimeOriginal"},
    {ExifDirectory::exif, 0x9011, "EXIF OffsetTimeOriginal"},
    {ExifDirectory::image, 0x0112, "Image Orientation"},
    {ExifDirectory::thumbnail, 0x0201, "Thumbnail JPEGInterchangeFormat"},
    {ExifDirectory::thumbnail, 0x0202, "Thumbnail JPEGInterchangeFormatLength"},
}};

inline bool isUsedExifTag(std::string_view key) {
    for (const UsedExifTag& used : kUsedExifTags) {
        if (used.key == key) {
            return true;
        }
    }
    return false;
}

}  // namespace fotokml
