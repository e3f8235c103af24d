/*
 * Checks that LocalDateTime::fromFieldsWithCarry turns six loose numbers into a real calendar
 * moment, carrying what is too large or too small into the fields above. A row lists the input,
 * whether a moment is expected, and that moment's fields. The year limit of 999'999 either way
 * applies after the carry: one second past the end of the last year must give an empty result.
 */
#include "conversion/local_date_time.h"

#include <gtest/gtest.h>

#include <ostream>

#include <limits>

namespace fotokml {
namespace {

struct CarryCase {
    const char* name;
    // Year, month, day, hour, minute and second, not yet normalized. Zero counts as one step back:
    // six zeros mean month 0 of year 0, which is December of year -1, and then day 0 of that
    // month, which is 30 November.
    std::int64_t fields[6];
    // False when an empty result is expected; the fields after it are then fillers and are not
    // compared.
    bool present;
    std::int64_t year;
    int month, day, hour, minute, second;
};

void PrintTo(const CarryCase& c, std::ostream* out) {
    *out << c.name;
}

class CarryTest : public testing::TestWithParam<CarryCase> {};

// Month -10 of 2021 shows the borrow: counted from 0 the month is -11, floor(-11 / 12) is -1, so
// the year is 2020, and -11 + 12 = 1 is February.
TEST_P(CarryTest, BuildsMomentWithCalendarCarry) {
    const CarryCase& c = GetParam();
    const auto time = LocalDateTime::fromFieldsWithCarry(c.fields[0], c.fields[1], c.fields[2],
                                                         c.fields[3], c.fields[4], c.fields[5]);
    // Has to be fatal, as the lines below dereference time.
    ASSERT_EQ(time.has_value(), c.present);
    if (!c.present) {
        return;
    }
    EXPECT_EQ(time->year(), c.year);
    EXPECT_EQ(time->month(), c.month);
    EXPECT_EQ(time->day(), c.day);
    EXPECT_EQ(time->hour(), c.hour);
    EXPECT_EQ(time->minute(), c.minute);
    EXPECT_EQ(time->second(), c.second);
}

// With these as inputs, plainly subtracting 1 from kMin or adding to kMax would overflow signed
// arithmetic, which is undefined behaviour; the rows expect an empty result instead.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Cases, CarryTest,
    testing::Values(
        CarryCase{"plain", {2023, 7, 14, 16, 5, 9}, true, 2023, 7, 14, 16, 5, 9},
        CarryCase{"allZero", {0, 0, 0, 0, 0, 0}, true, -1, 11, 30, 0, 0, 0},
        CarryCase{"month13", {2021, 13, 1, 0, 0, 0}, true, 2022, 1, 1, 0, 0, 0},
        CarryCase{"day0", {2021, 3, 0, 10, 0, 0}, true, 2021, 2, 28, 10, 0, 0},
        CarryCase{"leapDay0", {2024, 3, 0, 0, 0, 0}, true, 2024, 2, 29, 0, 0, 0},
        CarryCase{"centuryNotLeap", {1900, 3, 0, 0, 0, 0}, true, 1900, 2, 28, 0, 0, 0},
        CarryCase{"year2000Leap", {2000, 2, 29, 0, 0, 0}, true, 2000, 2, 29, 0, 0, 0},
        CarryCase{"hour24", {2021, 12, 31, 24, 0, 0}, true, 2022, 1, 1, 0, 0, 0},
        CarryCase{"second60", {2021, 5, 3, 12, 59, 60}, true, 2021, 5, 3, 13, 0, 0},
        CarryCase{"negativeMonth", {2021, -1, 1, 0, 0, 0}, true, 2020, 11, 1, 0, 0, 0},
        // The borrow is a floor division: truncating ones go wrong from month -10 on.
        CarryCase{"monthMinus10", {2021, -10, 1, 0, 0, 0}, true, 2020, 2, 1, 0, 0, 0},
        CarryCase{"monthMinus22", {2021, -22, 15, 0, 0, 0}, true, 2019, 2, 15, 0, 0, 0},
        CarryCase{"monthMinus12", {2021, -12, 31, 0, 0, 0}, true, 2019, 12, 31, 0, 0, 0},
        CarryCase{"month25", {2021, 25, 1, 0, 0, 0}, true, 2023, 1, 1, 0, 0, 0},
        CarryCase{"negativeSecond", {2021, 1, 1, 0, 0, -1}, true, 2020, 12, 31, 23, 59, 59},
        CarryCase{"yearZeroLeap", {0, 2, 29, 0, 0, 0}, true, 0, 2, 29, 0, 0, 0},
        CarryCase{"hugeDayComesBack", {2021, 1, 36500, 0, 0, 0}, true, 2120, 12, 7, 0, 0, 0},
        CarryCase{"maxYear", {999'999, 12, 31, 23, 59, 59}, true, 999'999, 12, 31, 23, 59, 59},
        CarryCase{"minYear", {-999'999, 1, 1, 0, 0, 0}, true, -999'999, 1, 1, 0, 0, 0},
        CarryCase{"pastMaxYear", {999'999, 12, 31, 23, 59, 60}, false, 0, 0, 0, 0, 0, 0},
        CarryCase{"beforeMinYear", {-999'999, 1, 1, 0, 0, -1}, false, 0, 0, 0, 0, 0, 0},
        CarryCase{"int64Extremes", {kMax, kMax, kMax, kMax, kMax, kMax}, false, 0, 0, 0, 0, 0, 0},
        CarryCase{"int64Minimums", {kMin, kMin, kMin, kMin, kMin, kMin}, false, 0, 0, 0, 0, 0, 0},
        CarryCase{"hugeYearHugeBorrow", {kMax, 1, kMin, 0, 0, 0}, false, 0, 0, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<CarryCase>& info) { return info.param.name; });

}  // namespace
}  // namespace fotokml
