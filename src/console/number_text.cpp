/*
 * Turns 16-bit integers and Singles into decimal text. For a Single, the exponent byte selects a
 * power of ten that scales the magnitude to an integer of 8 or 9 digits; this is rounded to seven
 * digits, stripped of trailing zeros and laid out in fixed or exponent form. Both tables behind
 * the scaling, the powers and the choice of power, are built with exact 256-bit integers, so no
 * floating-point arithmetic of the host takes part.
 */
#include "console/number_text.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <string>

#include "console/number_text_detail.h"

namespace dictmerge {

namespace number_text_detail {
namespace {

// A 256-bit unsigned integer, enough to build the powers of ten exactly
// (10^46 needs 153 bits, 2^155 / 10^30 needs 156 bits during the division).
class Big {
 public:
  constexpr explicit Big(std::uint32_t value) { limbs_[0] = value; }

  constexpr void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      // The largest product plus the largest carry, (2^32 - 1)^2 + 2^32 - 1, still fits in 64
      // bits.
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    assert(carry == 0);
  }

  constexpr Big shifted_left(int places) const {
    assert(places >= 0 && bit_length() + places <= kBits);
    Big result(0);
    const auto whole = static_cast<std::size_t>(places / 32);
    const int part = places % 32;
    for (std::size_t i = whole; i < kLimbs; ++i) {
      std::uint64_t value = std::uint64_t{limbs_[i - whole]} << part;
      // With part 0 there are no bits to bring over from the limb below, and the shift by 32 -
      // part would be a shift of a 32-bit value by 32, which is undefined.
      if (part != 0 && i > whole) {
        value |= limbs_[i - whole - 1] >> (32 - part);
      }
      result.limbs_[i] = static_cast<std::uint32_t>(value);
    }
    return result;
  }

  // this -= other; other must not be larger.
  constexpr void subtract(const Big& other) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < kLimbs; ++i) {
      std::int64_t value = std::int64_t{limbs_[i]} - other.limbs_[i] - borrow;
      borrow = value < 0 ? 1 : 0;
      if (value < 0) {
        value += std::int64_t{1} << 32;
      }
      limbs_[i] = static_cast<std::uint32_t>(value);
    }
    assert(borrow == 0);
  }

  constexpr int compare(const Big& other) const {
    for (std::size_t i = kLimbs; i-- > 0;) {
      if (limbs_[i] != other.limbs_[i]) {
        return limbs_[i] < other.limbs_[i] ? -1 : 1;
      }
    }
    return 0;
  }

  constexpr int bit_length() const {
    for (std::size_t i = kLimbs; i-- > 0;) {
      if (limbs_[i] != 0) {
        return static_cast<int>(i) * 32 +
               static_cast<int>(std::bit_width(limbs_[i]));
      }
    }
    return 0;
  }

 private:
  static constexpr std::size_t kLimbs = 8;
  static constexpr int kBits = static_cast<int>(kLimbs) * 32;
  static_assert(kBits > 156);
  std::array<std::uint32_t, kLimbs> limbs_{};
};

constexpr Big power(std::uint32_t base, int exponent) {
  Big result(1);
  for (int i = 0; i < exponent; ++i) {
    result.multiply(base);
  }
  return result;
}

// 10^k as a 56-bit significand rounded to the nearest (ties to even), with
// the exponent byte that places it.
constexpr PowerOfTen make_power_of_ten(int k) {
  // A negative power is kept as the fraction 1 / 10^-k, so that both sides stay whole numbers and
  // nothing is rounded before the end.
  const Big num = k >= 0 ? power(10, k) : Big(1);
  const Big den = k >= 0 ? Big(1) : power(10, -k);
  // t = floor(log2(num / den)).
  int t = num.bit_length() - den.bit_length();
  // The difference of the bit lengths is either the floor wanted or one above it. For k = -1 the
  // lengths 1 and 4 give t = -3; 1 * 2^3 is below 10, so t becomes -4, and 1/10 does lie between
  // 2^-4 and 2^-3.
  const bool below = t >= 0 ? num.compare(den.shifted_left(t)) < 0
                            : num.shifted_left(-t).compare(den) < 0;
  if (below) {
    --t;
  }
  // q = floor(num * 2^(55 - t) / den), which lies in [2^55, 2^56).
  Big rest = 55 - t >= 0 ? num.shifted_left(55 - t) : num;
  const Big divisor = 55 - t >= 0 ? den : den.shifted_left(t - 55);
  std::uint64_t q = 0;
  // Binary long division from the top bit down; it leaves in rest the remainder, below divisor,
  // which the rounding needs.
  for (int bit = 56; bit >= 0; --bit) {
    const Big part = divisor.shifted_left(bit);
    if (rest.compare(part) >= 0) {
      rest.subtract(part);
      q |= std::uint64_t{1} << bit;
    }
  }
  assert((q >> 55) == 1);
  // Comparing twice the remainder with the divisor tells whether the part cut off is below, at or
  // above one half.
  const int half = rest.shifted_left(1).compare(divisor);
  if (half > 0 || (half == 0 && (q & 1) != 0)) {
    ++q;
    // Rounding up can carry q to 2^56; halving it loses nothing and keeps bit 55 as the top bit.
    if ((q >> 56) != 0) {
      q >>= 1;
      ++t;
    }
  }
  // The value is q * 2^(t - 55), and t - 55 = (t + 129) - 184 matches the scale of PowerOfTen.
  return PowerOfTen{q, t + 129};
}

