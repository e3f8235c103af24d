/*
 * Turns Exif tags into a photo's position and capture time. imageGeoDataFromTags looks up the GPS
 * tags, converts each coordinate from its rationals and reference letter, and has the date text
 * split into six integer fields. A missing or out-of-range coordinate drops the whole result,
 * whereas an unparsable date only leaves captureTime empty.
 */
#include "conversion/exif/image_geo_data.h"

#include <limits>
#include <vector>

#include "conversion/exif/reader.h"
#include "conversion/utf8.h"

namespace fotokml {

namespace detail {

std::optional<double> convertToDecimalDegrees(const ExifValueList& values,
                                              const std::optional<std::string>& reference) {
    const auto* rationals = std::get_if<std::vector<Rational>>(&values);
    if (rationals == nullptr || rationals->size() < 3) {
        return std::nullopt;
    }
    const auto quotient = [](const Rational& r) {
        // A zero denominator is allowed through: ±inf or NaN is rejected by the range check.
        return static_cast<double>(r.numerator) / static_cast<double>(r.denominator);
    };
    const double degrees = quotient((*rationals)[0]);
    const double minutes = quotient((*rationals)[1]);
    const double seconds = quotient((*rationals)[2]);
    // The rationals 48, 51 and 30 give 48 + 0.85 + 0.008333 = 48.858333; with the reference "S"
    // the result is -48.858333.
    double value = (degrees + minutes / 60.0) + seconds / 3600.0;
    // An absent reference compares unequal to both letters, so the value keeps its sign, as it
    // does for any other text.
    if (reference == "S" || reference == "W") {
        value = -value;  // flips the sign bit: 0.0 becomes -0.0
    }
    return value;
}

namespace {

// Empty pieces are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty piece.
// The pieces are views into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// A decimal integer: optional white space, an optional sign, ASCII digits, optional white space;
// absent when the value does not fit 64 bits.
std::optional<std::int64_t> parseField(std::string_view field) {
    const std::u32string chars = decodeTrimmed(field);
    std::size_t begin = 0;
    const std::size_t end = chars.size();
    bool negative = false;
    if (begin < end && (chars[begin] == '+' || chars[begin] == '-')) {
        negative = chars[begin] == '-';
        ++begin;
    }
    // An empty field or a lone sign has no digits to read.
    if (begin == end) {
        return std::nullopt;
    }
    // Accumulate as a negative number so that the most negative 64-bit value fits as well.
    std::int64_t value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        // A decimal point fails here as well, so seconds written as "30.5" leave the whole date
        // absent.
        if (chars[i] < '0' || chars[i] > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::int64_t>(chars[i] - '0');
        // Tests before multiplying, because signed overflow is undefined. Division truncates
        // towards zero, which gives the lowest value that can still take this digit. For digit 8
        // the bound is -922337203685477580, and that value goes on to exactly the 64-bit minimum;
        // for digit 9 the bound is -922337203685477579, so the same value is refused.
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so negating it would overflow:
        // "9223372036854775808" is absent, while "-9223372036854775808" is accepted.
        if (value == std::numeric_limits<std::int64_t>::min()) {
            return std::nullopt;
        }
        value = -value;
    }
    return value;
}

}  // namespace

std::optional<LocalDateTime> parseExifDateTime(std::string_view text) {
    const std::vector<std::string_view> parts = split(text, ' ');
    if (parts.size() < 2) {
        return std::nullopt;
    }
    const std::vector<std::string_view> date = split(parts[0], ':');
    const std::vector<std::string_view> time = split(parts[1], ':');
    // Surplus pieces are ignored, but two spaces between date and time make parts[1] empty, and
    // the text is rejected.
    if (date.size() < 3 || time.size() < 3) {
        return std::nullopt;
    }
    std::int64_t numbers[6] = {};
    const std::string_view fields[6] = {date[0], date[1], date[2], time[0], time[1], time[2]};
    for (int i = 0; i < 6; ++i) {
        const std::optional<std::int64_t> number = parseField(fields[i]);
        if (!number) {
            return std::nullopt;
        }
        numbers[i] = *number;
    }
    return LocalDateTime::fromFieldsWithCarry(numbers[0], numbers[1], numbers[2], numbers[3],
                                              numbers[4], numbers[5]);
}

}  // namespace detail

std::optional<ImageGeoData> imageGeoDataFromTags(const ExifTagMap& tags) {
    const auto latitudeTag = tags.find("GPS GPSLatitude");
    const auto longitudeTag = tags.find("GPS GPSLongitude");
    if (latitudeTag == tags.end() || longitudeTag == tags.end()) {
        return std::nullopt;
    }
    const auto printableOf = [&tags](std::string_view key) -> std::optional<std::string> {
        const auto tag = tags.find(key);
        if (tag == tags.end()) {
            return std::nullopt;
        }
        return tag->second.printable;
    };
    const std::optional<double> latitude = detail::convertToDecimalDegrees(
        latitudeTag->second.values, printableOf("GPS GPSLatitudeRef"));
    const std::optional<double> longitude = detail::convertToDecimalDegrees(
        longitudeTag->second.values, printableOf("GPS GPSLongitudeRef"));
    std::optional<LocalDateTime> captureTime;
    if (const auto date = printableOf("EXIF DateTimeOriginal")) {
        captureTime = detail::parseExifDateTime(*date);
    }
    // NaN fails every comparison, so the range tests also reject it.
    const bool usable = latitude && longitude && *latitude >= -90.0 && *latitude <= 90.0 &&
                        *longitude >= -180.0 && *longitude <= 180.0;
    if (!usable) {
        return std::nullopt;
    }
    return ImageGeoData{*latitude, *longitude, captureTime};
}

std::optional<ImageGeoData> readImageGeoData(const std::string& path) {
    return imageGeoDataFromTags(readExifTags(path));
}

}  // namespace fotokml
