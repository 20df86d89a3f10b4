/*
 * Checks the making of decimal text from Single values and 16-bit integers, stage by stage. First
 * come the tables of powers and scales, then scaled_digits, which gives a value as an integer N
 * and a power x with the magnitude close to N * 10^x, and last number_to_text, which rounds to
 * seven digits and picks the fixed or the exponent form. The tables are held against Decimal, an
 * exact integer type, by cross-multiplying so that no fraction is needed. Integers up to 2^24 get
 * a second reference, integer_text, which does no scaling.
 */
#include "console/number_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "console/number_text_detail.h"
#include "console/single.h"
#include "support/single_values.h"

namespace dictmerge {
namespace {

namespace detail = number_text_detail;
using testing_support::hex;
using testing_support::single_of;

// The float has already been rounded to 24 bits, the width of a Single's significand, and widening
// it to double changes nothing. A literal such as 0.1 as a double would carry more bits than that.
Single single_of_float(float value) {
  return single_of(static_cast<double>(value));
}

// Non-negative integers as decimal digits, least significant first: an
// exact reference for the binary tables that shares no code with them.
class Decimal {
 public:
  explicit Decimal(std::uint64_t value) {
    // The body runs at least once, so 0 becomes the single digit 0 and not an empty list.
    do {
      digits_.push_back(static_cast<int>(value % 10));
      value /= 10;
    } while (value != 0);
  }

  // A negative exponent would give 1, as the loop does not run. Callers split such a power into
  // numerator and denominator with std::max(k, 0) and std::max(-k, 0), so one of the two is 1.
  static Decimal power(std::uint64_t base, int exponent) {
    Decimal result(1);
    for (int i = 0; i < exponent; ++i) {
      result = result * Decimal(base);
    }
    return result;
  }

  friend Decimal operator*(const Decimal& a, const Decimal& b) {
    // Sums are gathered per decimal place first and carried afterwards. For 12 * 34 the places
    // hold 8, 10, 3, 0, which the carry turns into 8, 0, 4, 0, and trim leaves 408.
    std::vector<int> product(a.digits_.size() + b.digits_.size(), 0);
    for (std::size_t i = 0; i < a.digits_.size(); ++i) {
      for (std::size_t j = 0; j < b.digits_.size(); ++j) {
        product[i + j] += a.digits_[i] * b.digits_[j];
      }
    }
    Decimal result(0);
    // Drops the digit 0 that the constructor stored, which would otherwise stay as a false lowest
    // place.
    result.digits_.clear();
    int carry = 0;
    for (int digit : product) {
      const int value = digit + carry;
      result.digits_.push_back(value % 10);
      carry = value / 10;
    }
    while (carry != 0) {
      result.digits_.push_back(carry % 10);
      carry /= 10;
    }
    result.trim();
    return result;
  }

  // |a - b|.
  friend Decimal distance(const Decimal& a, const Decimal& b) {
    // The larger operand goes on top, so no borrow is left over after the highest digit.
    const bool a_larger = compare(a, b) >= 0;
    const Decimal& big = a_larger ? a : b;
    const Decimal& small = a_larger ? b : a;
    Decimal result = big;
    int borrow = 0;
    for (std::size_t i = 0; i < result.digits_.size(); ++i) {
      // 100 - 1 gives -1 in the lowest place, stored as 9 with a borrow, then 9 again, then 0.
      // trim then leaves 99.
      int value = result.digits_[i] - borrow -
                  (i < small.digits_.size() ? small.digits_[i] : 0);
      borrow = value < 0 ? 1 : 0;
      result.digits_[i] = value + 10 * borrow;
    }
    result.trim();
    return result;
  }

  // Returns -1, 0 or 1. Comparing lengths first is right only because neither number has leading
  // zeros, which is why products and differences are trimmed.
  friend int compare(const Decimal& a, const Decimal& b) {
    if (a.digits_.size() != b.digits_.size()) {
      return a.digits_.size() < b.digits_.size() ? -1 : 1;
    }
    // Runs from the most significant digit down to index 0; testing before the decrement keeps the
    // unsigned index from wrapping inside the body.
    for (std::size_t i = a.digits_.size(); i-- > 0;) {
      if (a.digits_[i] != b.digits_[i]) {
        return a.digits_[i] < b.digits_[i] ? -1 : 1;
      }
    }
    return 0;
  }

  std::size_t length() const { return digits_.size(); }

 private:
  void trim() {
    // One digit is kept even if it is 0, so zero has one form only and compares equal to itself.
    while (digits_.size() > 1 && digits_.back() == 0) {
      digits_.pop_back();
    }
  }

