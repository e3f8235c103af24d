#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "conversion/exif/tag_map.h"
#include "conversion/local_date_time.h"

namespace fotokml {

// A photo's usable position in signed decimal degrees (north and east positive; finite, latitude
// within ±90, longitude within ±180, either may be -0.0) and its capture time when it has one.
struct ImageGeoData {
    double latitude = 0.0;
    double longitude = 0.0;
    std::optional<LocalDateTime> captureTime;
};

// Reads the photo's Exif tags and gives its position and capture time, or nothing when the photo
// has no usable position. Throws the Exif reader's FileError when the photo cannot be read.
std::optional<ImageGeoData> readImageGeoData(const std::string& path);

// The same decision made from a tag map that has already been read.
std::optional<ImageGeoData> imageGeoDataFromTags(const ExifTagMap& tags);

namespace detail {

// Degrees, minutes and seconds (the first three rationals) as decimal degrees, negated for the
// reference "S" or "W". Absent when the list holds no three rationals.
std::optional<double> convertToDecimalDegrees(const ExifValueList& values,
                                              const std::optional<std::string>& reference);

// The Exif date form "YYYY:MM:DD HH:MM:SS" as a local time, with calendar carry for fields out of
// range. Absent when the text does not have that form.
std::optional<LocalDateTime> parseExifDateTime(std::string_view text);

}  // namespace detail

}  // namespace fotokml
