#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "files/byte_copy.h"

namespace dictmerge {

// A text of 0 to 255 bytes, taken as unsigned values. Held inline, so reading
// and copying a Word never touches the heap.
class Word {
 public:
  static constexpr std::size_t kMaxLength = 255;

  Word() = default;
  explicit Word(std::string_view text) { assign(text); }

  [[gnu::always_inline]] void assign(std::string_view text) {
    assert(text.size() <= kMaxLength);
    length_ = static_cast<std::uint8_t>(text.size());
    if (std::endian::native == std::endian::little && text.size() < 8) {
      // A short text goes in with one 8-byte store, which the compare's
      // 8-byte load of the same bytes can take straight from the store.
      const std::uint64_t head = load_short(text.data(), text.size());
      std::memcpy(bytes_.data(), &head, 8);
      return;
    }
    copy_bytes(bytes_.data(), text.data(), text.size());
  }
  // assign, where the 16 bytes from `data` on may all be read: a text of at
  // most 16 bytes is moved in one piece, bytes beyond it and all.
  [[gnu::always_inline]] void assign_with_room(const std::uint8_t* data,
                                               std::size_t size) {
    if (size <= 16) {
      length_ = static_cast<std::uint8_t>(size);
      std::memcpy(bytes_.data(), data, 16);
      return;
    }
    assign(data, size);
  }
  [[gnu::always_inline]] void assign(const std::uint8_t* data,
                                     std::size_t size) {
    assign(std::string_view(reinterpret_cast<const char*>(data), size));
  }

  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  const char* data() const { return bytes_.data(); }
  std::string_view view() const { return {bytes_.data(), length_}; }

  Word(const Word& other) { assign(other.view()); }
  Word& operator=(const Word& other) {
    assign(other.view());
    return *this;
  }

  friend bool operator==(const Word& a, const Word& b) {
    return a.view() == b.view();
  }

 private:
  // The n < 8 bytes at p as one little-endian number, zeros above them.
  static std::uint64_t load_short(const char* p, std::size_t n) {
    if (n >= 4) {
      std::uint32_t head;
      std::uint32_t tail;
      std::memcpy(&head, p, 4);
      std::memcpy(&tail, p + n - 4, 4);
      // The halves overlap on the same bytes, so joining them is exact.
      return std::uint64_t{head} | (std::uint64_t{tail} << (8 * (n - 4)));
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      value |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
    return value;
  }

  std::uint8_t length_ = 0;
  std::array<char, kMaxLength> bytes_{};  // bytes beyond length_ are defined
};

// The order of texts: byte by byte as unsigned values over the shorter
// length; when those agree, the shorter text is the smaller. Gives <0, 0,
// >0. Reads the 16 bytes from each start, also beyond a shorter text.
[[gnu::always_inline]] inline int compare_texts(const char* a, std::size_t na,
                                                const char* b, std::size_t nb) {
  const std::size_t n = std::min(na, nb);
#if defined(__SSE2__)
  if (n <= 16) {
    // The first byte of the common length where they differ, found without
    // a branch on the length, and whether a's byte is below b's there, from
    // the same 16 bytes without reading them again.
    using Bytes = std::uint8_t __attribute__((vector_size(16)));
    Bytes x;
    Bytes y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    const auto mask_of = [](auto marks) {
      return static_cast<unsigned>(
          _mm_movemask_epi8(reinterpret_cast<__m128i>(marks)));
    };
    const unsigned differ = ~mask_of(x == y) & ((1u << n) - 1);
    if (differ != 0) {
      const unsigned first = differ & (0u - differ);
      return (mask_of(x <= y) & first) != 0 ? -1 : 1;
    }
    return static_cast<int>(na) - static_cast<int>(nb);
  }
#endif
  // Eight bytes at a time, read as big-endian numbers so that their order is
  // the order of the bytes. The last eight bytes of the common length are
  // read as one number even where they overlap bytes already found equal.
  const auto big_endian_at = [](const char* text, std::size_t i) {
    std::uint64_t x;
    std::memcpy(&x, text + i, 8);
    return __builtin_bswap64(x);
  };
  if (n >= 8) {
    for (std::size_t i = 0;; i += 8) {
      const std::size_t at = std::min(i, n - 8);
      const std::uint64_t x = big_endian_at(a, at);
      const std::uint64_t y = big_endian_at(b, at);
      if (x != y) {
        return x < y ? -1 : 1;
      }
      if (at == n - 8) {
        break;
      }
    }
  } else if (n > 0) {
    // Fewer than eight bytes: the bytes beyond them are shifted out.
    const unsigned shift = static_cast<unsigned>(8 - n) * 8;
    const std::uint64_t x = big_endian_at(a, 0) >> shift;
    const std::uint64_t y = big_endian_at(b, 0) >> shift;
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  return static_cast<int>(na) - static_cast<int>(nb);
}

// The order of Words, as compare_texts orders their texts.
[[gnu::always_inline]] inline int compare(const Word& a, const Word& b) {
  return compare_texts(a.data(), a.size(), b.data(), b.size());
}

}  // namespace dictmerge
