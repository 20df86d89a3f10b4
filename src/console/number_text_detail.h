#pragma once

#include <cstdint>

#include "console/single.h"

// The stages of a Single's number text, open to the tests.
namespace dictmerge::number_text_detail {

inline constexpr int kMinPower = -30;
// The run's values need powers up to 10^38; 10^39 to 10^46 serve only the
// magnitudes below 2^-102 (exponent bytes 1 to 26).
inline constexpr int kMaxPower = 46;

// 10^k ~ significand * 2^(exponent - 184), the significand being 56 bits
// with bit 55 set and rounded to the nearest.
struct PowerOfTen {
  std::uint64_t significand;
  int exponent;
};

// The entry for 10^k, k from kMinPower to kMaxPower.
PowerOfTen power_of_ten(int k);

// The least k with 10^k >= 2^(153 - e), for exponent bytes e from 1 to 255:
// the power that brings a Single of exponent byte e to 8 or 9 digits.
int scale_power(std::uint8_t e);

// |v| * 10^k rounded to an integer n (8 or 9 digits) with x = -k, so that
// v ~ +-n * 10^x. v must not be zero.
struct ScaledDigits {
  std::uint32_t n;
  int x;
};
ScaledDigits scaled_digits(const Single& v);

}  // namespace dictmerge::number_text_detail
