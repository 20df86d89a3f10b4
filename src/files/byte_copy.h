#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dictmerge {

// Copies n bytes, sizeof(Piece) <= n <= 2 * sizeof(Piece), as two moves of
// a Piece: the first and the last bytes, overlapping where n is less.
template <typename Piece>
[[gnu::always_inline]] inline void copy_head_and_tail(unsigned char* to,
                                                      const unsigned char* from,
                                                      std::size_t n) {
  Piece head;
  Piece tail;
  std::memcpy(&head, from, sizeof(Piece));
  std::memcpy(&tail, from + n - sizeof(Piece), sizeof(Piece));
  std::memcpy(to, &head, sizeof(Piece));
  std::memcpy(to + n - sizeof(Piece), &tail, sizeof(Piece));
}

// Copies n bytes, for the short texts of words and runs of lines: in
// overlapping 16-, 8- or 4-byte moves that touch no byte outside either
// range, instead of a library call or a string instruction whose start-up
// costs more than a short text.
[[gnu::always_inline]] inline void copy_bytes(void* destination,
                                              const void* source,
                                              std::size_t n) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  if (n > 16) {
    // 16 bytes at a time; the last move ends at the last byte.
    std::array<unsigned char, 16> piece;
    for (std::size_t i = 0; i + 16 < n; i += 16) {
      std::memcpy(piece.data(), from + i, 16);
      std::memcpy(to + i, piece.data(), 16);
    }
    std::memcpy(piece.data(), from + n - 16, 16);
    std::memcpy(to + n - 16, piece.data(), 16);
  } else if (n >= 8) {
    copy_head_and_tail<std::uint64_t>(to, from, n);
  } else if (n >= 4) {
    copy_head_and_tail<std::uint32_t>(to, from, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      to[i] = from[i];
    }
  }
}

// Copies n <= 16 bytes where the 16 bytes from the source's start may be
// read and the 16 from the destination's start read and written back: one
// masked move, with no branch on n. The bytes beyond n keep their values.
[[gnu::always_inline]] inline void copy_up_to_16(void* destination,
                                                 const void* source,
                                                 std::size_t n) {
  assert(n <= 16);
#if defined(__SSE2__)
  // Sixteen ones then sixteen zeros: from 16 - n on, n bytes are selected.
  alignas(16) static constexpr std::uint8_t kSelect[32] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0};
  const __m128i select =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSelect + 16 - n));
  auto* const to = static_cast<__m128i*>(destination);
  const __m128i from = _mm_loadu_si128(static_cast<const __m128i*>(source));
  _mm_storeu_si128(to,
                   _mm_or_si128(_mm_and_si128(select, from),
                                _mm_andnot_si128(select, _mm_loadu_si128(to))));
#else
  copy_bytes(destination, source, n);
#endif
}

}  // namespace dictmerge
