/*
 * Builds sorted word lists and the expected result of merging them, computed independently by
 * appending and sorting. Numbered lists feed the merge helpers, and word_file_of turns each list
 * into file bytes at the end.
 */
#include "support/words.h"

#include <algorithm>

#include "support/bytes.h"

namespace dictmerge::testing_support {

std::vector<std::string> numbered_words(const Numbered& which) {
  std::vector<std::string> words;
  // A negative count would become a huge size here, so it is clamped to zero and yields an empty
  // list.
  words.reserve(static_cast<std::size_t>(std::max(which.count, 0)));
  for (int i = 0; i < which.count; ++i) {
    const std::string number = std::to_string(which.first + i * which.step);
    std::string word(which.stem);
    // The check keeps the unsigned subtraction from wrapping; a number longer than `digits` stays
    // whole.
    if (number.size() < static_cast<std::size_t>(which.digits)) {
      word.append(static_cast<std::size_t>(which.digits) - number.size(), '0');
    }
    word += number;
    words.push_back(std::move(word));
  }
  return words;
}

// Duplicates are kept, and neither input need be sorted. With `update_copies` zero, only the
// dictionary's words remain.
std::vector<std::string> merged_words(
    const std::vector<std::string>& dictionary,
    const std::vector<std::string>& update, int update_copies) {
  std::vector<std::string> all = dictionary;
  for (int i = 0; i < update_copies; ++i) {
    all.insert(all.end(), update.begin(), update.end());
  }
  // std::string orders its bytes as unsigned, as Words are ordered.
  std::stable_sort(all.begin(), all.end());
  return all;
}

std::string merged_word_file(const std::vector<std::string>& dictionary,
                             const std::vector<std::string>& update,
                             int update_copies) {
  return word_file_of(merged_words(dictionary, update, update_copies));
}

MergeInputs numbered_merge_inputs(int dictionary_words, int update_words) {
  const auto dictionary =
      numbered_words({.count = dictionary_words, .step = 10, .digits = 8});
  // Update numbers 5, 105, 205 never equal the dictionary's 0, 10, 20: w00000105 sorts between
  // w00000100 and w00000110.
  const auto update = numbered_words(
      {.count = update_words, .first = 5, .step = 100, .digits = 8});
  return MergeInputs{word_file_of(dictionary), word_file_of(update),
                     merged_word_file(dictionary, update)};
}

}  // namespace dictmerge::testing_support
