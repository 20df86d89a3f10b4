// Several runs of the built program started at once in one directory: one
// merges, every other one finds the directory taken or the update gone,
// says so and ends non-zero, and no word is lost.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/words.h"

namespace dictmerge {
namespace {

using testing_support::exit_status_of;
using testing_support::merged_word_file;
using testing_support::numbered_words;
using testing_support::ProgramStart;
using testing_support::start_program;
using testing_support::TempDir;
using testing_support::word_file_of;

constexpr char kOtherRun[] =
    "dictmerge: another run is working in this directory; nothing was "
    "changed\n";

struct Inputs {
  std::string dictionary;
  std::string update;
  std::string merged;
};

// About 2.4 MB of dictionary and 0.2 MB of update.
const Inputs& inputs() {
  static const Inputs made = [] {
    const auto dictionary =
        numbered_words({.count = 240000, .step = 10, .digits = 8});
    const auto update =
        numbered_words({.count = 24000, .first = 5, .step = 100, .digits = 8});
    return Inputs{word_file_of(dictionary), word_file_of(update),
                  merged_word_file(dictionary, update)};
  }();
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
    TempDir capture;
    dir.write("dictiona", inputs().dictionary);
    dir.write("update", inputs().update);
    int gate[2];
    ASSERT_EQ(0, ::pipe(gate));
    std::vector<pid_t> pids;
    for (int i = 0; i < runs; ++i) {
      ProgramStart start;
      start.start_gate = gate[0];
      start.out_path = capture.file("out" + std::to_string(i));
      start.err_path = capture.file("err" + std::to_string(i));
      pids.push_back(start_program(dir.path(), start));
    }
    ::close(gate[0]);
    ::close(gate[1]);  // lets them all go at once
    int merged = 0;
    bool ran_after_the_merge = false;
    for (int i = 0; i < runs; ++i) {
      const int status = exit_status_of(pids[static_cast<std::size_t>(i)]);
      const std::string out =
          capture.read("out" + std::to_string(i)).value_or("");
      const std::string err =
          capture.read("err" + std::to_string(i)).value_or("");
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
