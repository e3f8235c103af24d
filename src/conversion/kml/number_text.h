#pragma once

#include <string>

namespace fotokml {

// The shortest decimal text that reads back as exactly `value` (finite values only), laid out as
// ECMAScript's Number::toString does, with ".0" added to whole numbers: positional from 1e-6 up to
// below 1e21 ("11.0", "48.5", "-0.0"), exponent notation below 1e-6 ("1e-7", "2.5e-7").
std::string numberText(double value);

}  // namespace fotokml
