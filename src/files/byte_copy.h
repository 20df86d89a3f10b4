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

#if defined(__SSE2__)
// Sixteen zeros, sixteen ones, sixteen zeros: the 16 bytes from 32 - n on
// select the first n bytes of a move, those from n on its last n.
alignas(16) inline constexpr std::uint8_t kSelectBytes[48] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

// The 16 bytes at `to`, where `select` is set from `from`, elsewhere as
// they were.
[[gnu::always_inline]] inline void move_selected_16(void* to, const void* from,
                                                    __m128i select) {
  auto* const destination = static_cast<__m128i*>(to);
  const __m128i source = _mm_loadu_si128(static_cast<const __m128i*>(from));
  _mm_storeu_si128(
      destination,
      _mm_or_si128(_mm_and_si128(select, source),
                   _mm_andnot_si128(select, _mm_loadu_si128(destination))));
}
#endif

// Copies n <= 16 bytes where the 16 bytes from the source's start may be
// read and the 16 from the destination's start read and written back: one
// masked move, with no branch on n. The bytes beyond n keep their values.
[[gnu::always_inline]] inline void copy_up_to_16(void* destination,
                                                 const void* source,
                                                 std::size_t n) {
  assert(n <= 16);
#if defined(__SSE2__)
  move_selected_16(
      destination, source,
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSelectBytes + 32 - n)));
#else
  copy_bytes(destination, source, n);
#endif
}

// Copies the n <= 16 bytes that end at `source_end` to end at
// `destination_end`, where the 16 bytes before the source's end may be read
// and the 16 before the destination's end read and written back: one
// masked move, with no branch on n. The bytes before the n keep their
// values.
[[gnu::always_inline]] inline void copy_last_up_to_16(
    unsigned char* destination_end, const unsigned char* source_end,
    std::size_t n) {
  assert(n <= 16);
#if defined(__SSE2__)
  move_selected_16(
      destination_end - 16, source_end - 16,
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSelectBytes + n)));
#else
  copy_bytes(destination_end - n, source_end - n, n);
#endif
}

}  // namespace dictmerge