  // Each entry is 0 to 9 between operations, there is at least one, and the last is 0 only for the
  // number zero.
  std::vector<int> digits_;
};

TEST(PowerTable, EachEntryIsTheNearest56BitSignificand) {
  for (int k = detail::kMinPower; k <= detail::kMaxPower; ++k) {
    SCOPED_TRACE(testing::Message() << "10^" << k);
    const detail::PowerOfTen entry = detail::power_of_ten(k);
    // Bit 55 is the highest bit set, so the significand has exactly 56 bits and no leading zero
    // bit that would cost precision.
    ASSERT_EQ(1u, entry.significand >> 55);
    // 10^k = tn / td and M * 2^j = mn / md, with j = Ep - 184.
    const int j = entry.exponent - 184;
    const Decimal tn = Decimal::power(10, std::max(k, 0));
    const Decimal td = Decimal::power(10, std::max(-k, 0));
    const Decimal mn =
        Decimal(entry.significand) * Decimal::power(2, std::max(j, 0));
    const Decimal md = Decimal::power(2, std::max(-j, 0));
    // Nearest: |10^k - M * 2^j| < 2^j / 2, multiplied through by 2 * td * md.
    const Decimal error = Decimal(2) * distance(tn * md, mn * td);
    // 2^j * md is 2^max(j, 0): for j = -55, md is 2^55 and the product is 1. The strict comparison
    // below also rules out an entry lying exactly half a place off.
    const Decimal half_place = td * Decimal::power(2, std::max(j, 0));
    EXPECT_LT(compare(error, half_place), 0);
  }
}

// 10^k is 5^k * 2^k, so it is exact as long as 5^k fits in 56 bits; 5^25 would need 59. An entry
// stands for significand * 2^(exponent - 184): for k = 1 that is 10 * 2^52 * 2^-52.
TEST(PowerTable, PowersUpToTenToTheTwentyFourAreExact) {
  const struct {
    int k;
    std::uint64_t significand;
    int exponent;
  } cases[] = {
      {0, std::uint64_t{1} << 55, 129},
      {1, std::uint64_t{10} << 52, 132},
      {8, std::uint64_t{100000000} << 29, 155},
      {24, 59604644775390625u, 208},  // 5^24 has 56 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "10^" << c.k);
    const detail::PowerOfTen entry = detail::power_of_ten(c.k);
    EXPECT_EQ(c.significand, entry.significand);
    EXPECT_EQ(c.exponent, entry.exponent);
  }
}

TEST(ScaleTable, IsTheLeastPowerOfTenNotBelowTheBinaryScale) {
  // Starts at 1 because an exponent byte of 0 means the value zero, which has no scale.
  for (int e = 1; e <= 255; ++e) {
    SCOPED_TRACE(testing::Message() << "exponent byte " << e);
    const int k = detail::scale_power(static_cast<std::uint8_t>(e));
    const int n = 153 - e;
    // 10^(k-1) < 2^n <= 10^k, as integers: scale both sides by the
    // denominators 10^-(k-1) and 2^-n where those are negative.
    const Decimal two = Decimal::power(2, std::max(n, 0));
    const Decimal two_den = Decimal::power(2, std::max(-n, 0));
    const Decimal ten = Decimal::power(10, std::max(k, 0));
    const Decimal ten_den = Decimal::power(10, std::max(-k, 0));
    const Decimal lower = Decimal::power(10, std::max(k - 1, 0));
    const Decimal lower_den = Decimal::power(10, std::max(1 - k, 0));
    // Both fractions are multiplied out by the denominators. Equality is allowed here but not
    // below, so 2^0 gets k = 0 and not 1.
    EXPECT_LE(compare(two * ten_den, ten * two_den), 0);
    EXPECT_LT(compare(lower * two_den, two * lower_den), 0);
  }
  // Fixed points beside the general rule. Bytes 27 and 26 lie on either side of 10^38, as 2^126 is
  // about 8.5E+37 and 2^127 about 1.7E+38; byte 255 means 2^-102, about 1.97E-31, hence -30.
  EXPECT_EQ(-30, detail::scale_power(255));
  EXPECT_EQ(0, detail::scale_power(153));
  EXPECT_EQ(1, detail::scale_power(152));
  EXPECT_EQ(38, detail::scale_power(27));
  EXPECT_EQ(39, detail::scale_power(26));
  EXPECT_EQ(46, detail::scale_power(1));
}

TEST(NumberToText, WorkedValues) {
  const struct {
    const char* name;
    Single v;
    double value;
    // Scaled integer without a sign: -1 has the same n and x as 1. For 53 the exponent byte is
    // 134, the least power of ten not below 2^19 is 10^6, and so n is 53000000 with x = -6.
    std::uint32_t n;
    int x;
    const char* text;
  } cases[] = {
      {"1", Single::from_bytes(0x00, 0x00, 0x00, 0x81), 1, 100000000, -8, " 1"},
      {"20", Single::from_bytes(0x00, 0x00, 0x20, 0x85), 20, 200000000, -7,
       " 20"},
      {"53", Single::from_bytes(0x00, 0x00, 0x54, 0x86), 53, 53000000, -6,
       " 53"},
      {"1234", Single::from_bytes(0x00, 0x40, 0x1A, 0x8B), 1234, 123400000, -5,
       " 1234"},
      {"9,999,999", Single::from_bytes(0x7F, 0x96, 0x18, 0x98), 9999999,
       99999990, -1, " 9999999"},
      {"10,000,000", Single::from_bytes(0x80, 0x96, 0x18, 0x98), 10000000,
       100000000, -1, " 1E+07"},
      {"12,345,678", Single::from_bytes(0x4E, 0x61, 0x3C, 0x98), 12345678,
       123456780, -1, " 1.234568E+07"},
      {"2^24", Single::from_bytes(0x00, 0x00, 0x00, 0x99), 16777216, 16777216,
       0, " 1.677722E+07"},
      {"0.5", Single::from_bytes(0x00, 0x00, 0x00, 0x80), 0.5, 50000000, -8,
       " .5"},
      {"2.5", Single::from_bytes(0x00, 0x00, 0x20, 0x82), 2.5, 25000000, -7,
       " 2.5"},
      {"-1", Single::from_bytes(0x00, 0x00, 0x80, 0x81), -1, 100000000, -8,
       "-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Checks the row's own bytes first, so a mistyped value is not taken for a failure of the
    // conversion.
    ASSERT_EQ(c.value, testing_support::value_of(c.v));
    const detail::ScaledDigits scaled = detail::scaled_digits(c.v);
    EXPECT_EQ(c.n, scaled.n);
    EXPECT_EQ(c.x, scaled.x);
    EXPECT_EQ(c.text, number_to_text(c.v));
  }
}

// The fourth byte, the exponent, decides alone. The second row has the sign bit set and still gets
// a blank, not a minus.
TEST(NumberToText, ZeroIsBlankAndZeroWhateverItsOtherBytes) {
  const Single zeros[] = {
      kSingleZero,
      Single::from_bytes(0x00, 0x00, 0x80, 0x00),
      Single::from_bytes(0xFF, 0xFF, 0xFF, 0x00),
  };
  for (const Single& zero : zeros) {
    SCOPED_TRACE(hex(zero));
    EXPECT_EQ(" 0", number_to_text(zero));
  }
}

// The eighth digit rounds the seventh: 12345655 gives 1234565 and a 5, hence 1.234566E+07, while
// 10000001 loses its 1 and then its zeros. In the fixed form the zeros of 1200000 stay, since they
// are part of the integer.
TEST(NumberToText, LargeCountsKeepSevenDigits) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {9999999, " 9999999"},        {10000000, " 1E+07"},
      {10000001, " 1E+07"},         {12345678, " 1.234568E+07"},
      {12345650, " 1.234565E+07"},  {12345655, " 1.234566E+07"},
      {16777215, " 1.677722E+07"},  {16777216, " 1.677722E+07"},
      {-12345678, "-1.234568E+07"}, {1234567, " 1234567"},
      {1200000, " 1200000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::fixed << c.value);
    EXPECT_EQ(c.text, number_to_text(single_of(c.value)));
  }
}

// Below 1 the fixed form lasts while seven places after the point are enough: 1.5e-6 just fits as
// .0000015, and 1.5e-7 would need eight. 0.01f is about 0.0099999998, so rounding carries through
// seven nines and leaves a single 1.
TEST(NumberToText, FractionsAndExponentForms) {
  const Single smallest = Single::from_bytes(0x00, 0x00, 0x00, 0x01);
  const Single largest = Single::from_bytes(0xFF, 0xFF, 0x7F, 0xFF);
  const struct {
    const char* name;
    Single v;
    const char* text;
  } cases[] = {
      {"0.1", single_of_float(0.1f), " .1"},
      {"0.001", single_of_float(0.001f), " .001"},
      {"1e-6 rounds up to one digit", single_of_float(1e-6f), " .000001"},
      {"1e-7 is the last fixed place", single_of_float(1e-7f), " .0000001"},
      {"1.5e-6 fixed", single_of_float(1.5e-6f), " .0000015"},
      {"1.5e-7 needs the exponent", single_of_float(1.5e-7f), " 1.5E-07"},
      {"1e-8", single_of_float(1e-8f), " 1E-08"},
      {"0.15625", single_of(0.15625), " .15625"},
      {"-0.5", single_of(-0.5), "-.5"},
      {"123.456", single_of_float(123.456f), " 123.456"},
      {"eighth digit 5 rounds up", single_of(1234567.5), " 1234568"},
      {"eighth digit 2 is dropped", single_of(1234567.25), " 1234567"},
      {"seven nines carry to .01", single_of_float(0.01f), " .01"},
      {"seven nines carry to 1E+11", single_of_float(1e11f), " 1E+11"},
      {"1e10", single_of_float(1e10f), " 1E+10"},
      {"1e-30", single_of_float(1e-30f), " 1E-30"},
      {"1e38", single_of_float(1e38f), " 1E+38"},
      {"largest", largest, " 1.701412E+38"},
      {"largest negative", Single::from_bytes(0xFF, 0xFF, 0xFF, 0xFF),
       "-1.701412E+38"},
      {"exponent byte 255", Single::from_bytes(0, 0, 0, 0xFF), " 8.507059E+37"},
      {"exponent byte 27", Single::from_bytes(0, 0, 0, 27), " 1.972152E-31"},
      {"exponent byte 26", Single::from_bytes(0, 0, 0, 26), " 9.860761E-32"},
      {"smallest", smallest, " 2.938736E-39"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, number_to_text(c.v));
  }
}

// N from the 32 bits of the rounded power that the product uses, worked out
// with exact rationals; the approximations decide ties and sticky cases.
TEST(NumberToText, ScaledIntegerOfTheShortenedProduct) {
  // The expected n is not always the nearest integer to the true product. In the first row v is
  // 2^-100 and v * 10^38 is about 78886090.52, yet the shortened power makes it a tie that stays
  // at the even 78886090. More exact scaling would fail this row.
  const struct {
    const char* name;
    int exponent;
    std::uint32_t significand;
    std::uint32_t n;
    int x;
  } cases[] = {
      {"fraction 128 over an even N stays", 29, 0x800000, 78886090, -38},
      {"sticky bit lifts the fraction", 27, 0xDE8196, 34282508, -38},
      {"sticky bit lifts the fraction again", 28, 0xB8F83D, 56998184, -38},
      {"smallest magnitude", 1, 0x800000, 29387359, -46},
      {"exponent byte 26", 26, 0x800000, 98607613, -39},
      {"exponent byte 27", 27, 0x800000, 19721523, -38},
      {"exponent byte 100", 100, 0xABCDEF, 25000835, -16},
      {"exponent byte 200", 200, 0x923456, 26969958, 14},
      {"largest magnitude", 255, 0xFFFFFF, 170141173, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lowest byte comes first. The mask takes off the significand's top bit, which is set in
    // each row and is not stored; its place holds the sign, here 0 for positive. 0xDE8196 thus
    // becomes 0x96, 0x81, 0x5E.
    const Single v = Single::from_bytes(
        static_cast<std::uint8_t>(c.significand),
        static_cast<std::uint8_t>(c.significand >> 8),
        static_cast<std::uint8_t>((c.significand >> 16) & 0x7F),
        static_cast<std::uint8_t>(c.exponent));
    const detail::ScaledDigits scaled = detail::scaled_digits(v);
    EXPECT_EQ(c.n, scaled.n);
    EXPECT_EQ(c.x, scaled.x);
  }
}

// |v| * 10^k is within one of N for every exponent byte, and N has the
// 8 or 9 digits of the range [2^24, 10 * 2^25).
TEST(NumberToText, ScaledIntegerIsWithinOneOfTheExactProduct) {
  // A fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937 rng(1);
  for (int e = 1; e <= 255; ++e) {
    for (int i = 0; i < 400; ++i) {
      std::uint32_t bits = static_cast<std::uint32_t>(rng());
      if (i == 0) {
        // The first two rounds force the least and the greatest significand, 0x800000 and
        // 0xFFFFFF, which random bits would rarely hit.
        bits = 0;
      } else if (i == 1) {
        bits = 0x7FFFFF;
      }
      const Single v = Single::from_bytes(
          static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
          static_cast<std::uint8_t>((bits >> 16) & 0x7F),
          static_cast<std::uint8_t>(e));
      const detail::ScaledDigits scaled = detail::scaled_digits(v);
      const long double exact =
          std::ldexp(static_cast<long double>(v.significand()), e - 152) *
          std::pow(10.0L, -scaled.x);
      // Rounding to an integer alone may cost half a unit; the shortened power adds a little more,
      // so half would be too strict a limit.
      ASSERT_LE(std::fabs(static_cast<long double>(scaled.n) - exact), 1.0L)
          << hex(v);
      // For exponent byte e the magnitude is at least 2^(e - 129) and less than twice that, and
      // 10^k lies from 2^(153 - e) to just under ten times that. The products of these bounds are
      // 2^24 and 10 * 2^25.
      ASSERT_GE(scaled.n, 1u << 24) << hex(v);
      ASSERT_LT(scaled.n, 10u << 25) << hex(v);
    }
  }
}

// The text of an integer from 0 to 2^24, made without the scaling: the digits
// up to seven of them, else seven digits rounded by the eighth, as
// d.ddddddE+07.
std::string integer_text(std::uint32_t n) {
  if (n < 10000000) {
    return " " + std::to_string(n);
  }
  // n has eight digits here, so n / 10 has seven. As n is at most 16777216, rounding up cannot
  // carry into an eighth digit, and the exponent stays 07.
  std::string digits = std::to_string(n / 10 + (n % 10 >= 5 ? 1 : 0));
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
  }
  std::string text = " ";
  text += digits[0];
  // A lone digit takes no point: 10000000 is cut down to "1" and becomes " 1E+07".
  if (digits.size() > 1) {
    text += '.';
    text += digits.substr(1);
  }
  return text + "E+07";
}

TEST(NumberToText, EveryIntegerUpTo2To24) {
  for (std::uint32_t n = 1; n <= (1u << 24); ++n) {
    const Single v = single_of(n);
    const detail::ScaledDigits scaled = detail::scaled_digits(v);
    std::uint64_t expected = n;
    // x is never positive in this range, going from -8 for n = 1 to 0 for 2^24. Powers of ten this
    // small are exact in the table, so N must equal the product and not just come near it.
    for (int i = 0; i < -scaled.x; ++i) {
      expected *= 10;
    }
    ASSERT_EQ(expected, scaled.n) << n;
    // The texts near the seven-digit edge, at the top and a sample between.
    if (n % 251 == 0 || n < 2000 || (n > 9999000 && n < 10001000) ||
        n > 16776000) {
      ASSERT_EQ(integer_text(n), number_to_text(v)) << n;
    }
  }
}

TEST(NumberToText, SixteenBitValuesThroughSingleFromUnsigned) {
  for (int line = 10; line <= 410; line += 10) {
    // The result is left in the shared accumulator and the next call overwrites it, so it must be
    // read before then.
    single_from_unsigned(static_cast<std::uint16_t>(line));
    EXPECT_EQ(" " + std::to_string(line), number_to_text(accumulator));
  }
  // The counter is wider than 16 bits because a 16-bit one could never exceed 0xFFFF and the loop
  // would not end.
  for (std::uint32_t n = 0; n <= 0xFFFF; ++n) {
    single_from_unsigned(static_cast<std::uint16_t>(n));
    ASSERT_EQ(" " + std::to_string(n), number_to_text(accumulator));
  }
}

TEST(NumberToText, Integers) {
  const struct {
    // The 16-bit signed type selects the integer form of number_to_text. -32768 is the edge case,
    // since its magnitude does not fit in the same type.
    std::int16_t n;
    const char* text;
  } cases[] = {
      {0, " 0"},  {53, " 53"}, {-32768, "-32768"}, {32767, " 32767"},
      {-1, "-1"}, {7, " 7"},   {10, " 10"},        {-10000, "-10000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(c.text, number_to_text(c.n));
  }
}

TEST(UnsignedDigits, DigitsOnly) {
  const struct {
    // Unsigned, so 65535 keeps its value. Unlike number_to_text, no blank is put in the place of a
    // sign.
    std::uint16_t n;
    const char* text;
  } cases[] = {
      {0, "0"},   {20, "20"},   {65535, "65535"}, {9, "9"},
      {10, "10"}, {410, "410"}, {10000, "10000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(c.text, unsigned_digits(c.n));
  }
}

}  // namespace
}  // namespace dictmerge
