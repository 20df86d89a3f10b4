#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dictmerge::testing_support {

// Which numbered words to make: `count` words, each `stem` followed by the
// number first + i * step, zero-padded to `digits` digits. They come in
// ascending order.
struct Numbered {
  int count = 0;
  int first = 0;
  int step = 1;
  std::string_view stem = "w";
  int digits = 6;
};

std::vector<std::string> numbered_words(const Numbered& which);

// The words of both lists in ascending byte order, the update's words
// `update_copies` times over: the words a merge of sorted inputs writes.
std::vector<std::string> merged_words(
    const std::vector<std::string>& dictionary,
    const std::vector<std::string>& update, int update_copies = 1);

// The word file that a merge of the two lists writes.
std::string merged_word_file(const std::vector<std::string>& dictionary,
                             const std::vector<std::string>& update,
                             int update_copies = 1);

// The word files of a merge and the file it writes.
struct MergeInputs {
  std::string dictionary;
  std::string update;
  std::string merged;
};

// A dictionary of `dictionary_words` numbered words ten apart and an update
// of `update_words` words that fall between them, a hundred apart; each word
// is nine bytes.
MergeInputs numbered_merge_inputs(int dictionary_words, int update_words);

}  // namespace dictmerge::testing_support
