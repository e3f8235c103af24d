/*
 * Builds the KML placemark of one photo and has it written beside the photo. createKmlFile takes
 * the photo's status and opens its folder, then hands both to createKmlFileIn with the chosen time
 * and a random marker number. createKmlFileIn composes the whole text in memory before the write
 * starts, so a failure while composing touches no file. The path helpers work on the text alone
 * and all ignore trailing slashes, so that folder, name and message path fit together.
 */
#include "conversion/kml/kml_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <random>

#include "conversion/files/atomic_write.h"
#include "conversion/files/file_error.h"
#include "conversion/files/listing.h"
#include "conversion/files/platform_files.h"
#include "conversion/files/unique_fd.h"
#include "conversion/kml/file_uri.h"
#include "conversion/kml/number_text.h"
#include "conversion/kml/xml_writer.h"

#ifndef FOTOKML_ICON_HOST
#error "FOTOKML_ICON_HOST must name the icon server's host"
#endif

namespace fotokml {

namespace {

// OGC KML 2.2 (OGC 07-147r2), Google's gx extensions and XML Schema instance namespaces.
constexpr const char* kKmlNamespace = "http://www.opengis.net/kml/2.2";
constexpr const char* kGxNamespace = "http://www.google.com/kml/ext/2.2";
constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kSchemaAddress = "https://developers.google.com/kml/schema/kml22gx.xsd";
constexpr const char* kIconAddress = "https://" FOTOKML_ICON_HOST "/icons/255,0,255/camera.png";

// `value` must be from 0 to 99: 7 gives "07". From 100 up the first character would no longer be a
// digit, as '0' + 10 is ':'.
std::string twoDigits(int value) {
    return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

// text() returns a reference to the temporary; without the outer std::move the element would be
// copied out of it.
XmlElement textElement(std::string name, std::string text) {
    return std::move(XmlElement(std::move(name)).text(std::move(text)));
}

}  // namespace

LocalDateTime modificationTimeOf(const struct stat& info, const std::string& path) {
    const std::time_t seconds = info.st_mtime;
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        throw FileError(kModificationTimeStep, path,
                        "Zeitpunkt außerhalb des darstellbaren Bereichs");
    }
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 mean May 2024. The year is widened
    // to 64 bits first, since the sum could overflow an int.
    const auto time = LocalDateTime::fromFieldsWithCarry(std::int64_t{local.tm_year} + 1900,
                                                         local.tm_mon + 1, local.tm_mday,
                                                         local.tm_hour, local.tm_min, local.tm_sec);
    if (!time) {
        throw FileError(kModificationTimeStep, path,
                        "Zeitpunkt außerhalb des darstellbaren Bereichs");
    }
    return *time;
}

namespace detail {

std::string photoFolder(const std::string& photoPath) {
    // The last run of "/" with a character other than "/" on both sides.
    std::size_t end = photoPath.size();
    while (end > 0 && photoPath[end - 1] == '/') {
        --end;
    }
    const std::size_t runEnd = photoPath.find_last_of('/', end == 0 ? 0 : end - 1);
    if (runEnd != std::string::npos) {
        // Steps over the whole run, so "a//b.jpg" gives "a". A run that reaches back to the start,
        // as in "//b.jpg", has nothing before it and ends in the "/" case below.
        const std::size_t runStart = photoPath.find_last_not_of('/', runEnd);
        if (runStart != std::string::npos) {
            return photoPath.substr(0, runStart + 1);
        }
    }
    return photoPath.starts_with('/') ? "/" : ".";
}

}  // namespace detail

std::string baseName(const std::string& photoPath) {
    std::size_t end = photoPath.size();
    while (end > 0 && photoPath[end - 1] == '/') {
        --end;
    }
    const std::size_t slash = photoPath.find_last_of('/', end == 0 ? 0 : end - 1);
    // For a path of slashes only, end is 0 and start must be 0 too; otherwise end - start would
    // wrap around. The name is then empty.
    const std::size_t start = slash == std::string::npos || end == 0 ? 0 : slash + 1;
    const std::string name = photoPath.substr(start, end - start);
    // Only the last dot counts: "a.b.jpg" gives "a.b", while ".jpg" stays whole and leads to
    // ".jpg.kml".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return name;
    }
    return name.substr(0, dot);
}

std::string kmlPath(const std::string& photoPath) {
    std::string path = detail::photoFolder(photoPath);
    // The root folder already ends in a slash: "/b.jpg" gives "/b.kml", and "b.jpg" gives
    // "./b.kml".
    if (!path.ends_with('/')) {
        path += '/';
    }
    return path + baseName(photoPath) + ".kml";
}

std::string dateText(const LocalDateTime& time) {
    // Year -44 becomes "0044"; year 12345 keeps its five digits.
    std::string year = std::to_string(time.year() < 0 ? -time.year() : time.year());
    if (year.size() < 4) {
        year.insert(0, 4 - year.size(), '0');
    }
    return year + "-" + twoDigits(time.month()) + "-" + twoDigits(time.day()) + " " +
           twoDigits(time.hour()) + ":" + twoDigits(time.minute());
}

