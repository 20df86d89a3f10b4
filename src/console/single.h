#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace dictmerge {

// A single-precision number in four bytes: bytes 0 and 1 hold significand
// bits 0 to 15, byte 2 the sign (bit 7) and significand bits 16 to 22, byte 3
// the exponent byte E. The significand's bit 23 is always 1 and not stored.
// E == 0 is zero; otherwise the value is m * 2^(E - 152), negated by the sign.
struct Single {
  std::array<std::uint8_t, 4> bytes{};

  static constexpr Single from_bytes(std::uint8_t b0, std::uint8_t b1,
                                     std::uint8_t b2, std::uint8_t b3) {
    return Single{{b0, b1, b2, b3}};
  }
  // The four bytes as one number, byte 0 lowest: exponent byte in bits 24
  // to 31, the sign in bit 23, the stored significand bits below.
  constexpr std::uint32_t raw() const {
    if constexpr (std::endian::native == std::endian::little) {
      return std::bit_cast<std::uint32_t>(bytes);
    } else {
      return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
             (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
    }
  }
  static constexpr Single from_raw(std::uint32_t raw) {
    if constexpr (std::endian::native == std::endian::little) {
      return Single{std::bit_cast<std::array<std::uint8_t, 4>>(raw)};
    } else {
      return from_bytes(static_cast<std::uint8_t>(raw),
                        static_cast<std::uint8_t>(raw >> 8),
                        static_cast<std::uint8_t>(raw >> 16),
                        static_cast<std::uint8_t>(raw >> 24));
    }
  }
  constexpr std::uint8_t exponent() const { return bytes[3]; }
  constexpr bool is_zero() const { return bytes[3] == 0; }
  constexpr bool is_negative() const { return (bytes[2] & 0x80) != 0; }
  // The 24-bit significand with its hidden top bit.
  constexpr std::uint32_t significand() const {
    return 0x800000u | (raw() & 0x7FFFFFu);
  }
  friend constexpr bool operator==(const Single&, const Single&) = default;
};

inline constexpr Single kSingleZero{};

// The accumulator: the one Single under computation, as
// single_from_unsigned leaves it.
extern Single accumulator;

// The exact Single of a whole number n from 0 to 2^24.
[[gnu::always_inline]] constexpr Single single_of_whole(std::uint32_t n) {
  if (n == 0) {
    return kSingleZero;
  }
  const auto width = static_cast<std::uint32_t>(std::bit_width(n));
  // The top bit of n lands on the hidden bit 23 and is dropped.
  const std::uint32_t stored = ((n << (32 - width)) >> 8) & 0x7FFFFFu;
  return Single::from_raw(((128 + width) << 24) | stored);
}

// n as an exact Single, left in the accumulator.
inline void single_from_unsigned(std::uint16_t n) {
  accumulator = single_of_whole(n);
}

}  // namespace dictmerge
