#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "console/single.h"

namespace dictmerge::testing_support {

// The four bytes of a Single in hex, for failure messages.
inline std::string hex(const Single& s) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X", s.bytes[0],
                s.bytes[1], s.bytes[2], s.bytes[3]);
  return text;
}

// The value of a Single: m * 2^(E - 152), negated by the sign bit; 0 for E 0.
inline double value_of(const Single& s) {
  if (s.is_zero()) {
    return 0.0;
  }
  const double magnitude =
      std::ldexp(static_cast<double>(s.significand()), s.exponent() - 152);
  return s.is_negative() ? -magnitude : magnitude;
}

// The Single that holds `value` exactly (all-zero bytes for 0). Throws
// std::invalid_argument when no Single holds it.
inline Single single_of(double value) {
  if (value == 0.0) {
    return kSingleZero;
  }
  int power = 0;
  const double fraction = std::frexp(std::fabs(value), &power);
  const double scaled = std::ldexp(fraction, 24);
  const int exponent = power + 128;
  if (scaled != std::floor(scaled) || exponent < 1 || exponent > 255) {
    throw std::invalid_argument("not a Single value");
  }
  const auto m = static_cast<std::uint32_t>(scaled);
  return Single::from_bytes(
      static_cast<std::uint8_t>(m & 0xFF),
      static_cast<std::uint8_t>((m >> 8) & 0xFF),
      static_cast<std::uint8_t>(((m >> 16) & 0x7F) | (value < 0 ? 0x80 : 0)),
      static_cast<std::uint8_t>(exponent));
}

}  // namespace dictmerge::testing_support