namespace detail {

std::string kmlDocument(const std::string& photoPath, const LocalDateTime& dateTime,
                        int markerNumber, double latitude, double longitude) {
    const std::string photoUri = fileUri(photoPath);
    const std::string date = dateText(dateTime);
    // This is HTML for a CDATA section, which is written without escaping. fileUri encodes double
    // quotes, "<", ">" and "]", and the date holds only digits, "-", ":" and a space, so neither
    // can end an HTML attribute or the section.
    const std::string description = photoUri + "<br><img alt=\"" + date + "\" src=\"" + photoUri +
                                    "\" style=\"max-height:200px;\" />";

    // Elements are built from the inside out, because element() takes over a finished child;
    // anything added to the child after the move would not reach the document.
    XmlElement icon("Icon");
    icon.element(textElement("href", kIconAddress))
        .element(textElement("gx:w", "48"))
        .element(textElement("gx:h", "48"));
    XmlElement iconStyle("IconStyle");
    iconStyle.element(textElement("scale", "1.125")).element(std::move(icon));
    XmlElement labelStyle("LabelStyle");
    // KML colours run alpha, blue, green, red, so this is opaque magenta.
    labelStyle.element(textElement("color", "ffff00ff")).element(textElement("scale", "1.5"));
    XmlElement style("Style");
    style.element(std::move(iconStyle)).element(std::move(labelStyle));

    XmlElement data("Data");
    data.attribute("name", "finishOnFirstPoint").element(textElement("value", "true"));
    XmlElement extendedData("ExtendedData");
    extendedData.element(std::move(data));

    XmlElement point("Point");
    // KML puts longitude before latitude: latitude 48.25 and longitude 11.5 give "11.5,48.25,0".
    point.element(
        textElement("coordinates", numberText(longitude) + "," + numberText(latitude) + ",0"));

    XmlElement descriptionElement("description");
    descriptionElement.cdata(description);

    XmlElement placemark("Placemark");
    // The KML schema fixes the order of these children: name, description, style, extended data,
    // geometry.
    placemark.attribute("id", "draw_marker_" + std::to_string(markerNumber))
        .element(textElement("name", date))
        .element(std::move(descriptionElement))
        .element(std::move(style))
        .element(std::move(extendedData))
        .element(std::move(point));

    XmlElement document("Document");
    document.element(textElement("name", baseName(photoPath))).element(std::move(placemark));

    XmlElement kml("kml");
    kml.attribute("xmlns", kKmlNamespace)
        .attribute("xmlns:gx", kGxNamespace)
        .attribute("xmlns:xsi", kXsiNamespace)
        .attribute("xsi:schemaLocation", std::string(kKmlNamespace) + " " + kSchemaAddress)
        .element(std::move(document));
    return kml.document();
}

}  // namespace detail

void createKmlFile(const std::string& photoPath, const std::optional<LocalDateTime>& captureTime,
                   double latitude, double longitude) {
    struct stat photo {};
    // stat follows a symbolic link, so time and permissions are those of the file it points to,
    // while the KML file goes beside the link.
    if (::stat(photoPath.c_str(), &photo) != 0) {
        throw FileError(kModificationTimeStep, photoPath, systemErrorText(errno));
    }
    const UniqueFd folder = openFolder(detail::photoFolder(photoPath));
    if (!folder.valid()) {
        throw FileError(kCreateStep, kmlPath(photoPath), systemErrorText(errno));
    }
    createKmlFileIn(folder.get(), photoPath, placemarkTime(captureTime, photo, photoPath), latitude,
                    longitude, randomMarkerNumber(), photo);
}

LocalDateTime placemarkTime(const std::optional<LocalDateTime>& captureTime,
                            const struct stat& photo, const std::string& photoPath) {
    // The modification time is converted only if there is no capture time, so one out of range
    // cannot fail a photo that has its own.
    return captureTime ? *captureTime : modificationTimeOf(photo, photoPath);
}

void createKmlFileIn(int folderFd, const std::string& photoPath, const LocalDateTime& dateTime,
                     double latitude, double longitude, int markerNumber,
                     const struct stat& photo) {
    const std::string document =
        detail::kmlDocument(photoPath, dateTime, markerNumber, latitude, longitude);
    writeFileAtomically(folderFd, baseName(photoPath) + ".kml", kmlPath(photoPath), document,
                        kmlFileAccess(photo));
}

NewFileAccess kmlFileAccess(const struct stat& photo) {
    // The write bits are added whatever the photo allows: 0640 gives 0440 | 0222 = 0662 and a
    // read-only 0444 gives 0666, both before the umask. Execute bits are dropped.
    return {(photo.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) | S_IWUSR | S_IWGRP | S_IWOTH,
            photo.st_gid, photo.st_uid};
}

int randomMarkerNumber() {
    // Seeded once per thread from the system's entropy; marker numbers are not meant to be
    // reproducible. Not a std::random_device per file: constructing one queries the processor's
    // features each time, which traps to the hypervisor on virtual machines.
    thread_local std::mt19937 generator(std::random_device{}());
    return std::uniform_int_distribution<int>(0, 999'999)(generator);
}

}  // namespace fotokml
