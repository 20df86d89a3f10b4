// dictmerge --remove as built: the words out of the dictionary and the
// update, the old dictionary kept with its permissions, a run after it that
// does not bring the words back, and the refusals that change nothing.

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

// Runs --remove on small word files and compares exit status, console text, file bytes and the
// names in the directory, so a leftover file fails a test too. The first test is one sequence in a
// single directory: a removal, the same removal with nothing left to take out, then a plain merge,
// each run working on the files of the one before. The second gives each refused command a fresh
// directory. The helper drops the file type from st_mode, so 0100640 becomes 0640.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
  return st.st_mode & 07777;
}

TEST(RemoveCommand, TakesTheWordsOutAndKeepsTheDictionaryOfBefore) {
  TempDir dir;
  const std::string before = word_file({"apple", "fig", "kiwi", "teh"});
  dir.write("dictiona", before);
  // A file created with 0666 under the common umask 022 would have 0644, so 0640 on the new
  // dictionary shows that the bits were carried over.
  ASSERT_EQ(0, ::chmod(dir.file("dictiona").c_str(), 0640));
  dir.write("qwertyui", word_file({"older"}));
  dir.write("update", word_file({"pear", "teh"}));
  // "teh" is in both files and "zzz" in neither, which gives each file one removed and one missing
  // word. The line ends are mixed on purpose of the input: CR LF, then LF.
  dir.write("mistakes.txt", "teh\r\nzzz\n");

  const auto removed = run_program(dir, {"--remove", "mistakes.txt"});
  EXPECT_EQ(0, removed.status) << removed.err;
  EXPECT_EQ("", removed.err);
  EXPECT_EQ(
      "dictiona: 1 word removed (1 listed word was not in it)\n"
      "update: 1 word removed (1 listed word was not in it)\n",
      removed.out);
  EXPECT_EQ(word_file({"apple", "fig", "kiwi"}), dir.read("dictiona"));
  EXPECT_EQ(before, dir.read("qwertyui"));
  EXPECT_EQ(word_file({"pear"}), dir.read("update"));
  EXPECT_EQ(0640u, mode_of(dir.file("dictiona")));
  const std::vector<std::string> names = {"dictiona", "mistakes.txt",
                                          "qwertyui", "update"};
  EXPECT_EQ(names, dir.names());

  // Nothing listed is there any more: nothing is written.
  const auto again = run_program(dir, {"--remove", "mistakes.txt"});
  EXPECT_EQ(0, again.status);
  EXPECT_EQ("dictiona: 0 words removed (2 listed words were not in it)\n",
            again.out);
  // Setting the dictionary aside again would have left the three-word file here and lost "teh"
  // from the backup.
  EXPECT_EQ(before, dir.read("qwertyui"));

  const auto merged = run_program(dir);
  EXPECT_EQ(0, merged.status) << merged.out;
  EXPECT_EQ(word_file({"apple", "fig", "kiwi", "pear"}), dir.read("dictiona"));
}

TEST(RemoveCommand, RefusesAndChangesNothing) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    // 1 for a bad line in the list, 3 for a file that cannot be opened, 2 for a bad command line.
    int status;
    std::string err;
  } cases[] = {
      {"a line that cannot be a word",
       {"--remove", "bad.txt"},
       1,
       "bad.txt:1: a comma ends the word, so the line reads as more than "
       "one: \"a,b\"\n"},
      {"a list that is not there",
       {"--remove", "gone.txt"},
       3,
       "dictmerge: cannot open \"gone.txt\": No such file or directory\n"},
      {"a bad memory size",
       {"--remove", "--memory", "1K", "bad.txt"},
       2,
       "dictmerge: bad size for --memory (a number of bytes, with K, M or G, "
       "at least 1M; try 'dictmerge --help')\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("dictiona", word_file({"a", "fig"}));
    // Both "a" and "fig" are in the dictionary, so splitting the bad line or applying only the
    // good one would show as a lost word.
    dir.write("bad.txt", "a,b\nfig\n");
    const auto result = run_program(dir, c.args);
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ(c.err, result.err);
    EXPECT_EQ("", result.out);
    EXPECT_EQ(word_file({"a", "fig"}), dir.read("dictiona"));
    const std::vector<std::string> names = {"bad.txt", "dictiona"};
    EXPECT_EQ(names, dir.names());
  }
}

}  // namespace
}  // namespace dictmerge