constexpr int kPowerCount = kMaxPower - kMinPower + 1;

constexpr std::array<PowerOfTen, kPowerCount> make_power_table() {
  std::array<PowerOfTen, kPowerCount> table{};
  for (int k = kMinPower; k <= kMaxPower; ++k) {
    table[static_cast<std::size_t>(k - kMinPower)] = make_power_of_ten(k);
  }
  return table;
}

// The least k with 10^k >= 2^n.
constexpr int make_scale_power(int n) {
  // For n = 10 the target is 1024 and k ends at 4; for n = -10 the second half finds j = 3, and
  // 10^-3 is the least power not below 2^-10.
  if (n >= 0) {
    const Big target = Big(1).shifted_left(n);
    Big ten_power(1);
    int k = 0;
    while (ten_power.compare(target) < 0) {
      ten_power.multiply(10);
      ++k;
    }
    return k;
  }
  // The largest j with 10^j <= 2^-n, negated.
  const Big target = Big(1).shifted_left(-n);
  Big next(10);
  int j = 0;
  while (next.compare(target) <= 0) {
    next.multiply(10);
    ++j;
  }
  return -j;
}

constexpr std::array<int, 256> make_scale_table() {
  std::array<int, 256> table{};
  // Entry 0 stays unused, because exponent byte 0 means zero and has no scale.
  for (int e = 1; e <= 255; ++e) {
    table[static_cast<std::size_t>(e)] = make_scale_power(153 - e);
  }
  return table;
}

// Made once at start-up: exact, and too long a computation for some
// compilers' constant evaluation.
const std::array<PowerOfTen, kPowerCount> kPowerTable = make_power_table();
constexpr std::array<int, 256> kScaleTable = make_scale_table();

// The scale falls as e grows, so these two ends keep each entry within the range that power_of_ten
// accepts.
static_assert(kScaleTable[255] == kMinPower);
static_assert(kScaleTable[27] == 38);
static_assert(kScaleTable[1] == kMaxPower);

}  // namespace

PowerOfTen power_of_ten(int k) {
  assert(k >= kMinPower && k <= kMaxPower);
  return kPowerTable[static_cast<std::size_t>(k - kMinPower)];
}

int scale_power(std::uint8_t e) {
  assert(e >= 1);
  return kScaleTable[e];
}

ScaledDigits scaled_digits(const Single& v) {
  assert(!v.is_zero());
  const int e = v.exponent();
  const int k = scale_power(v.exponent());
  const PowerOfTen ten = power_of_ten(k);
  // Of the 56 bits of the significand the top 32 are used: 24 here and the next 8 in small_part.
  const std::uint64_t big_part = ten.significand >> 32;
  const std::uint64_t small_part = (ten.significand >> 24) & 0xFF;
  const std::uint64_t m = v.significand();

  // m * 10^k's significand, kept to 32 bits with a sticky lowest bit.
  const std::uint64_t product = m * big_part;
  const std::uint64_t first =
      (product >> 16) | ((product & 0xFFFF) != 0 ? 1u : 0u);
  const std::uint64_t r = first + ((small_part * (m >> 16)) >> 8);
  assert(r < (std::uint64_t{1} << 32));

  // s is 2 to 5, because 10^k is at least 2^(153 - e) and less than ten times that. For the value
  // 1, e is 129, k is 8 and the exponent of 10^8 is 155, so s = 284 % 8 = 4 and n comes to
  // 100000000.
  const int s = (e + ten.exponent) % 8;
  // The shift puts the binary point just above the lowest 8 bits.
  assert(e + ten.exponent - 280 == s);
  const std::uint64_t shifted = r << s;
  const std::uint64_t fraction = shifted & 0xFF;
  std::uint64_t n = shifted >> 8;
  if (fraction > 128 || (fraction == 128 && (n & 1) != 0)) {
    ++n;
  }
  return ScaledDigits{static_cast<std::uint32_t>(n), -k};
}

}  // namespace number_text_detail

