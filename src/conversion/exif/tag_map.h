#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace fotokml {

struct Rational {
    std::int64_t numerator = 0;
    std::int64_t denominator = 0;

    bool operator==(const Rational&) const = default;
};

// What a tag holds: its rationals (RATIONAL, SRATIONAL), its integers (BYTE, SHORT, LONG and
// their signed forms), its raw bytes (ASCII, UNDEFINED), or nothing (FLOAT, DOUBLE and others).
using ExifValueList =
    std::variant<std::monostate, std::vector<Rational>, std::vector<std::int64_t>, std::string>;

struct ExifTag {
    // Text form: the ASCII bytes up to the first zero byte, or the values in decimal.
    std::string printable;
    ExifValueList values;

    bool operator==(const ExifTag&) const = default;
};

// Key: the directory name ("Image", "EXIF", "GPS", "Interoperability", "Thumbnail"), one space and
// the Exif tag name, e.g. "GPS GPSLatitude".
using ExifTagMap = std::map<std::string, ExifTag, std::less<>>;

}  // namespace fotokml
