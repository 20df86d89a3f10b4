#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/words.h"

namespace dictmerge::testing_support {

// Rounds of `runs` runs of the built program let go at one moment on
// `inputs`, each started as `start` says. In every round one run merges and
// says nothing on standard error; every other one meets the lock (status 5,
// with its one line) or comes after the merge and finds the update gone
// (status 3, line 60). No word is lost, and the directory holds `names`
// after. Over all rounds, some run must have met the lock.
inline void expect_one_merge_at_once(const MergeInputs& inputs, int runs,
                                     const ProgramStart& start,
                                     const std::vector<std::string>& names) {
  const std::string other_run =
      "dictmerge: cannot lock \".\": another run is working in this directory; "
      "nothing was "
      "changed\n";
  const int rounds = 40 / runs;
  int refused_by_lock = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    TempDir dir;
    dir.write("dictiona", inputs.dictionary);
    dir.write("update", inputs.update);
    const auto done = run_at_once(dir, runs, start);
    int merged = 0;
    bool ran_after_the_merge = false;
    for (int i = 0; i < runs; ++i) {
      const auto& [status, out, err] = done[static_cast<std::size_t>(i)];
      SCOPED_TRACE(testing::Message() << "run " << i << ": " << out << err);
      if (status == 0) {
        ++merged;
        EXPECT_EQ("", err);
      } else if (status == 5) {
        ++refused_by_lock;
        EXPECT_EQ(other_run, err);
        EXPECT_EQ("", out);
      } else {
        ran_after_the_merge = true;
        EXPECT_EQ(3, status);
        EXPECT_NE(std::string::npos, out.find("File not found in line 60"));
      }
    }
    EXPECT_EQ(1, merged);
    // Compared as a whole: a diff of megabytes would not fit in memory.
    const std::string dictionary = dir.read("dictiona").value_or("");
    EXPECT_TRUE(dictionary == inputs.merged)
        << "dictiona holds " << dictionary.size() << " bytes, the merge "
        << inputs.merged.size();
    EXPECT_TRUE(dir.read("qwertyui") == inputs.dictionary);
    // A run after the merge, which finds no update, gives back the previous
    // dictionary it had set aside.
    EXPECT_EQ(names, dir.names())
        << "a run came after the merge: " << ran_after_the_merge;
  }
  // Started together, some runs must have met the lock.
  EXPECT_GT(refused_by_lock, 0);
}

}  // namespace dictmerge::testing_support
