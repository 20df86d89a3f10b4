// The held words of a list: sorted in the run's order, each once, with the
// counts of repeats and of words that are also kept words.

#include "lists/word_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/word.h"

namespace dictmerge {
namespace {

std::vector<std::string> words_of(const WordList& list) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    out.emplace_back(list.word(i));
  }
  return out;
}

// The run's order, byte by byte as unsigned values, shorter first.
bool run_order(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
      });
}

TEST(WordList, SortsInTheRunsOrderAndKeepsEachOnce) {
  const struct {
    const char* name;
    std::vector<std::string> added;
    std::vector<std::string> sorted;
    std::uint64_t repeats;
  } cases[] = {
      {"one", {"a"}, {"a"}, 0},
      {"prefix first",
       {"abc", "ab", "a", "abcd"},
       {"a", "ab", "abc", "abcd"},
       0},
      {"unsigned bytes",
       {"\xff", "z", "\x80x", "A"},
       {"A", "z", "\x80x", "\xff"},
       0},
      {"repeats", {"b", "a", "b", "b", "a"}, {"a", "b"}, 3},
      {"past ten bytes",
       {"abcdefghijkz", "abcdefghijka", "abcdefghij", "abcdefghijk"},
       {"abcdefghij", "abcdefghijk", "abcdefghijka", "abcdefghijkz"},
       0},
      {"long words equal but the last byte",
       {std::string(254, 'q') + "", std::string(253, 'q') + "p",
        std::string(254, 'q')},
       {std::string(253, 'q') + "p", std::string(254, 'q')},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WordList list;
    for (const auto& w : c.added) {
      ASSERT_TRUE(list.add(w));
    }
    const WordList::Counts counts = list.sort_unique();
    EXPECT_EQ(c.sorted, words_of(list));
    EXPECT_EQ(c.repeats, counts.repeats);
    EXPECT_EQ(0u, counts.listed_and_kept);
  }
}

TEST(WordList, KeptWordsStandForTheListedOnesTheyEqual) {
  WordList list;
  for (const char* w : {"fig", "apple", "fig", "kiwi"}) {
    ASSERT_TRUE(list.add(w));
  }
  list.start_kept_words();
  for (const char* w : {"apple", "zucchini", "apple"}) {
    ASSERT_TRUE(list.add(w));
  }
  const WordList::Counts counts = list.sort_unique();
  const std::vector<std::string> expected = {"apple", "fig", "kiwi",
                                             "zucchini"};
  EXPECT_EQ(expected, words_of(list));
  const std::vector<bool> kept = {true, false, false, true};
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(kept[i], list.is_kept(i)) << list.word(i);
  }
  EXPECT_EQ(1u, counts.listed_and_kept);  // apple
  EXPECT_EQ(1u, counts.repeats);          // the second fig
}

// Random words over few and over all byte values, many sharing their first
// bytes, across several blocks, against a sort of the standard library; and
// words that all begin alike, which fill one bucket of most of the words.
TEST(WordList, MatchesAStandardSortOfRandomWords) {
  const struct {
    unsigned alphabet;
    std::string_view start;
  } cases[] = {{3u, ""}, {26u, ""}, {255u, ""}, {26u, "qu"}};
  for (const auto& [alphabet, start] : cases) {
    SCOPED_TRACE(testing::Message()
                 << alphabet << " bytes after \"" << start << "\"");
    std::mt19937 random(alphabet);
    WordList list;
    std::vector<std::string> all;
    for (int i = 0; i < 200000; ++i) {
      const std::size_t size =
          1 + random() % (i % 100 == 0 ? 254 - start.size() : 14);
      std::string w(start);
      for (std::size_t k = 0; k < size; ++k) {
        w.push_back(static_cast<char>(1 + random() % alphabet));
      }
      all.push_back(w);
      ASSERT_TRUE(list.add(w));
    }
    const WordList::Counts counts = list.sort_unique();
    std::sort(all.begin(), all.end(), run_order);
    const auto last = std::unique(all.begin(), all.end());
    const auto distinct = static_cast<std::size_t>(last - all.begin());
    all.erase(last, all.end());
    EXPECT_EQ(all, words_of(list));
    EXPECT_EQ(200000u - distinct, counts.repeats);
  }
}

}  // namespace
}  // namespace dictmerge
