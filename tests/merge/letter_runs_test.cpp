/*
 * Packs letters into a LetterRuns in batches and checks that replay hands back the same string,
 * and that a store past its bound refuses all that follows.
 */
#include "merge/letter_runs.h"

#include <gtest/gtest.h>

#include <string>

namespace dictmerge {
namespace {

std::string replayed(const LetterRuns& runs) {
  std::string letters;
  runs.replay([&](std::string_view piece) {
    EXPECT_LE(piece.size(), 256u);
    letters += piece;
  });
  return letters;
}

// Letters added in batches of at most 256, as a Tally gives them.
void add_all(LetterRuns& runs, const std::string& letters) {
  for (std::size_t i = 0; i < letters.size(); i += 256) {
    runs.add(std::string_view(letters).substr(i, 256));
  }
}

TEST(LetterRuns, GivesBackWhatWasAdded) {
  // The long row crosses batches: 127 D, m and 128 D fill the first 256 exactly, and the run of
  // 16384 D is then spread over 65 calls of add.
  const struct {
    const char* name;
    std::string letters;
  } cases[] = {
      {"none", ""},
      {"one D", "D"},
      {"no D", "mMdmMd"},
      {"runs of D round the piece sizes",
       std::string(127, 'D') + "m" + std::string(128, 'D') + "M" +
           std::string(16384, 'D') + "d" + std::string(300, 'D')},
      {"other letters first and last", "m" + std::string(1000, 'D') + "d"},
      {"M runs", "DDMMMMdDDDDMdMd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LetterRuns runs(1 << 16);
    add_all(runs, c.letters);
    EXPECT_TRUE(runs.whole());
    EXPECT_EQ(c.letters, replayed(runs));
  }
}

TEST(LetterRuns, StopsKeepingPastItsBound) {
  // The refusal lasts: 5 and one more letter would fit in 10, yet the single D is turned down too.
  LetterRuns runs(10);
  EXPECT_TRUE(runs.add("mmmmm"));
  EXPECT_FALSE(runs.add("mmmmmmmm"));  // 13 bytes
  EXPECT_FALSE(runs.whole());
  EXPECT_FALSE(runs.add("D"));
}

}  // namespace
}  // namespace dictmerge
