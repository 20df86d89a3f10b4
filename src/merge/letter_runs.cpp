/*
 * Packs progress letters into numbers of seven-bit pieces, lowest piece first, until their bytes
 * pass the limit.
 */
#include "merge/letter_runs.h"

#include <cassert>

namespace dictmerge {

bool LetterRuns::add(std::string_view letters) {
  if (!whole_) {
    return false;
  }
  assert(letters.size() <= 256);
  for (const char letter : letters) {
    if (letter == 'D') {
      ++d_run_;
      continue;
    }
    const std::uint64_t code = letter == 'm' ? 1 : letter == 'M' ? 2 : 3;
    assert(letter == kLetters[code]);
    // Three 'D's then 'M' give 3 << 2 | 2 = 14, one byte; 32 'D's then 'm' give 129, stored as
    // 0x81 0x01.
    push(d_run_ << 2 | code);
    d_run_ = 0;
  }
  if (bytes_.size() > limit_) {
    whole_ = false;
    bytes_ = {};
  }
  return whole_;
}

void LetterRuns::push(std::uint64_t value) {
  while (value >= 0x80) {
    bytes_.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  bytes_.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace dictmerge
