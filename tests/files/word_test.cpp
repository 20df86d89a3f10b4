#include "files/word.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace dictmerge {
namespace {

int sign(int x) {
  return (x > 0) - (x < 0);
}

// The order of the bytes as unsigned values, the shorter text first where
// one is the start of the other.
int expected_order(const std::string& a, const std::string& b) {
  const auto as_unsigned = [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                   as_unsigned)) {
    return -1;
  }
  return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                      as_unsigned)
             ? 1
             : 0;
}

TEST(CompareTexts, OrdersBytesAsUnsignedThenByLength) {
  // Texts of 0 to 24 bytes that differ in one byte at each place, by bytes
  // on either side of 0x80, and texts that are the start of one another;
  // each held in room for the 16 bytes read from its start, with other
  // bytes beyond its end.
  const std::array<std::pair<char, char>, 5> differences{{{'a', 'b'},
                                                          {'\x7f', '\x80'},
                                                          {'\x00', '\xff'},
                                                          {' ', '\''},
                                                          {'y', 'z'}}};
  for (std::size_t size = 0; size <= 24; ++size) {
    const std::string base(size, 'm');
    std::vector<std::string> texts{base, base + "a", base + "\xff"};
    if (size > 0) {
      texts.push_back(base.substr(1));
    }
    for (std::size_t at = 0; at < size; ++at) {
      for (const auto& [low, high] : differences) {
        std::string x = base;
        std::string y = base;
        x[at] = low;
        y[at] = high;
        texts.push_back(x);
        texts.push_back(y);
      }
    }
    for (const std::string& a : texts) {
      for (const std::string& b : texts) {
        const std::string held_a = a + std::string(16, '\x01');
        const std::string held_b = b + std::string(16, '\xfe');
        ASSERT_EQ(expected_order(a, b),
                  sign(compare_texts(held_a.data(), a.size(), held_b.data(),
                                     b.size())))
            << '"' << a << "\" vs \"" << b << '"';
      }
    }
  }
}

}  // namespace
}  // namespace dictmerge
