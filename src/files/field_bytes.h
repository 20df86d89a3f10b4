#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dictmerge {

// The bytes that reading a field treats apart from the rest.
inline constexpr std::uint8_t kSpace = 0x20;
inline constexpr std::uint8_t kTab = 0x09;
inline constexpr std::uint8_t kLineFeed = 0x0A;
inline constexpr std::uint8_t kReturn = 0x0D;
inline constexpr std::uint8_t kNul = 0x00;
inline constexpr std::uint8_t kComma = 0x2C;
inline constexpr std::uint8_t kQuote = 0x22;

// The bytes that end a run of bytes that the scan of an unquoted field
// collects each as it comes: the control bytes (below 0x20, among them NUL,
// TAB, LF, CR and the end mark 0x1A) and the comma. Every other byte, the
// blank and the double quote included, is collected as it stands.
inline constexpr bool is_field_stop(std::uint8_t byte) {
  return byte < 0x20 || byte == ',';
}

// Bit i set where byte i of the 16 from `p` on is a field stop.
[[gnu::always_inline]] inline unsigned field_stops_of_16(
    const std::uint8_t* p) {
#if defined(__SSE2__)
  // The bytes as a vector of unsigned numbers, compared with the compiler's
  // vector operations: in the large loops that inline this, the value then
  // stays in a register where the load of the intrinsics went through the
  // stack.
  using Bytes = std::uint8_t __attribute__((vector_size(16)));
  Bytes bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  const auto stops = (bytes < 0x20) | (bytes == ',');
  return static_cast<unsigned>(
      _mm_movemask_epi8(reinterpret_cast<__m128i>(stops)));
#else
  unsigned marks = 0;
  for (unsigned i = 0; i < 16; ++i) {
    marks |= is_field_stop(p[i]) ? 1u << i : 0u;
  }
  return marks;
#endif
}

// The first field stop in [p, end), or end.
[[gnu::always_inline]] inline const std::uint8_t* next_field_stop(
    const std::uint8_t* p, const std::uint8_t* end) {
  for (; end - p >= 16; p += 16) {
    if (const unsigned marks = field_stops_of_16(p); marks != 0) {
      return p + std::countr_zero(marks);
    }
  }
  while (p != end && !is_field_stop(*p)) {
    ++p;
  }
  return p;
}

}  // namespace dictmerge
