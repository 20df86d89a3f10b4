#include "support/single_arithmetic.h"

#include <cassert>
#include <cstdint>

#include "errors/failure.h"

namespace dictmerge::testing_support {

namespace {

constexpr int kMaxExponent = 255;
constexpr int kMaxShift = 24;
constexpr std::uint32_t kTopBit = 0x80000000u;

// The Single of sign, exponent byte 1..255 and a 24-bit significand whose
// top bit is set.
Single make_single(bool negative, int exponent, std::uint32_t significand) {
  assert(exponent >= 1 && exponent <= kMaxExponent);
  assert((significand >> 23) == 1);
  return Single::from_raw((static_cast<std::uint32_t>(exponent) << 24) |
                          (negative ? 0x800000u : 0u) |
                          (significand & 0x7FFFFFu));
}

// B's 32-bit field shifted right by d places: the bits that stay in place
// above the guard byte and the two top guard bits are exact; below those
// only one sticky bit tells whether anything of B was there.
std::uint32_t shifted_field(std::uint32_t field, int d) {
  const std::uint32_t shifted = field >> d;
  const bool lost = d > 0 && (field & ((1u << d) - 1)) != 0;
  const bool below = (shifted & 0x3Fu) != 0 || lost;
  return (shifted & ~0x3Fu) | (below ? 1u : 0u);
}

}  // namespace

void single_add(const Single& a, const Single& b) {
  if (a.is_zero()) {
    accumulator = b;
    return;
  }
  if (b.is_zero()) {
    accumulator = a;
    return;
  }
  const bool a_first = a.exponent() >= b.exponent();
  const Single& big = a_first ? a : b;
  const Single& small = a_first ? b : a;
  const int d = big.exponent() - small.exponent();
  if (d > kMaxShift) {
    accumulator = big;
    return;
  }

  int exponent = big.exponent();
  bool negative = big.is_negative();
  const std::uint32_t big_field = big.significand() << 8;
  const std::uint32_t small_field = shifted_field(small.significand() << 8, d);
  std::uint32_t field;
  if (big.is_negative() == small.is_negative()) {
    const std::uint64_t sum = std::uint64_t{big_field} + small_field;
    if (sum > 0xFFFFFFFFu) {
      // The bit shifted out stays as a sticky bit so the rounding below
      // still sees whether anything lay under the guard byte's top.
      field = static_cast<std::uint32_t>((sum >> 1) | (sum & 1));
      if (++exponent > kMaxExponent) {
        raise_error(kOverflow);
      }
    } else {
      field = static_cast<std::uint32_t>(sum);
    }
  } else {
    if (big_field >= small_field) {
      field = big_field - small_field;
    } else {
      field = small_field - big_field;
      negative = small.is_negative();
    }
    if (field == 0) {
      accumulator = kSingleZero;
      return;
    }
    while ((field & kTopBit) == 0) {
      field <<= 1;
      if (--exponent == 0) {
        accumulator = kSingleZero;
        return;
      }
    }
  }

  std::uint32_t significand = field >> 8;
  const std::uint32_t guard = field & 0xFF;
  if (guard > 128 || (guard == 128 && (significand & 1) != 0)) {
    ++significand;
    if (significand == 0x1000000u) {
      significand = 0x800000u;
      if (++exponent > kMaxExponent) {
        raise_error(kOverflow);
      }
    }
  }
  accumulator = make_single(negative, exponent, significand);
}

int single_compare(const Single& a, const Single& b) {
  if (b.is_zero()) {
    if (a.is_zero()) {
      return 0;
    }
    return a.is_negative() ? -1 : 1;
  }
  if (a.is_zero()) {
    return b.is_negative() ? 1 : -1;
  }
  if (a.is_negative() != b.is_negative()) {
    return a.is_negative() ? -1 : 1;
  }
  // Exponent byte, then the stored significand bits from the top.
  const auto magnitude = [](const Single& s) {
    return (std::uint32_t{s.exponent()} << 23) | (s.significand() & 0x7FFFFFu);
  };
  const std::uint32_t ma = magnitude(a);
  const std::uint32_t mb = magnitude(b);
  const int order = ma < mb ? -1 : (ma > mb ? 1 : 0);
  return a.is_negative() ? -order : order;
}

}  // namespace dictmerge::testing_support
