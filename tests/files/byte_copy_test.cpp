/*
 * Copies each length from 0 to 16 between two arrays at equal offsets, then compares the whole
 * destination, so bytes missed or written outside the range both show.
 */
#include "files/byte_copy.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace dictmerge {
namespace {

TEST(CopyUpTo16, CopiesNBytesAndKeepsTheRest) {
  std::array<std::uint8_t, 40> source{};
  for (std::size_t i = 0; i < source.size(); ++i) {
    // The values run from 0x80 to 0xA7, so none equals the 0xEE filler.
    source[i] = static_cast<std::uint8_t>(0x80 + i);
  }
  // Unaligned starts too, as the bytes come from anywhere in a record.
  for (const std::size_t offset : {0u, 1u, 7u}) {
    for (std::size_t n = 0; n <= 16; ++n) {
      SCOPED_TRACE(testing::Message() << n << " bytes at offset " << offset);
      std::array<std::uint8_t, 40> destination;
      destination.fill(0xEE);
      copy_up_to_16(destination.data() + offset, source.data() + offset, n);
      for (std::size_t i = 0; i < destination.size(); ++i) {
        // Offset 7 with n 16 expects bytes 7 to 22 copied and the rest still 0xEE.
        const bool copied = i >= offset && i < offset + n;
        ASSERT_EQ(copied ? source[i] : 0xEE, destination[i]) << "byte " << i;
      }
    }
  }
}

}  // namespace
}  // namespace dictmerge
