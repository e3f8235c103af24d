/*
 * Checks how EXIF GPS and date tags become a signed latitude, a signed longitude and an optional
 * capture time. Two table-driven suites feed the detail functions directly, one turning degree,
 * minute and second rationals into a double, the other turning date text into a LocalDateTime. The
 * remaining tests build a whole tag map and go through imageGeoDataFromTags, where an unusable
 * coordinate discards the result but a bad or absent date only leaves the time empty. Each table
 * row carries a name that becomes both the test name suffix and the printed parameter.
 */
#include "conversion/exif/image_geo_data.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>

namespace fotokml {
namespace {

using detail::convertToDecimalDegrees;
using detail::parseExifDateTime;

std::vector<Rational> dms(Rational d, Rational m, Rational s) {
    return {d, m, s};
}

struct DegreesCase {
    // Used as the test name suffix, so it must be unique within the suite and contain only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    ExifValueList values;
    // nullopt stands for a missing reference, which keeps the computed sign just as an
    // unrecognised one does.
    std::optional<std::string> reference;
    std::optional<double> expected;  // compared bit for bit; NaN as NaN
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the type. Otherwise a failure would print the parameter as raw bytes.
void PrintTo(const DegreesCase& c, std::ostream* out) {
    *out << c.name;
}

class DegreesTest : public testing::TestWithParam<DegreesCase> {};

TEST_P(DegreesTest, Converts) {
    const DegreesCase& c = GetParam();
    const std::optional<double> value = convertToDecimalDegrees(c.values, c.reference);
    // Must be an ASSERT: once both sides agree on having a value, the dereferences of value and
    // c.expected below are valid.
    ASSERT_EQ(value.has_value(), c.expected.has_value());
    if (!value) {
        return;
    }
    // NaN never compares equal to itself, so it needs its own branch before the equality check.
    if (std::isnan(*c.expected)) {
        EXPECT_TRUE(std::isnan(*value));
        return;
    }
    EXPECT_EQ(*value, *c.expected);
    // -0.0 == 0.0 is true, so only the sign bit tells the negativeZero row from a plain zero.
    EXPECT_EQ(std::signbit(*value), std::signbit(*c.expected));
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Only the exact strings "S" and "W" negate; "s", "S " and "South" leave the value as it is. The
// reference flips the sign instead of forcing it, so -10 degrees with "S" gives +10. Parts are not
// range checked: 90 minutes add 1.5 degrees, and 5400 seconds alone give 5400 / 3600 = 1.5. Zero
// denominators follow floating-point division, 48/0 giving infinity and 0/0 NaN. Fewer than three
// rationals, or a list of another type, gives no value, while a fourth rational is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, DegreesTest,
    testing::Values(
        DegreesCase{"north", dms({48, 1}, {30, 1}, {0, 1}), "N", 48.5},
        DegreesCase{"south", dms({48, 1}, {30, 1}, {0, 1}), "S", -48.5},
        DegreesCase{"west", dms({11, 1}, {0, 1}, {0, 1}), "W", -11.0},
        DegreesCase{"east", dms({11, 1}, {0, 1}, {0, 1}), "E", 11.0},
        DegreesCase{"noReference", dms({11, 1}, {0, 1}, {0, 1}), std::nullopt, 11.0},
        DegreesCase{"lowerCaseS", dms({11, 1}, {0, 1}, {0, 1}), "s", 11.0},
        DegreesCase{"lowerCaseW", dms({11, 1}, {0, 1}, {0, 1}), "w", 11.0},
        DegreesCase{"sWithBlank", dms({11, 1}, {0, 1}, {0, 1}), "S ", 11.0},
        DegreesCase{"word", dms({11, 1}, {0, 1}, {0, 1}), "South", 11.0},
        DegreesCase{"numericRef", dms({11, 1}, {0, 1}, {0, 1}), "83", 11.0},
        DegreesCase{"secondsOnly", dms({0, 1}, {0, 1}, {5400, 1}), "N", 1.5},
        DegreesCase{"minutesOver60", dms({10, 1}, {90, 1}, {0, 1}), "N", 11.5},
        DegreesCase{"fractionDegrees", dms({193, 4}, {0, 1}, {0, 1}), "N", 48.25},
        // (degrees + minutes / 60) + seconds / 3600 with one division per part. Each of the
        // next rows ends on a neighbouring double when that changes: degrees + (minutes / 60 +
        // seconds / 3600) gives 1.0175000000000001, seconds / 60 / 60 gives
        // 0.0013888888888888887, multiplying by 1.0 / 3600 or 1.0 / 60 gives
        // 0.00083333333333333328 or 0.3833333333333333.
        DegreesCase{"additionOrder", dms({1, 1}, {1, 1}, {3, 1}), "N", 1.0174999999999998},
        DegreesCase{"secondsByOneDivision", dms({0, 1}, {0, 1}, {5, 1}), "N",
                    0.0013888888888888889},
        DegreesCase{"secondsNotByInverse", dms({0, 1}, {0, 1}, {3, 1}), "N",
                    0.00083333333333333339},
        DegreesCase{"minutesNotByInverse", dms({0, 1}, {23, 1}, {0, 1}), "N", 0.38333333333333336},
        DegreesCase{"sydney", dms({33, 1}, {52, 1}, {3600, 100}), "S",
                    -((33.0 + 52.0 / 60.0) + 36.0 / 3600.0)},
        DegreesCase{"negativeZero", dms({0, 1}, {0, 1}, {0, 1}), "S", -0.0},
        DegreesCase{"negativeDegreesNorth", dms({-10, 1}, {0, 1}, {0, 1}), "N", -10.0},
        DegreesCase{"negativeDegreesSouth", dms({-10, 1}, {0, 1}, {0, 1}), "S", 10.0},
        DegreesCase{"zeroDenominator", dms({48, 0}, {0, 1}, {0, 1}), "N", kInf},
        DegreesCase{"zeroOverZero", dms({48, 1}, {0, 1}, {0, 0}), "N", kNaN},
        DegreesCase{"extraRationalsIgnored", std::vector<Rational>{{1, 1}, {0, 1}, {0, 1}, {99, 1}},
                    "N", 1.0},
        DegreesCase{"largeUnsigned", dms({4294967295, 4294967295}, {0, 1}, {0, 1}), "N", 1.0},
        DegreesCase{"twoRationals", std::vector<Rational>{{10, 1}, {30, 1}}, "N", std::nullopt},
        DegreesCase{"integers", std::vector<std::int64_t>{10, 0, 0}, "N", std::nullopt},
        DegreesCase{"bytes", std::string("abc"), "N", std::nullopt},
        DegreesCase{"nothing", std::monostate{}, "N", std::nullopt}),
    [](const testing::TestParamInfo<DegreesCase>& info) { return info.param.name; });

struct DateCase {
    const char* name;
    const char* text;
    // When false, parsing must yield nothing and the numeric fields below are not read.
    bool present;
    // These fields hold the date after carrying, not the numbers as written in text.
    std::int64_t year;
    int month, day, hour, minute, second;
};

void PrintTo(const DateCase& c, std::ostream* out) {
    *out << c.name;
}

class DateTest : public testing::TestWithParam<DateCase> {};

TEST_P(DateTest, Parses) {
    const DateCase& c = GetParam();
    const auto time = parseExifDateTime(c.text);
    ASSERT_EQ(time.has_value(), c.present);
    if (time) {
        // The expected fields are already in range, so the carry being tested has to happen in the
        // parser: "2021:13:01" must equal 2022, 1, 1.
        EXPECT_EQ(*time, LocalDateTime::fromFieldsWithCarry(c.year, c.month, c.day, c.hour,
                                                            c.minute, c.second));
    }
}

// Month 0 is December of the year before, and day 0 is the last day of the month before, so all
// zeros become 30 November of year -1. Likewise month -10 of 2021 is February 2020. Surplus fields
// and parts are ignored, but a missing second fails. Unicode blanks and line ends next to a number
// are tolerated, whereas a doubled or leading ASCII blank is not. Overflow gives no value, even
// when the year itself still fits in int64. The no-break space literal is split because a hex
// escape would otherwise swallow the following "12".
INSTANTIATE_TEST_SUITE_P(
    Cases, DateTest,
    testing::Values(
        DateCase{"plain", "2023:07:14 16:05:09", true, 2023, 7, 14, 16, 5, 9},
        DateCase{"allZero", "0000:00:00 00:00:00", true, -1, 11, 30, 0, 0, 0},
        DateCase{"month13", "2021:13:01 00:00:00", true, 2022, 1, 1, 0, 0, 0},
        DateCase{"day0", "2021:03:00 10:00:00", true, 2021, 2, 28, 10, 0, 0},
        DateCase{"extraFieldsAndParts", "2021:05:03:07 12:00:00:99 +02:00", true, 2021, 5, 3, 12, 0,
                 0},
        DateCase{"trailingLineFeed", "2021:05:03 12:00:00\n", true, 2021, 5, 3, 12, 0, 0},
        DateCase{"signs", "+2021:-1:01 00:00:00", true, 2020, 11, 1, 0, 0, 0},
        DateCase{"monthMinus10", "2021:-10:01 00:00:00", true, 2020, 2, 1, 0, 0, 0},
        DateCase{"monthMinus22", "2021:-22:15 08:30:00", true, 2019, 2, 15, 8, 30, 0},
        DateCase{"nbspBeforeHour",
                 "2021:05:03 \xC2\xA0"
                 "12:00:00",
                 true, 2021, 5, 3, 12, 0, 0},
        DateCase{"ideographicSpace", "2021:05:03 12\xE3\x80\x80:00:00", true, 2021, 5, 3, 12, 0, 0},
        DateCase{"nextLineAroundField", "2021:05:03 12:00:00\xC2\x85", true, 2021, 5, 3, 12, 0, 0},
        DateCase{"blanksOnly", "                   ", false, 0, 0, 0, 0, 0, 0},
        DateCase{"blanksAndColons", "    :  :     :  :  ", false, 0, 0, 0, 0, 0, 0},
        DateCase{"empty", "", false, 0, 0, 0, 0, 0, 0},
        DateCase{"fractionalSecond", "2021:05:03 12:00:00.5", false, 0, 0, 0, 0, 0, 0},
        DateCase{"letterT", "2021:05:03T12:00:00", false, 0, 0, 0, 0, 0, 0},
        DateCase{"twoBlanks", "2021:05:03  12:00:00", false, 0, 0, 0, 0, 0, 0},
        DateCase{"leadingBlank", " 2021:05:03 12:00:00", false, 0, 0, 0, 0, 0, 0},
        DateCase{"missingSecond", "2021:05:03 12:00", false, 0, 0, 0, 0, 0, 0},
        DateCase{"dashes", "2021-05-03 12:00:00", false, 0, 0, 0, 0, 0, 0},
        DateCase{"signOnly", "2021:+:03 12:00:00", false, 0, 0, 0, 0, 0, 0},
        DateCase{"arabicIndicDigit", "2021:05:0\xD9\xA3 12:00:00", false, 0, 0, 0, 0, 0, 0},
        DateCase{"int64Overflow", "99999999999999999999:01:01 00:00:00", false, 0, 0, 0, 0, 0, 0},
        DateCase{"int64Max", "9223372036854775807:01:01 00:00:00", false, 0, 0, 0, 0, 0, 0},
        DateCase{"hugeSecondsBorrow", "2021:01:01 00:00:-9223372036854775808", false, 0, 0, 0, 0, 0,
                 0},
        DateCase{"invalidUtf8", "2021:05:03 12:00:0\xFF", false, 0, 0, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<DateCase>& info) { return info.param.name; });

ExifTag rationals(std::vector<Rational> values) {
    return {"", std::move(values)};
}
// The value list gets a trailing NUL, as EXIF ASCII data has, while the first member holds the
// text without it. Since only an exact "S" or "W" negates, that NUL must not take part in the
// reference comparison.
ExifTag ascii(std::string text) {
    return {text, text + '\0'};
}

// Casting to an integer drops fractions and the sign of -0.0, so pass whole degrees. No reference
// tags are set; tests add them when they need a sign flip.
ExifTagMap tagsFor(double latitudeDegrees, double longitudeDegrees) {
    return {
        {"GPS GPSLatitude",
         rationals({{static_cast<std::int64_t>(latitudeDegrees), 1}, {0, 1}, {0, 1}})},
        {"GPS GPSLongitude",
         rationals({{static_cast<std::int64_t>(longitudeDegrees), 1}, {0, 1}, {0, 1}})},
    };
}

TEST(ImageGeoDataFromTags, TakesPositionAndCaptureTime) {
    ExifTagMap tags = tagsFor(48, 11);
    tags["GPS GPSLatitudeRef"] = ascii("S");
    tags["GPS GPSLongitudeRef"] = ascii("W");
    tags["EXIF DateTimeOriginal"] = ascii("2023:07:14 16:05:09");
    // Other date tags are never the capture time.
    tags["Image DateTime"] = ascii("1999:01:01 00:00:00");
    const auto geo = imageGeoDataFromTags(tags);
    // Stops the test here on an empty result, before geo is dereferenced.
    ASSERT_TRUE(geo);
    EXPECT_EQ(geo->latitude, -48.0);
    EXPECT_EQ(geo->longitude, -11.0);
    EXPECT_EQ(geo->captureTime, LocalDateTime::fromFieldsWithCarry(2023, 7, 14, 16, 5, 9));
}

// With no EXIF DateTimeOriginal in the map, any fallback to another date tag would show up as a
// capture time.
TEST(ImageGeoDataFromTags, UsesOnlyTheExifDateTag) {
    ExifTagMap tags = tagsFor(48, 11);
    tags["Image DateTime"] = ascii("2023:07:14 16:05:09");
    tags["GPS GPSDateStamp"] = ascii("2023:07:14");
    const auto geo = imageGeoDataFromTags(tags);
    ASSERT_TRUE(geo);
    EXPECT_FALSE(geo->captureTime);
}

TEST(ImageGeoDataFromTags, UnparsableDateStillGivesPosition) {
    ExifTagMap tags = tagsFor(48, 11);
    // Has the colons and blanks of a date but no digits, the same text as the blanksAndColons row,
    // so parsing gives no value.
    tags["EXIF DateTimeOriginal"] = ascii("    :  :     :  :  ");
    const auto geo = imageGeoDataFromTags(tags);
    ASSERT_TRUE(geo);
    EXPECT_FALSE(geo->captureTime);
}

struct RangeCase {
    const char* name;
    std::vector<Rational> latitude;
    std::vector<Rational> longitude;
    bool usable;
};

void PrintTo(const RangeCase& c, std::ostream* out) {
    *out << c.name;
}

class RangeTest : public testing::TestWithParam<RangeCase> {};

TEST_P(RangeTest, DecidesUsability) {
    const RangeCase& c = GetParam();
    // Without reference tags, the sign comes from the degrees rational alone, which is how the
    // negative limits are reached.
    const ExifTagMap tags = {{"GPS GPSLatitude", rationals(c.latitude)},
                             {"GPS GPSLongitude", rationals(c.longitude)}};
    EXPECT_EQ(imageGeoDataFromTags(tags).has_value(), c.usable);
}

// Both limits are inclusive: exactly 90 and 180 pass, in either sign. A thousandth of a second
// more, 90 + 0.001 / 3600 or about 90.00000028, is already refused, so the check must not round or
// allow a tolerance. NaN needs care, because a test for "below -90 or above 90" is false for it
// and would let it through.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeTest,
    testing::Values(
        RangeCase{"latitude90", {{90, 1}, {0, 1}, {0, 1}}, {{0, 1}, {0, 1}, {0, 1}}, true},
        RangeCase{"longitude180", {{0, 1}, {0, 1}, {0, 1}}, {{180, 1}, {0, 1}, {0, 1}}, true},
        RangeCase{"latitudeMinus90", {{-90, 1}, {0, 1}, {0, 1}}, {{0, 1}, {0, 1}, {0, 1}}, true},
        RangeCase{"longitudeMinus180", {{0, 1}, {0, 1}, {0, 1}}, {{-180, 1}, {0, 1}, {0, 1}}, true},
        RangeCase{"latitudeJustUnderMinus90",
                  {{-90, 1}, {0, 1}, {-1, 1000}},
                  {{0, 1}, {0, 1}, {0, 1}},
                  false},
        RangeCase{
            "longitudeMinus181", {{0, 1}, {0, 1}, {0, 1}}, {{-181, 1}, {0, 1}, {0, 1}}, false},
        RangeCase{"latitude95", {{95, 1}, {0, 1}, {0, 1}}, {{11, 1}, {0, 1}, {0, 1}}, false},
        RangeCase{
            "latitudeJustOver90", {{90, 1}, {0, 1}, {1, 1000}}, {{0, 1}, {0, 1}, {0, 1}}, false},
        RangeCase{"longitude181", {{0, 1}, {0, 1}, {0, 1}}, {{181, 1}, {0, 1}, {0, 1}}, false},
        RangeCase{"infinite", {{48, 0}, {0, 1}, {0, 1}}, {{11, 1}, {0, 1}, {0, 1}}, false},
        RangeCase{"minusInfinite", {{-48, 0}, {0, 1}, {0, 1}}, {{11, 1}, {0, 1}, {0, 1}}, false},
        RangeCase{"nan", {{48, 1}, {0, 1}, {0, 0}}, {{11, 1}, {0, 1}, {0, 1}}, false},
        RangeCase{"latitudeTwoRationals", {{48, 1}, {0, 1}}, {{11, 1}, {0, 1}, {0, 1}}, false}),
    [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

TEST(ImageGeoDataFromTags, NeedsBothCoordinates) {
    ExifTagMap tags = tagsFor(48, 11);
    tags.erase("GPS GPSLongitude");
    EXPECT_FALSE(imageGeoDataFromTags(tags));
    // An empty map takes the same path as a missing coordinate and must give an empty result.
    EXPECT_FALSE(imageGeoDataFromTags({}));
}

// Zero degrees with "S" becomes -0.0, which passes the range check and keeps its sign bit in the
// result. The longitude has no reference and stays +0.0, showing that the latitude reference
// affects the latitude alone.
TEST(ImageGeoDataFromTags, NegativeZeroIsUsable) {
    ExifTagMap tags = tagsFor(0, 0);
    tags["GPS GPSLatitudeRef"] = ascii("S");
    const auto geo = imageGeoDataFromTags(tags);
    ASSERT_TRUE(geo);
    EXPECT_TRUE(std::signbit(geo->latitude));
    EXPECT_FALSE(std::signbit(geo->longitude));
}

}  // namespace
}  // namespace fotokml
