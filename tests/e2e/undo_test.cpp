// dictmerge --undo through the built program: a merge undone and merged
// again gives the same files back, and a waiting update is refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"

namespace dictmerge {
namespace {

using testing_support::run_program;
using testing_support::TempDir;
using testing_support::word_file;

TEST(UndoProgram, UndoneMergeMergedAgainIsTheSameDictionary) {
  TempDir dir;
  const std::string older = word_file({"apple", "kiwi"});
  dir.write("dictiona", older);
  dir.write("update", word_file({"banana", "zebra"}));
  ASSERT_EQ(0, run_program(dir, {}).status);
  const std::string newer = *dir.read("dictiona");

  const auto undone = run_program(dir, {"--undo"});
  EXPECT_EQ(0, undone.status);
  EXPECT_EQ("dictiona: back to 2 words; update: 2 words to merge again\n",
            undone.out);
  EXPECT_EQ(older, dir.read("dictiona"));
  EXPECT_EQ(newer, dir.read("qwertyui"));
  EXPECT_EQ(word_file({"banana", "zebra"}), dir.read("update"));

  const auto again = run_program(dir, {"--undo"});
  EXPECT_EQ(3, again.status);
  EXPECT_EQ(
      "dictmerge: cannot undo \"dictiona\": an update is waiting in "
      "\"update\"\ndictmerge: merge it first (dictmerge); nothing was "
      "changed\n",
      again.err);

  ASSERT_EQ(0, run_program(dir, {}).status);
  EXPECT_EQ(newer, dir.read("dictiona"));
  EXPECT_EQ(older, dir.read("qwertyui"));
  const std::vector<std::string> names = {"dictiona", "qwertyui"};
  EXPECT_EQ(names, dir.names());
  EXPECT_EQ(2, run_program(dir, {"--undo", "x"}).status);
}

}  // namespace
}  // namespace dictmerge
