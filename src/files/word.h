#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace dictmerge {

// Copies n bytes, for the short texts of words: in overlapping 8- or 4-byte
// moves that touch no byte outside either range, instead of a library call
// or a string instruction whose start-up costs more than a short word.
inline void copy_bytes(void* destination, const void* source, std::size_t n) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  if (n >= 8) {
    std::uint64_t chunk;
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&chunk, from + i, 8);
      std::memcpy(to + i, &chunk, 8);
    }
    std::memcpy(&chunk, from + n - 8, 8);
    std::memcpy(to + n - 8, &chunk, 8);
  } else if (n >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      to[i] = from[i];
    }
  }
}

// A text of 0 to 255 bytes, taken as unsigned values. Held inline, so reading
// and copying a Word never touches the heap.
class Word {
 public:
  static constexpr std::size_t kMaxLength = 255;

  Word() = default;
  explicit Word(std::string_view text) { assign(text); }

  void assign(std::string_view text) {
    assert(text.size() <= kMaxLength);
    length_ = static_cast<std::uint8_t>(text.size());
    copy_bytes(bytes_.data(), text.data(), text.size());
  }
  void assign(const std::uint8_t* data, std::size_t size) {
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
  std::uint8_t length_ = 0;
  std::array<char, kMaxLength> bytes_;
};

// The order of Words: byte by byte as unsigned values over the shorter
// length; when those agree, the shorter Word is the smaller. Gives <0, 0, >0.
inline int compare(const Word& a, const Word& b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  // Eight bytes at a time, read as big-endian numbers so that their order is
  // the order of the bytes.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
  }
  for (; i < n; ++i) {
    const auto x = static_cast<std::uint8_t>(a.data()[i]);
    const auto y = static_cast<std::uint8_t>(b.data()[i]);
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

}  // namespace dictmerge
