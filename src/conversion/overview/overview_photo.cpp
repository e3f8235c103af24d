/*
 * Reads a photo again and collects its capture time, UTC offset, viewing direction and thumbnail
 * beside the placemark it was given. One descriptor and one status serve both the Exif reader and
 * makeThumbnail. A missing or malformed tag leaves its field empty, or counts as orientation 1,
 * and does not fail the photo.
 */
#include "conversion/overview/overview_photo.h"

#include <fcntl.h>
#include <unistd.h>

#include <new>
#include <variant>
#include <vector>

#include "conversion/exif/image_geo_data.h"
#include "conversion/exif/reader.h"
#include "conversion/files/file_error.h"
#include "conversion/files/unique_fd.h"

namespace fotokml {

namespace detail {

std::optional<std::string> captureOffset(const ExifTagMap& tags) {
    const auto tag = tags.find("EXIF OffsetTimeOriginal");
    if (tag == tags.end()) {
        return std::nullopt;
    }
    const std::string& text = tag->second.printable;
    const auto digit = [&text](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    // The length is tested first, so the fixed positions after it exist.
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || !digit(1) || !digit(2) ||
        text[3] != ':' || !digit(4) || !digit(5)) {
        return std::nullopt;
    }
    const int hours = (text[1] - '0') * 10 + (text[2] - '0');
    const int minutes = (text[4] - '0') * 10 + (text[5] - '0');
    // "+14:00" passes, while "+14:30" and "+05:75" do not.
    if (minutes > 59 || hours > 14 || (hours == 14 && minutes != 0)) {
        return std::nullopt;
    }
    return text;
}

std::optional<double> imageDirection(const ExifTagMap& tags) {
    const auto tag = tags.find("GPS GPSImgDirection");
    if (tag == tags.end()) {
        return std::nullopt;
    }
    const auto* values = std::get_if<std::vector<Rational>>(&tag->second.values);
    if (values == nullptr || values->empty() || values->front().denominator == 0) {
        return std::nullopt;
    }
    const double degrees = static_cast<double>(values->front().numerator) /
                           static_cast<double>(values->front().denominator);
    // 12345/100 gives 123.45; 36000/100 is a full turn and is dropped, not wrapped to 0.
    if (!(degrees >= 0.0 && degrees < 360.0)) {
        return std::nullopt;
    }
    return degrees;
}

int orientation(const ExifTagMap& tags) {
    const auto tag = tags.find("Image Orientation");
    if (tag == tags.end()) {
        return 1;
    }
    const auto* values = std::get_if<std::vector<std::int64_t>>(&tag->second.values);
    if (values == nullptr || values->empty() || values->front() < 1 || values->front() > 8) {
        return 1;
    }
    return static_cast<int>(values->front());
}

}  // namespace detail

OverviewPhoto readOverviewPhoto(const std::string& path, const Placemark& placemark,
                                struct stat& status) {
    OverviewPhoto photo{path, placemark, {}, {}, {}, {}};
    // This status stands when the photo cannot be opened or is no regular file. overviewAccess
    // intersects the read bits of all photos, so one such photo takes group and other reading from
    // the whole overview.
    status = {};
    status.st_mode = S_IFREG | S_IRUSR;
    status.st_uid = ::geteuid();
    status.st_gid = ::getegid();
    // O_NONBLOCK keeps a FIFO at this path from blocking the open; the S_ISREG test then turns it
    // away.
    const UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return photo;
    }
    // Set before the Exif data is read, so a photo whose data fails still counts with its real
    // permissions.
    status = info;
    try {
        const ExifContents contents = readExifContents(fd.get(), info, path);
        if (const auto date = contents.tags.find("EXIF DateTimeOriginal");
            date != contents.tags.end()) {
            photo.captureTime = detail::parseExifDateTime(date->second.printable);
        }
        // An offset means nothing without the time it belongs to.
        if (photo.captureTime) {
            photo.utcOffset = detail::captureOffset(contents.tags);
        }
        photo.direction = detail::imageDirection(contents.tags);
        photo.thumbnail =
            makeThumbnail(fd.get(), info, contents.thumbnail, detail::orientation(contents.tags));
    } catch (const FileError&) {
        // The photo changed since its KML file was written: its placemark stays as written.
    } catch (const std::bad_alloc&) {
    }
    return photo;
}

}  // namespace fotokml
