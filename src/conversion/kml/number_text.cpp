/*
 * Takes the shortest digits and the decimal exponent from std::to_chars and lays them out anew, in
 * positional or exponent notation depending on the magnitude. The sign is written first, and the
 * rest works on the absolute value.
 */
#include "conversion/kml/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace fotokml {

std::string numberText(double value) {
    // signbit also sees the sign of negative zero, which value < 0 would miss.
    std::string text = std::signbit(value) ? "-" : "";
    const double magnitude = std::fabs(value);
    if (magnitude == 0.0) {
        return text + "0.0";
    }
    // std::to_chars gives the shortest round-trip digits, nearest to the exact value on ties.
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    if (error != std::errc{}) {
        return text + "NaN";
    }
    const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = scientific.find('e');
    std::string digits(scientific.substr(0, e));
    if (digits.size() > 1) {
        digits.erase(1, 1);  // the decimal point after the first digit
    }
    // atoi copes with the sign and leading zero of "+01" or "-07"; the temporary string supplies
    // the terminator that the view lacks.
    const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
    const int digitCount = static_cast<int>(digits.size());

    if (magnitude < 1e-6 || magnitude >= 1e21) {
        text += digits[0];
        if (digitCount > 1) {
            text += '.';
            text += digits.substr(1);
        }
        text += 'e';
        text += exponent < 0 ? '-' : '+';
        text += std::to_string(std::abs(exponent));
        return text;
    }
    if (exponent < 0) {
        // 0.0025 has digits "25" and exponent -3, so two zeros follow the point.
        text += "0.";
        text.append(static_cast<std::size_t>(-exponent - 1), '0');
        text += digits;
    } else if (exponent + 1 >= digitCount) {
        // 1200 has digits "12" and exponent 3, so 3 + 1 - 2 = 2 zeros are added: "1200.0".
        text += digits;
        text.append(static_cast<std::size_t>(exponent + 1 - digitCount), '0');
        text += ".0";
    } else {
        // 48.137 has exponent 1, so the point goes after two digits.
        text += digits.substr(0, static_cast<std::size_t>(exponent + 1));
        text += '.';
        text += digits.substr(static_cast<std::size_t>(exponent + 1));
    }
    return text;
}

}  // namespace fotokml