namespace {

constexpr int kDigits = 7;
constexpr std::uint32_t kSevenDigitLimit = 10'000'000;

std::string decimal(std::uint32_t n) {
  return std::to_string(n);
}

// The layout of digits (no trailing zero unless a lone "0") times 10^x.
std::string layout(const std::string& digits, int x) {
  const int d = static_cast<int>(digits.size());
  std::string text;
  // The fixed form has at most seven places on each side of the point: 1234567 with x = 0 stays
  // fixed, while 1 with x = 7 gives x + d = 8 and prints as 1E+07.
  if (x < -kDigits || x + d > kDigits) {
    const int e = x + d - 1;
    text.push_back(digits[0]);
    if (d > 1) {
      text.push_back('.');
      text.append(digits, 1);
    }
    text.push_back('E');
    text.push_back(e >= 0 ? '+' : '-');
    const int magnitude = e >= 0 ? e : -e;
    assert(magnitude < 100);
    text.push_back(static_cast<char>('0' + magnitude / 10));
    text.push_back(static_cast<char>('0' + magnitude % 10));
    return text;
  }
  // q is the number of places before the point: 5 with x = -3 gives q = -2 and ".005", 12 with x =
  // 2 gives "1200", 125 with x = -2 gives "1.25".
  const int q = x + d;
  if (q <= 0) {
    text.push_back('.');
    text.append(static_cast<std::size_t>(-q), '0');
    text.append(digits);
  } else if (q >= d) {
    text.append(digits);
    text.append(static_cast<std::size_t>(q - d), '0');
  } else {
    text.append(digits, 0, static_cast<std::size_t>(q));
    text.push_back('.');
    text.append(digits, static_cast<std::size_t>(q));
  }
  return text;
}

}  // namespace

std::string number_to_text(std::int16_t n) {
  // An int can hold 32768, the magnitude of -32768, which std::int16_t cannot.
  const int value = n;
  std::string text(1, value < 0 ? '-' : ' ');
  text.append(decimal(static_cast<std::uint32_t>(value < 0 ? -value : value)));
  return text;
}

std::string number_to_text(const Single& v) {
  // Zero must leave here: scaled_digits does not accept it, and the loop that strips zeros would
  // not end on n = 0.
  if (v.is_zero()) {
    return " 0";
  }
  const number_text_detail::ScaledDigits scaled =
      number_text_detail::scaled_digits(v);
  std::uint32_t n = scaled.n;
  int x = scaled.x;

  // Keep seven digits, rounding by the first one dropped.
  assert(n != 0);
  const int length = static_cast<int>(decimal(n).size());
  if (length > kDigits) {
    // drop ends as the place value of the first digit dropped, 1 for 8 digits and 10 for 9.
    // 16777216 has 6 as that digit, so n becomes 1677722 and x rises by 1.
    std::uint32_t drop = 1;
    for (int i = 0; i < length - kDigits - 1; ++i) {
      drop *= 10;
    }
    const std::uint32_t first_dropped = (n / drop) % 10;
    n /= drop * 10;
    x += length - kDigits;
    if (first_dropped >= 5) {
      ++n;
      // Rounding 9999999 up gives eight digits; 1 with x raised by 7 is the same value.
      if (n == kSevenDigitLimit) {
        n = 1;
        x += kDigits;
      }
    }
  }
  // layout takes its choice of form from the digit count, so zeros left at the end could change
  // the form as well as show in the text.
  while (n % 10 == 0) {
    n /= 10;
    ++x;
  }

  std::string text(1, v.is_negative() ? '-' : ' ');
  text.append(layout(decimal(n), x));
  return text;
}

std::string unsigned_digits(std::uint16_t n) {
  return decimal(n);
}

}  // namespace dictmerge
