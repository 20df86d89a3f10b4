#pragma once

#include <cstdint>
#include <string>

#include "console/single.h"

namespace dictmerge {

// The number text of an integer: the sign position ("-" or a blank), then the
// decimal digits of the magnitude. -32768 gives "-32768", 0 gives " 0".
std::string number_to_text(std::int16_t n);

// The number text of a Single: the sign position, then at most seven
// significant digits in the fixed form (" 1234", " .5") or the exponent form
// (" 1E+07", " 1.677722E+07").
std::string number_to_text(const Single& v);

// The decimal digits of n, 1 to 5 of them, with no sign position or blanks.
std::string unsigned_digits(std::uint16_t n);

}  // namespace dictmerge
