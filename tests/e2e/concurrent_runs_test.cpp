// Several runs of the built program started at once in one directory: one
// merges, every other one finds the directory taken or the update gone,
// says so and ends non-zero, and no word is lost.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/words.h"

namespace dictmerge {
namespace {

using testing_support::MergeInputs;
using testing_support::numbered_merge_inputs;
using testing_support::ProgramStart;
using testing_support::run_at_once;
using testing_support::TempDir;

constexpr char kOtherRun[] =
    "dictmerge: another run is working in this directory; nothing was "
    "changed\n";

// About 2.4 MB of dictionary and 0.2 MB of update.
const MergeInputs& inputs() {
  static const MergeInputs made = numbered_merge_inputs(240000, 24000);
  return made;
}

class ConcurrentRuns : public testing::TestWithParam<int> {};

TEST_P(ConcurrentRuns, OneMergesAndNoWordIsLost) {
  const int runs = GetParam();
  const int rounds = 40 / runs;
  int refused_by_lock = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    TempDir dir;
    dir.write("dictiona", inputs().dictionary);
    dir.write("update", inputs().update);
    const auto done = run_at_once(dir, runs, ProgramStart{});
    int merged = 0;
    bool ran_after_the_merge = false;
    for (int i = 0; i < runs; ++i) {
      const auto& [status, out, err] = done[static_cast<std::size_t>(i)];
      SCOPED_TRACE(testing::Message() << "run " << i << ": " << out << err);
      if (status == 0) {
        ++merged;
      } else if (status == 5) {
        ++refused_by_lock;
        EXPECT_EQ(kOtherRun, err);
        EXPECT_EQ("", out);
      } else {
        // It ran after the merge: the update was gone, and it said so.
        ran_after_the_merge = true;
        EXPECT_EQ(3, status);
        EXPECT_NE(std::string::npos, out.find("File not found in line 60"));
      }
    }
    EXPECT_EQ(1, merged);
    // Compared as a whole: a diff of megabytes would not fit in memory.
    const std::string dictionary = dir.read("dictiona").value_or("");
    EXPECT_TRUE(dictionary == inputs().merged)
        << "dictiona holds " << dictionary.size() << " bytes, the merge "
        << inputs().merged.size();
    // A run after the merge, which finds no update, gives back the previous
    // dictionary it had set aside.
    EXPECT_EQ((std::vector<std::string>{"dictiona", "qwertyui"}), dir.names())
        << "a run came after the merge: " << ran_after_the_merge;
    EXPECT_TRUE(dir.read("qwertyui") == inputs().dictionary);
  }
  // Started together, some runs must have met the lock.
  EXPECT_GT(refused_by_lock, 0);
}

INSTANTIATE_TEST_SUITE_P(AtOnce, ConcurrentRuns, testing::Values(2, 4));

}  // namespace
}  // namespace dictmerge
