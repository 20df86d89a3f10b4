// The options before a command: -C DIR works in another directory as if
// the program were started there, and -q keeps a command to its result.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"

namespace dictmerge {
namespace {

using testing_support::run_program;
using testing_support::TempDir;
using testing_support::word_file;

// Checks options given before a command by running the program in fresh temporary directories and
// comparing exit status, console text and, in two of the tests, the files left behind. The first
// two tests are tables whose loops build a new directory for each row, so no row sees what another
// left. The three word files belong together: kMerged is kDictionary with the word of kUpdate in
// its place, so the same constants serve a merge and, read backwards, the undo.
const std::string kDictionary = word_file({"ant", "cow"});
const std::string kUpdate = word_file({"bee"});
const std::string kMerged = word_file({"ant", "bee", "cow"});
// Console text of a merge that starts without a "qwertyui", hence the first line. 'D' stands for
// "ant" and 'm' for "bee"; "cow" is copied without a letter because the update has run out by
// then.
const std::string kRunConsole =
    " 53            20 \nDmfinishing ...the dictionary now consists of 3 "
    "words\n\n";

// A directory "work" in `top` with a dictionary and an update.
void lay_out_work(const TempDir& top) {
  // The directory must exist before the two writes into it. A failed ASSERT here leaves only this
  // helper, so the calling test still goes on.
  ASSERT_EQ(0, ::mkdir(top.file("work").c_str(), 0700));
  top.write("work/dictiona", kDictionary);
  top.write("work/update", kUpdate);
}

TEST(Options, DirectoryIsWhereEverythingHappens) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    bool merged;  // "work" holds the merged dictionary afterwards
  } cases[] = {
      {"-C DIR, relative", {"-C", "work"}, 0, kRunConsole, "", true},
      {"--directory DIR", {"--directory", "work"}, 0, kRunConsole, "", true},
      {"--directory=DIR", {"--directory=work"}, 0, kRunConsole, "", true},
      {"a list file is found from there",
       {"-C", "work", "--make-update", "list.txt"},
       0,
       "update: 1 new word and 1 kept (0 already in the dictionary, 0 "
       "already in the update, 0 repeated in the list)\n",
       "",
       false},
      {"after --, a file that looks like an option; --memory=SIZE",
       {"-C", "work", "--make-update", "--memory=1M", "--", "-list.txt"},
       0,
       "update: 1 new word and 1 kept (0 already in the dictionary, 0 "
       "already in the update, 0 repeated in the list)\n",
       "",
       false},
      {"-C before --check",
       {"-C", "work", "--check"},
       0,
       "dictiona: 2 words, in order\nupdate: 1 word, in order\n",
       "",
       false},
      {"a missing directory",
       {"-C", "gone"},
       3,
       "",
       "dictmerge: cannot open \"gone\": No such file or directory\n",
       false},
      {"not a directory",
       {"-C", "work/dictiona", "--check"},
       3,
       "",
       "dictmerge: cannot open \"work/dictiona\": Not a directory\n",
       false},
      {"no directory given",
       {"-C"},
       2,
       "",
       "dictmerge: option '-C' takes a directory (try 'dictmerge --help')\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir top;
    lay_out_work(top);
    // Both lists hold the same word, so the two --make-update rows expect the same summary: "dog"
    // is new and "bee" is kept.
    top.write("work/list.txt", "dog\n");
    top.write("work/-list.txt", "dog\n");
    // The program starts in `top`, which has no dictionary of its own, so a merged result can only
    // come from the change of directory.
    const auto run = run_program(top, c.args);
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(c.out, run.out);
    EXPECT_EQ(c.err, run.err);
    // The --make-update rows also expect kDictionary, as that command changes the update and not
    // the dictionary.
    EXPECT_EQ(c.merged ? kMerged : kDictionary,
              top.read("work/dictiona").value_or("<missing>"));
    // Nothing of a run lands in the directory it was started in.
    EXPECT_FALSE(top.read("qwertyui").has_value());
    EXPECT_FALSE(top.read("dictiona").has_value());
  }
}

TEST(Options, QuietKeepsEachCommandToItsResult) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    // False leaves "update" out, which is what makes the plain run fail with status 3.
    bool with_update;
    int status;
    std::string out;
  } cases[] = {
      {"a run that completes", {"-q"}, true, 0, ""},
      {"--quiet", {"--quiet"}, true, 0, ""},
      // The report that ends a run stays; the line of line 20 passed over
      // does not show.
      {"a run that fails", {"-q"}, false, 3, "\nFile not found in line 60\n\n"},
      {"--check: its findings only",
       {"-q", "--check"},
       true,
       1,
       "update:2: \"bee\" is out of order: it comes after \"zebra\"\n"},
      {"--make-update: no summary",
       {"-q", "--make-update", "list.txt"},
       true,
       0,
       ""},
      {"--remove: no summary", {"-q", "--remove", "list.txt"}, true, 0, ""},
      {"--list: the words are the result",
       {"-q", "--list"},
       true,
       0,
       "ant\ncow\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("dictiona", kDictionary);
    if (c.with_update) {
      dir.write("update",
                c.status == 1 ? word_file({"zebra", "bee"}) : kUpdate);
    }
    // "dog" is in neither file, so --remove finds nothing to take out and must be silent about
    // that too.
    dir.write("list.txt", "dog\n");
    const auto run = run_program(dir, c.args);
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(c.out, run.out);
  }
}

// An undo done quietly says nothing, and does all it does aloud.
TEST(Options, QuietUndo) {
  // The state a merge leaves: no "update" is written, so the one expected at the end has to be
  // worked out from the difference between the two files, which is "bee".
  TempDir dir;
  dir.write("dictiona", kMerged);
  dir.write("qwertyui", kDictionary);
  const auto run = run_program(dir, {"--quiet", "--undo"});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.out);
  EXPECT_EQ(kDictionary, dir.read("dictiona"));
  EXPECT_EQ(kMerged, dir.read("qwertyui"));
  EXPECT_EQ(kUpdate, dir.read("update"));
}

}  // namespace
}  // namespace dictmerge
