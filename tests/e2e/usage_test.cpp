// Runs the built program with arguments it does not take: the one line on
// standard error names the argument that is wrong, and nothing is merged
// or checked.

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

// Each row pairs an argument list with the exact line expected on standard error. The first
// argument that does not fit is the one named: "-x --check" blames '-x', while "--check a b"
// accepts the option and blames 'a'. The words in parentheses then name the option that takes
// none, or "it" when no option came first.
TEST(Usage, NamesTheWrongArgument) {
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"extra"},
       "dictmerge: unexpected argument 'extra' (it takes none; try "
       "'dictmerge --help')\n"},
      {{"-x"},
       "dictmerge: unexpected argument '-x' (it takes none; try "
       "'dictmerge --help')\n"},
      {{"--check=1"},
       "dictmerge: unexpected argument '--check=1' (it takes none; try "
       "'dictmerge --help')\n"},
      {{""},
       "dictmerge: unexpected argument '' (it takes none; try "
       "'dictmerge --help')\n"},
      {{"-x", "--check"},
       "dictmerge: unexpected argument '-x' (it takes none; try "
       "'dictmerge --help')\n"},
      {{"--check", "extra"},
       "dictmerge: unexpected argument 'extra' (--check takes none; try "
       "'dictmerge --help')\n"},
      {{"-c", "-x"},
       "dictmerge: unexpected argument '-x' (-c takes none; try "
       "'dictmerge --help')\n"},
      {{"-c", "-c"},
       "dictmerge: unexpected argument '-c' (-c takes none; try "
       "'dictmerge --help')\n"},
      {{"--check", "a", "b"},
       "dictmerge: unexpected argument 'a' (--check takes none; try "
       "'dictmerge --help')\n"},
      {{"--help", "--version"},
       "dictmerge: unexpected argument '--version' (--help takes none; try "
       "'dictmerge --help')\n"},
      {{"--version", "-c"},
       "dictmerge: unexpected argument '-c' (--version takes none; try "
       "'dictmerge --help')\n"},
  };
  const std::string dictionary = word_file({"b", "a"});
  const std::string update = word_file({"c"});
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) {
      // The quotes keep an empty argument visible in a failure's trace, as ''.
      shown += " '" + arg + "'";
    }
    SCOPED_TRACE("dictmerge" + shown);
    // A fresh directory for each row, so one row's failure cannot spoil the next.
    TempDir dir;
    dir.write("dictiona", dictionary);
    dir.write("update", update);
    const auto run = run_program(dir, c.args);
    // EXPECT rather than ASSERT lets the remaining checks and rows still run after a mismatch.
    EXPECT_EQ(c.err, run.err);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(2, run.status);
    // The full listing also catches a stray file, such as a "qwertyui" left by a merge. The extra
    // parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<std::string>{"dictiona", "update"}), dir.names());
    EXPECT_EQ(dictionary, dir.read("dictiona"));
    EXPECT_EQ(update, dir.read("update"));
  }
}

}  // namespace
}  // namespace dictmerge
