/*
 * Checks numberText, which must give the shortest text that reads back as the same double. Fixed
 * rows settle the notation and random coordinates the round trip. The rows expect plain notation
 * at 1e-6 and 1e20 but an exponent at 9.99e-7 and 1e21, and whole numbers in plain notation get
 * ".0", so 11 becomes "11.0".
 */
#include "conversion/kml/number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>

namespace fotokml {
namespace {

struct NumberCase {
    double value;
    const char* text;
};

void PrintTo(const NumberCase& c, std::ostream* out) {
    *out << c.text;
}

class NumberTextTest : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberTextTest, WritesShortestText) {
    EXPECT_EQ(numberText(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberTextTest,
    testing::Values(
        NumberCase{11.0, "11.0"}, NumberCase{48.5, "48.5"}, NumberCase{0.0, "0.0"},
        NumberCase{-0.0, "-0.0"}, NumberCase{1e-7, "1e-7"}, NumberCase{2.5e-7, "2.5e-7"},
        NumberCase{-1e-7, "-1e-7"}, NumberCase{1e-6, "0.000001"}, NumberCase{1.5e-6, "0.0000015"},
        NumberCase{9.99e-7, "9.99e-7"}, NumberCase{0.1, "0.1"},
        NumberCase{0.30000000000000004, "0.30000000000000004"}, NumberCase{-180.0, "-180.0"},
        NumberCase{90.0, "90.0"}, NumberCase{100.0, "100.0"},
        NumberCase{-33.86666666666667, "-33.86666666666667"},
        NumberCase{151.20833333333334, "151.20833333333334"},
        NumberCase{123456789012.5, "123456789012.5"}, NumberCase{1e20, "100000000000000000000.0"},
        NumberCase{1e21, "1e+21"}, NumberCase{5e-324, "5e-324"},
        NumberCase{std::numeric_limits<double>::max(), "1.7976931348623157e+308"}));

// Any value's text must read back as the very same double.
TEST(NumberText, RoundTripsRandomCoordinates) {
    // The fixed seed gives the same values on each run with a given standard library, so a failure
    // can be repeated.
    std::mt19937_64 generator(42);
    std::uniform_real_distribution<double> degrees(-180.0, 180.0);
    for (int i = 0; i < 20'000; ++i) {
        const double value = degrees(generator);
        const std::string text = numberText(value);
        double back = 0.0;
        // from_chars ignores the locale and rounds to the nearest double, so the comparison can
        // ask for exact equality. If it cannot parse the text, back stays 0.0.
        std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(back, value) << text;
        ASSERT_NE(text.find('.'), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace fotokml
