#pragma once

#include <sys/stat.h>

#include <QImage>
#include <optional>
#include <string>

namespace fotokml {

// A photo's small picture in the overview: a JPEG file and its size in pixels.
struct Thumbnail {
    std::string jpeg;
    int width = 0;
    int height = 0;
};

// The longest side of a thumbnail, and the least that an embedded Exif thumbnail must have to be
// taken instead of the photo itself.
inline constexpr int kThumbnailSide = 320;
inline constexpr int kMinEmbeddedSide = 160;

// The thumbnail of the photo open as `fd` (status `info`), upright: from `embedded` (the JPEG
// thumbnail of its Exif block) where that has at least kMinEmbeddedSide pixels on its longest side,
// else decoded from the photo at reduced scale (QImageReader; HEIF and AVIF through libheif). The
// Exif `orientation` (1 to 8, TIFF 6.0 / Exif 2.3 tag 0x0112) turns it upright; libheif applies
// the HEIF file's own rotation and mirroring. Absent when no picture can be made of the photo.
// Reads `fd` from its start; its offset is changed.
std::optional<Thumbnail> makeThumbnail(int fd, const struct stat& info, const std::string& embedded,
                                       int orientation);

// `image` as seen upright when stored with the Exif orientation `orientation`; other values
// leave it as it is.
QImage uprightImage(const QImage& image, int orientation);

}  // namespace fotokml
