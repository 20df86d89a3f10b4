#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dictmerge::fuzz {

// Stops the fuzzer with a message when `condition` is false, so that the
// input is kept as a crash.
void check(bool condition, std::string_view what);

// The words that reading yields from a file of these bytes.
struct WordList {
  std::vector<std::string> words;
  // True when the end-of-file test answers -1 after the last word; false
  // when it answers 0 but the next read finds no field (only blanks left).
  bool ends_cleanly = true;
};

// Opens the bytes as a file on channel 1 and reads it to its end, testing
// for the end before each read.
WordList read_all_words(const std::string& bytes);

}  // namespace dictmerge::fuzz
