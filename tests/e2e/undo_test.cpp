// dictmerge --undo through the built program: a merge undone and merged
// again gives the same files back, and a waiting update is refused; where
// the file system can neither exchange two names nor rename without
// replacing, the undo swaps through its own name, and a run finishes what
// a stop between its link and unlink left.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"

namespace dictmerge {
namespace {

using testing_support::ProgramStart;
using testing_support::run_program;
using testing_support::run_program_with;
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

TEST(UndoProgram, WithoutExchangeOrNoReplaceSwapsThroughItsOwnName) {
  TempDir dir;
  const std::string older = word_file({"apple", "kiwi"});
  const std::string newer = word_file({"apple", "fig", "kiwi"});
  dir.write("dictiona", newer);
  dir.write("qwertyui", older);
  ProgramStart start;
  start.args = {"--undo"};
  start.environment = {
      {"LD_PRELOAD", DICTMERGE_FAIL_SHIM},
      {"NOREPLACE_ERRNO", std::to_string(EINVAL)},
      {"EXCHANGE_ERRNO", std::to_string(EINVAL)},
      {"ASAN_OPTIONS", "verify_asan_link_order=0"},
  };
  const auto undone = run_program_with(dir.path(), start);
  EXPECT_EQ(0, undone.status) << undone.err;
  EXPECT_EQ("", undone.err);
  EXPECT_EQ(older, dir.read("dictiona"));
  EXPECT_EQ(newer, dir.read("qwertyui"));
  EXPECT_EQ(word_file({"fig"}), dir.read("update"));
  const std::vector<std::string> names = {"dictiona", "qwertyui", "update"};
  EXPECT_EQ(names, dir.names());
}

// A stop between the link and the unlink of "dictiona" -> "qwertyui.new"
// leaves that name a second name of the dictionary: a run removes it and
// merges, where under "qwertyui.old" it is in the way.
TEST(UndoProgram, RunRemovesTheSecondNameAStoppedUndoLeft) {
  TempDir dir;
  dir.write("dictiona", word_file({"apple", "fig", "kiwi"}));
  dir.write("qwertyui", word_file({"apple", "kiwi"}));
  dir.write("update", word_file({"fig"}));
  ASSERT_EQ(0, ::link(dir.file("dictiona").c_str(),
                      dir.file("qwertyui.new").c_str()));
  const auto run = run_program(dir, {});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(word_file({"apple", "fig", "fig", "kiwi"}), dir.read("dictiona"));
  EXPECT_EQ(word_file({"apple", "fig", "kiwi"}), dir.read("qwertyui"));
  const std::vector<std::string> names = {"dictiona", "qwertyui"};
  EXPECT_EQ(names, dir.names());
}

}  // namespace
}  // namespace dictmerge
