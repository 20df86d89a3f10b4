// Several runs of the built program started at once in one directory: one
// merges, every other one finds the directory taken or the update gone,
// says so and ends non-zero, and no word is lost.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/runs_at_once.h"
#include "support/temp_dir.h"
#include "support/words.h"

namespace dictmerge {
namespace {

using testing_support::expect_one_merge_at_once;
using testing_support::MergeInputs;
using testing_support::numbered_merge_inputs;
using testing_support::ProgramStart;

// About 2.4 MB of dictionary and 0.2 MB of update.
const MergeInputs& inputs() {
  static const MergeInputs made = numbered_merge_inputs(240000, 24000);
  return made;
}

class ConcurrentRuns : public testing::TestWithParam<int> {};

TEST_P(ConcurrentRuns, OneMergesAndNoWordIsLost) {
  expect_one_merge_at_once(inputs(), GetParam(), ProgramStart{},
                           {"dictiona", "qwertyui"});
}

INSTANTIATE_TEST_SUITE_P(AtOnce, ConcurrentRuns, testing::Values(2, 4));

}  // namespace
}  // namespace dictmerge
