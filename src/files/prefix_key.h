#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace dictmerge {

// The first 8 bytes of a text as a big-endian number, zeros past its end,
// where 8 bytes from the text's start may be read. As no word holds a NUL
// byte, a smaller number is a smaller word in Word order; equal numbers
// leave the order to compare_texts.
[[gnu::always_inline]] inline std::uint64_t prefix_key(std::string_view text) {
  std::uint64_t bytes;
  std::memcpy(&bytes, text.data(), 8);
  bytes = __builtin_bswap64(bytes);
  // The bytes kept for each length up to 8, without a branch on it.
  static constexpr std::uint64_t kKept[9] = {0,
                                             0xFF00000000000000,
                                             0xFFFF000000000000,
                                             0xFFFFFF0000000000,
                                             0xFFFFFFFF00000000,
                                             0xFFFFFFFFFF000000,
                                             0xFFFFFFFFFFFF0000,
                                             0xFFFFFFFFFFFFFF00,
                                             0xFFFFFFFFFFFFFFFF};
  return bytes & kKept[std::min<std::size_t>(text.size(), 8)];
}

}  // namespace dictmerge
