/*
 * Checks addition, comparison, copying and conversion from 16-bit integers for a four-byte
 * floating-point number. The bytes run from the low significand byte up to the exponent, with the
 * sign in the top bit of the third byte; exponent 0 means zero whatever the other bytes hold.
 * Addition and conversion leave their result in the shared accumulator, so each test reads or
 * copies it before the next operation. Expected values are worked out in double, which holds every
 * 24-bit significand exactly. Hand-picked tables cover the edges, and seeded random runs compare
 * with the host's own arithmetic.
 */
#include "console/single.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "support/expect_raises.h"
#include "support/single_arithmetic.h"
#include "support/single_values.h"

namespace dictmerge {
namespace {

using testing_support::expect_raises;
using testing_support::hex;
using testing_support::kSingleOne;
using testing_support::kSingleTwo;
using testing_support::single_add;
using testing_support::single_compare;
using testing_support::single_copy;
using testing_support::single_of;
using testing_support::value_of;

// The largest magnitude: (2^24 - 1) * 2^103.
constexpr Single kLargest = Single::from_bytes(0xFF, 0xFF, 0x7F, 0xFF);
// The same magnitude with the sign bit set, which turns the third byte from 0x7F into 0xFF.
constexpr Single kLargestNegative = Single::from_bytes(0xFF, 0xFF, 0xFF, 0xFF);

// Exact for the exponents used here, so the tables can name single bits and half places without
// rounding of their own.
double p2(int n) {
  return std::ldexp(1.0, n);
}

// Takes the low 24 random bits as significand and sign, since bit 23 lands in the sign position;
// the top 8 are dropped. Passing exponent 0 gives a zero with stray bytes.
Single random_single(std::mt19937& rng, int exponent) {
  const auto bits = static_cast<std::uint32_t>(rng());
  return Single::from_bytes(static_cast<std::uint8_t>(bits),
                            static_cast<std::uint8_t>(bits >> 8),
                            static_cast<std::uint8_t>(bits >> 16),
                            static_cast<std::uint8_t>(exponent));
}

// At 2^24 neighbouring values are 2 apart, so adding 1 is an exact tie and goes to the even
// significand, which is 2^24 again. Its exponent byte is 128 plus the bit length 25, that is 0x99.
TEST(SingleAdd, CountsEveryIntegerUpTo2To24ThenStays) {
  Single word_count = kSingleZero;
  constexpr std::uint32_t kLimit = 1u << 24;
  for (std::uint32_t n = 1; n <= kLimit; ++n) {
    single_add(word_count, kSingleOne);
    // The sum is only in accumulator; without this copy the count would stay at its old value.
    single_copy(accumulator, word_count);
    ASSERT_EQ(static_cast<double>(n), value_of(word_count)) << hex(word_count);
    ASSERT_EQ(word_count, single_of_whole(n)) << n;
  }
  EXPECT_EQ(Single::from_bytes(0x00, 0x00, 0x00, 0x99), word_count);
  for (int extra = 0; extra < 5; ++extra) {
    single_add(word_count, kSingleOne);
    single_copy(accumulator, word_count);
    EXPECT_EQ(Single::from_bytes(0x00, 0x00, 0x00, 0x99), word_count)
        << hex(word_count);
  }
}

TEST(SingleAdd, RoundsTheExactSumToNearestEven) {
  // Near 2^24 one place is 2. Adding 1 + 2^-20 is thus just over half a place, and only a sticky
  // record of the shifted-out bits tells it from a tie. With exponents 25 apart the larger operand
  // is returned as it is: 2^24 - 0.75 gives 2^24, although the exact difference is nearer to 2^24
  // - 1. At the bottom, 2^-128 has exponent 1 and is kept, while anything smaller becomes zero.
  const struct {
    const char* name;
    double a, b, sum;
  } cases[] = {
      {"tie at 2^24 stays even", p2(24), 1, p2(24)},
      {"tie above an odd significand goes up", p2(24) + 2, 1, p2(24) + 4},
      {"tie at one stays even", 1, p2(-24), 1},
      {"tie at an odd significand goes up", 1 + p2(-23), p2(-24), 1 + p2(-22)},
      {"a quarter place rounds down", 1, 1.25 * p2(-23), 1 + p2(-23)},
      {"three quarters of a place round up", 1, 1.75 * p2(-23), 1 + p2(-22)},
      {"sticky bit breaks a tie upward", p2(24), 1 + p2(-20), p2(24) + 2},
      {"sticky bit breaks a tie when subtracting", p2(24) + 4, -(1 + p2(-20)),
       p2(24) + 2},
      {"sticky bit survives the carry shift", p2(24) - 1, 2 + p2(-22),
       p2(24) + 2},
      {"carry out of the top", p2(24) - 1, 1, p2(24)},
      {"rounding carries out of the significand", p2(24) - 1, 0.5, p2(24)},
      {"exponents 24 apart still count", p2(24), 1.5, p2(24) + 2},
      {"exponents 25 apart give the larger unchanged", p2(24), -0.75, p2(24)},
      {"different signs", 5, -3, 2},
      {"negative difference takes the smaller's sign", 3, -5, -2},
      {"both negative", -3, -5, -8},
      {"cancellation gives zero", 7, -7, 0},
      {"normalising over 24 places", 1, -(1 - p2(-24)), p2(-24)},
      {"exponent reaching 1 is kept", 1.5 * p2(-127), -p2(-127), p2(-128)},
      {"exponent falling to exactly 0 gives zero", (1.25 + p2(-23)) * p2(-127),
       -p2(-127), 0},
      {"exponent falling to 0 gives zero", (1 + p2(-23)) * p2(-127), -p2(-127),
       0},
      {"zero plus a value", 0, 5, 5},
      {"zero plus zero", 0, 0, 0},
      {"largest less half a place ties to even", value_of(kLargest), -p2(102),
       (p2(24) - 2) * p2(103)},
      {"largest less itself", value_of(kLargest), -value_of(kLargest), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Single a = single_of(c.a);
    const Single b = single_of(c.b);
    single_add(a, b);
    EXPECT_EQ(single_of(c.sum), accumulator) << hex(accumulator);
    // The operands are swapped because the sum must not depend on which one has the larger
    // exponent or comes first.
    single_add(b, a);
    EXPECT_EQ(single_of(c.sum), accumulator) << hex(accumulator);
  }
}

TEST(SingleAdd, ZeroOrFarSmallerOperandLeavesTheOtherUnchanged) {
  const Single five = single_of(5);
  // Exponent 0 makes this zero even though the significand bytes and the sign bit are set; an
  // addition that used them would disturb the five.
  const Single dirty_zero = Single::from_bytes(0x12, 0x34, 0xD6, 0x00);
  const Single odd = Single::from_bytes(0x01, 0x02, 0x83, 0x99);
  // This is 1 - 2^-24, the largest value at 25 exponents below odd. One place of odd is 2, so this
  // stays just under half a place, and its sign is opposite to odd's.
  const Single tiny = Single::from_bytes(0xFF, 0xFF, 0x7F, 0x99 - 25);
  const struct {
    const char* name;
    Single a, b, sum;
  } cases[] = {
      {"zero with stray bytes first", dirty_zero, five, five},
      {"zero with stray bytes second", five, dirty_zero, five},
      {"exponents 25 apart", odd, tiny, odd},
      {"exponents 25 apart, smaller first", tiny, odd, odd},
      {"exponents 100 apart", odd, Single::from_bytes(0, 0, 0, 0x99 - 100),
       odd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    single_add(c.a, c.b);
    EXPECT_EQ(c.sum, accumulator) << hex(accumulator);
  }
}

TEST(SingleAdd, ExponentPast255RaisesOverflow) {
  // Half a place is enough to overflow: the largest significand is odd, so the tie with 2^102
  // rounds up to 2^24 * 2^103 = 2^127, which would need exponent 256.
  const struct {
    const char* name;
    Single a, b;
  } cases[] = {
      {"largest plus largest", kLargest, kLargest},
      {"largest plus half a place", kLargest, single_of(p2(102))},
      {"negative largest twice", kLargestNegative, kLargestNegative},
      {"negative largest less half a place", kLargestNegative,
       single_of(-p2(102))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_raises(kOverflow, [&] { single_add(c.a, c.b); });
  }
}

// Within 24 places of exponent the sum is the exact sum rounded to 24 bits,
// which is what IEEE single addition gives for the same values.
TEST(SingleAdd, AgreesWithIeeeSingleAddition) {
  std::mt19937 rng(20240601);
  for (int i = 0; i < 300000; ++i) {
    // Exponents run from 36 to 199 over both operands. Even when cancellation leaves only the
    // lowest bit, the result has exponent 13 or more, so neither underflow nor IEEE subnormals
    // come into play, and no sum can overflow.
    const int ea = 60 + static_cast<int>(rng() % 140);
    // The gap is at most 24. At 25 the two kinds of addition may differ, as 2^24 - 0.75 shows.
    const int eb = ea - static_cast<int>(rng() % 25);
    Single a = random_single(rng, ea);
    Single b = random_single(rng, eb);
    if (rng() % 2 == 0) {
      std::swap(a, b);
    }
    // Both casts are exact, as a float also has 24 significand bits, so the only rounding is that
    // of the addition itself.
    const float sum =
        static_cast<float>(value_of(a)) + static_cast<float>(value_of(b));
    single_add(a, b);
    ASSERT_EQ(single_of(static_cast<double>(sum)), accumulator)
        << hex(a) << " + " << hex(b) << " gave " << hex(accumulator);
  }
}

TEST(SingleCompare, OrdersByValue) {
  const Single dirty_zero = Single::from_bytes(0x12, 0x34, 0xD6, 0x00);
  // The exponent outranks the significand: 2 has an empty significand field and 2 - 2^-23 a full
  // one, yet 2 is greater. Between two negatives the order by magnitude is turned round. 2^-128 is
  // the smallest positive value and must still differ from zero.
  const struct {
    const char* name;
    Single a, b;
    int order;
  } cases[] = {
      {"zero and zero", kSingleZero, kSingleZero, 0},
      {"zeros with stray bytes", dirty_zero, kSingleZero, 0},
      {"negative against zero", single_of(-1), dirty_zero, -1},
      {"positive against zero", single_of(p2(-128)), kSingleZero, 1},
      {"zero against positive", kSingleZero, single_of(p2(-128)), -1},
      {"zero against negative", dirty_zero, single_of(-1), 1},
      {"negative against positive", single_of(-1000), single_of(0.5), -1},
      {"by exponent", single_of(2), single_of(2 - p2(-23)), 1},
      {"by top significand bits", single_of(1.5), single_of(1.25), 1},
      {"by lowest significand bit", single_of(1 + p2(-23)), single_of(1), 1},
      {"negatives reversed", single_of(-2), single_of(-1.5), -1},
      {"negatives by lowest bit", single_of(-1), single_of(-1 - p2(-23)), 1},
      {"equal", single_of(12345), single_of(12345), 0},
      {"equal negatives", single_of(-12345), single_of(-12345), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.order, single_compare(c.a, c.b));
    // Swapping the operands must negate the answer, and an answer of 0 must stay 0.
    EXPECT_EQ(-c.order, single_compare(c.b, c.a));
  }
}

TEST(SingleCompare, LastSourceAgainstTwo) {
  const struct {
    Single last_source;
    int order;
  } cases[] = {{kSingleZero, -1}, {kSingleOne, -1}, {kSingleTwo, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.last_source));
    EXPECT_EQ(c.order, single_compare(c.last_source, kSingleTwo));
  }
}

TEST(SingleCompare, AgreesWithTheValuesOrder) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; ++i) {
    // Exponents close together so that significands and signs decide often.
    const int ea = 126 + static_cast<int>(rng() % 6);
    const int eb = 126 + static_cast<int>(rng() % 6);
    // Exponent 126 is replaced by 0, so about one operand in six is a zero with random stray
    // bytes. The others have magnitudes from 0.25 up to just under 8.
    Single a = random_single(rng, ea == 126 ? 0 : ea);
    Single b = random_single(rng, eb == 126 ? 0 : eb);
    // Random significands hardly ever coincide, so equal pairs are made on purpose.
    if (rng() % 8 == 0) {
      b = a;
    }
    const double va = value_of(a);
    const double vb = value_of(b);
    const int order = va < vb ? -1 : (va > vb ? 1 : 0);
    ASSERT_EQ(order, single_compare(a, b)) << hex(a) << " vs " << hex(b);
  }
}

TEST(SingleCopy, MovesAllFourBytes) {
  const Single sources[] = {
      Single::from_bytes(0x12, 0x34, 0xD6, 0x00),
      Single::from_bytes(0x01, 0x02, 0x83, 0x99),
      kSingleTwo,
  };
  for (const Single& source : sources) {
    SCOPED_TRACE(hex(source));
    // The filling differs from the sources in every byte, so a byte that was not copied would
    // show.
    Single destination = Single::from_bytes(0xAA, 0xBB, 0xCC, 0xDD);
    single_copy(source, destination);
    EXPECT_EQ(source, destination);
  }
}

TEST(SingleFromUnsigned, Bytes) {
  // For 1234, which is 0x4D2 with 11 bits, the exponent is 128 + 11 = 0x8B. Shifted left by 13 to
  // fill 24 bits it is 0x9A4000; the leading 1 gives way to a clear sign bit, leaving 0x1A4000,
  // stored low byte first.
  const struct {
    std::uint16_t n;
    Single bytes;
  } cases[] = {
      {0, kSingleZero},
      {1, Single::from_bytes(0x00, 0x00, 0x00, 0x81)},
      {20, Single::from_bytes(0x00, 0x00, 0x20, 0x85)},
      {53, Single::from_bytes(0x00, 0x00, 0x54, 0x86)},
      {1234, Single::from_bytes(0x00, 0x40, 0x1A, 0x8B)},
      {32768, Single::from_bytes(0x00, 0x00, 0x00, 0x90)},
      {65535, Single::from_bytes(0x00, 0xFF, 0x7F, 0x90)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    // Overwrites the previous result, so that a byte the conversion fails to set cannot match by
    // chance.
    accumulator = Single::from_bytes(0xAA, 0xBB, 0xCC, 0xDD);
    single_from_unsigned(c.n);
    EXPECT_EQ(c.bytes, accumulator) << hex(accumulator);
  }
}

TEST(SingleFromUnsigned, EverySixteenBitValueIsExact) {
  // The counter is wider than 16 bits because a 16-bit one would wrap after 0xFFFF and the loop
  // would never end.
  for (std::uint32_t n = 0; n <= 0xFFFF; ++n) {
    single_from_unsigned(static_cast<std::uint16_t>(n));
    ASSERT_EQ(static_cast<double>(n), value_of(accumulator)) << n;
    // From 32768 up the top bit of n is set; it must not be taken for a sign.
    ASSERT_FALSE(accumulator.is_negative()) << n;
    const int length = static_cast<int>(std::bit_width(n));
    // Zero needs its own case: its bit length is 0, but exponent 128 would stand for a value from
    // 0.5 up.
    ASSERT_EQ(n == 0 ? 0 : 128 + length, accumulator.exponent()) << n;
  }
}

}  // namespace
}  // namespace dictmerge
