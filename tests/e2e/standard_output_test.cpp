// Runs the built program with standard output on a full device: a command
// whose output is its result says the write error and ends with status 3,
// and a run does with its files what it does with a console that takes its
// text, and says the write error once, at its end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/words.h"

namespace dictmerge {
namespace {

using testing_support::numbered_merge_inputs;
using testing_support::numbered_words;
using testing_support::run_program;
using testing_support::run_program_into;
using testing_support::TempDir;
using testing_support::word_file;
using testing_support::word_file_of;

using Files = std::map<std::string, std::string>;

constexpr char kFullDevice[] = "/dev/full";

const std::string kWriteError =
    std::string("dictmerge: write error: ") + std::strerror(ENOSPC) + "\n";

void put_all(const TempDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) {
    dir.write(name, bytes);
  }
}

Files files_of(const TempDir& dir) {
  Files files;
  for (const std::string& name : dir.names()) {
    files[name] = dir.read(name).value_or("<unreadable>");
  }
  return files;
}

bool have_full_device() {
  return ::access(kFullDevice, W_OK) == 0;
}

const std::string kDictionary = word_file({"apple", "cherry"});
const std::string kUpdate = word_file({"banana"});

TEST(StandardOutput, AResultThatCannotBeWrittenIsAWriteError) {
  if (!have_full_device()) {
    GTEST_SKIP() << kFullDevice << " is not there";
  }
  const Files both = {{"dictiona", kDictionary}, {"update", kUpdate}};
  // Enough words that --list writes them in several pieces.
  const std::string large =
      word_file_of(numbered_words({.count = 20000, .digits = 8}));
  const struct {
    const char* name;
    std::vector<std::string> args;
    Files before;
    std::string err;
    int status;
    Files after;
  } cases[] = {
      {"check that finds nothing", {"--check"}, both, kWriteError, 3, both},
      {"check that finds something",
       {"-c"},
       {{"dictiona", kDictionary}, {"update", word_file({"b", "a"})}},
       kWriteError,
       3,
       {{"dictiona", kDictionary}, {"update", word_file({"b", "a"})}}},
      {"check with nothing to merge",
       {"--check"},
       {{"dictiona", kDictionary}},
       kWriteError,
       3,
       {{"dictiona", kDictionary}}},
      {"list of the dictionary", {"--list"}, both, kWriteError, 3, both},
      {"list of a file", {"--list", "update"}, both, kWriteError, 3, both},
      {"list in several pieces",
       {"--list"},
       {{"dictiona", large}},
       kWriteError,
       3,
       {{"dictiona", large}}},
      // The update is made; only its summary is lost.
      {"make update",
       {"--make-update", "words.txt"},
       {{"dictiona", kDictionary}, {"words.txt", "date\nbanana\napple\n"}},
       kWriteError,
       3,
       {{"dictiona", kDictionary},
        {"update", word_file({"banana", "date"})},
        {"words.txt", "date\nbanana\napple\n"}}},
      // Nothing goes to standard output, so nothing is lost.
      {"make update from a line that cannot be a word",
       {"--make-update", "words.txt"},
       {{"dictiona", kDictionary}, {"words.txt", "a,b\n"}},
       "words.txt:1: a comma ends the word, so the line reads as more than "
       "one: \"a,b\"\n",
       1,
       {{"dictiona", kDictionary}, {"words.txt", "a,b\n"}}},
      {"help", {"--help"}, both, kWriteError, 3, both},
      {"short help", {"-h"}, both, kWriteError, 3, both},
      {"version", {"--version"}, both, kWriteError, 3, both},
      {"bad usage",
       {"extra"},
       both,
       "dictmerge: unexpected argument 'extra' (it takes none; try "
       "'dictmerge --help')\n",
       2,
       both},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    put_all(dir, c.before);
    const auto run = run_program_into(dir, kFullDevice, c.args);
    EXPECT_EQ(c.err, run.err);
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(c.after, files_of(dir));
  }
}

struct RunScenario {
  const char* name;
  Files before;
};

void PrintTo(const RunScenario& s, std::ostream* out) {
  *out << s.name;
}

class RunIntoAFullDevice : public ::testing::TestWithParam<RunScenario> {};

// The same run once with a console that takes its text and once on the
// full device: the same status and files, and the same standard error but
// for the write error as its last line.
TEST_P(RunIntoAFullDevice, DoesWhatItDoesWithAConsole) {
  if (!have_full_device()) {
    GTEST_SKIP() << kFullDevice << " is not there";
  }
  const RunScenario& s = GetParam();
  TempDir shown, lost;
  put_all(shown, s.before);
  put_all(lost, s.before);
  const auto with_console = run_program(shown);
  const auto without = run_program_into(lost, kFullDevice);
  ASSERT_NE("", with_console.out);
  EXPECT_EQ(with_console.status, without.status);
  EXPECT_EQ(with_console.err + kWriteError, without.err);
  EXPECT_EQ(files_of(shown), files_of(lost));
}

std::vector<RunScenario> run_scenarios() {
  // More progress letters than one block of the console's buffer, so that
  // more than one write fails.
  const auto large = numbered_merge_inputs(20000, 2000);
  const auto small = numbered_merge_inputs(30, 3);
  return {
      {"Merge",
       {{"dictiona", large.dictionary},
        {"update", large.update},
        {"qwertyui", word_file({"old"})}}},
      {"FirstRun", {{"dictiona", small.dictionary}, {"update", small.update}}},
      {"IntoAnEmptyDictionary", {{"dictiona", ""}, {"update", small.update}}},
      {"NothingToMerge", {{"dictiona", small.dictionary}}},
      {"NoDictionary", {{"update", small.update}}},
  };
}

INSTANTIATE_TEST_SUITE_P(StandardOutput, RunIntoAFullDevice,
                         ::testing::ValuesIn(run_scenarios()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace dictmerge
