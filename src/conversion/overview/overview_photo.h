#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "conversion/exif/tag_map.h"
#include "conversion/local_date_time.h"
#include "conversion/overview/thumbnail.h"
#include "conversion/processed_file.h"

namespace fotokml {

// What the overview shows of one written photo: the placemark of its KML file, and what its Exif
// data says beyond that.
struct OverviewPhoto {
    std::string path;
    Placemark placemark;
    std::optional<LocalDateTime> captureTime;
    // The capture time's offset from UTC as Exif 2.31 writes it ("+02:00"), when the photo records
    // a valid one.
    std::optional<std::string> utcOffset;
    // The direction that the camera looked in, in degrees from north (0 to below 360).
    std::optional<double> direction;
    std::optional<Thumbnail> thumbnail;
};

// Reads the photo at `path` again for the overview; its KML file holds `placemark`. The photo is
// opened without following a symbolic link; `status` receives its status. A photo that can no
// longer be read keeps its placemark alone, and `status` then grants reading to its owner only.
OverviewPhoto readOverviewPhoto(const std::string& path, const Placemark& placemark,
                                struct stat& status);

namespace detail {

// Exif 2.31 OffsetTimeOriginal (0x9011): "+HH:MM" or "-HH:MM", at most 14 hours (the range of
// XML Schema's time zones). Absent for anything else, "   :  " (unknown) among it.
std::optional<std::string> captureOffset(const ExifTagMap& tags);
// GPSImgDirection (GPS tag 0x0011) in degrees, when it is a finite rational from 0 to below 360.
std::optional<double> imageDirection(const ExifTagMap& tags);
// Orientation (0x0112) from 1 to 8; 1 when missing or out of range.
int orientation(const ExifTagMap& tags);

}  // namespace detail

}  // namespace fotokml
