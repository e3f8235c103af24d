#pragma once

#include <exiv2/exiv2.hpp>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace fotokml::testing {

inline const QColor kLeftColour(220, 20, 20);          // red
inline const QColor kRightColour(20, 20, 220);         // blue
inline const QColor kEmbeddedLeftColour(20, 200, 20);  // green

// A picture whose left half is `left` and right half blue: where the left half ends up shows
// how a picture was turned.
inline QImage halvesPicture(int width, int height, const QColor& left) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixelColor(x, y, x < width / 2 ? left : kRightColour);
        }
    }
    return image;
}

// What a made photo's Exif data holds.
struct PhotoTags {
    std::string latitude = "48/1 30/1 0/1";
    std::string latitudeRef = "N";
    std::string longitude = "11/1 0/1 0/1";
    std::string longitudeRef = "E";
    std::optional<std::string> dateTimeOriginal = "2023:07:14 16:05:09";
    std::optional<std::string> offsetTimeOriginal;
    std::optional<std::uint16_t> orientation;
    std::optional<std::string> imageDirection;  // a rational, "90/1"
    // An embedded Exif thumbnail of this size, green on its left half.
    std::optional<QSize> embeddedThumbnail;
};

// Writes a real JPEG of `width` x `height` (red left half) with the tags, set by exiv2. It is made
// under a plain name and then renamed: Qt takes file names as UTF-8, and `path` may be any bytes.
inline void writePhoto(const std::filesystem::path& path, int width, int height,
                       const PhotoTags& tags) {
    const std::filesystem::path made = path.parent_path() / "fixture-in-the-making.jpg";
    if (!halvesPicture(width, height, kLeftColour).save(QString::fromStdString(made), "JPEG", 95)) {
        throw std::runtime_error("cannot write " + made.string());
    }
    auto image = Exiv2::ImageFactory::open(made.string());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.GPSInfo.GPSVersionID"] = "2 3 0 0";
    exif["Exif.GPSInfo.GPSLatitudeRef"] = tags.latitudeRef;
    exif["Exif.GPSInfo.GPSLatitude"] = tags.latitude;
    exif["Exif.GPSInfo.GPSLongitudeRef"] = tags.longitudeRef;
    exif["Exif.GPSInfo.GPSLongitude"] = tags.longitude;
    if (tags.dateTimeOriginal) {
        exif["Exif.Photo.DateTimeOriginal"] = *tags.dateTimeOriginal;
    }
    if (tags.offsetTimeOriginal) {
        exif["Exif.Photo.OffsetTimeOriginal"] = *tags.offsetTimeOriginal;
    }
    if (tags.orientation) {
        exif["Exif.Image.Orientation"] = *tags.orientation;
    }
    if (tags.imageDirection) {
        exif["Exif.GPSInfo.GPSImgDirectionRef"] = "T";
        exif["Exif.GPSInfo.GPSImgDirection"] = *tags.imageDirection;
    }
    if (tags.embeddedThumbnail) {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        halvesPicture(tags.embeddedThumbnail->width(), tags.embeddedThumbnail->height(),
                      kEmbeddedLeftColour)
            .save(&buffer, "JPEG", 90);
        Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(jpeg.data()),
                                                static_cast<long>(jpeg.size()));
    }
    image->writeMetadata();
    std::filesystem::rename(made, path);
}

// The mean colour of a rectangle of `image`.
inline QColor meanColour(const QImage& image, const QRect& area) {
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            r += c.red();
            g += c.green();
            b += c.blue();
            ++n;
        }
    }
    return n == 0
               ? QColor()
               : QColor(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n));
}

// Whether `c` is near `wanted` (JPEG changes colours a little).
inline bool near(const QColor& c, const QColor& wanted) {
    return std::abs(c.red() - wanted.red()) < 60 && std::abs(c.green() - wanted.green()) < 60 &&
           std::abs(c.blue() - wanted.blue()) < 60;
}

}  // namespace fotokml::testing
