// Runs the built program with --check in a temporary directory: its report
// and exit status, and a directory left as it was to the byte, whatever the
// check finds.

#include "check/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/memory_file_services.h"
#include "support/temp_dir.h"
#include "support/words.h"

namespace dictmerge {
namespace {

using testing_support::numbered_words;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::word_file;
using testing_support::word_file_of;

// Everything a check could change about a directory entry.
struct Entry {
  std::string bytes;
  mode_t mode = 0;
  // A new file renamed over the old one could have the same bytes, but it would have another
  // inode.
  ino_t inode = 0;
  off_t size = 0;
  long mtime_ns = 0;
  // Moves on a change of mode, owner or links too, and cannot be set back by a call as mtime can.
  long ctime_ns = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Maps each name in the directory to its state, so an added, missing or altered entry makes two
// snapshots unequal. The first one has to be taken after all set-up, since creating an entry moves
// the directory's own mtime. Access times are left out: reading a file may update them.
std::map<std::string, Entry> snapshot(const TempDir& dir) {
  std::map<std::string, Entry> out;
  for (const std::string& name : dir.names()) {
    struct stat st {};
    // lstat describes a link itself and not its target, so a link that leads nowhere can be
    // recorded too. EXPECT is used because ASSERT returns without a value, which does not compile
    // in a function that returns one.
    EXPECT_EQ(0, lstat(dir.file(name).c_str(), &st)) << name;
    Entry& entry = out[name];
    entry.mode = st.st_mode;
    entry.inode = st.st_ino;
    entry.size = st.st_size;
    entry.mtime_ns = st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec;
    entry.ctime_ns = st.st_ctim.tv_sec * 1000000000L + st.st_ctim.tv_nsec;
    // Only regular files are read: opening a FIFO for reading normally waits for a writer, and
    // here there is none.
    if (S_ISREG(st.st_mode)) {
      entry.bytes = dir.read(name).value_or("");
    }
  }
  struct stat st {};
  EXPECT_EQ(0, stat(dir.path().c_str(), &st));
  // Only the mtime is kept for the directory; the other fields stay 0. Adding, removing or
  // renaming an entry moves it, so a scratch file made and deleted during the run shows here
  // although its name is gone again.
  out["."].mtime_ns = st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec;
  return out;
}

TEST(CheckCommand, ReportsAndExitStatus) {
  // Findings outrank a missing update: NoUpdate alone gives 6, but with "apple" after "cherry" in
  // the dictionary the status is 1. A missing dictionary gives 3, with its messages on err while
  // the update is still reported on out.
  const struct {
    const char* name;
    std::map<std::string, std::string> files;
    const char* out;
    const char* err;
    int status;
  } cases[] = {
      {"InOrder",
       {{"dictiona", word_file({"apple", "cherry"})},
        {"update", word_file({"banana"})}},
       "dictiona: 2 words, in order\nupdate: 1 word, in order\n",
       "",
       0},
      {"UnsortedUpdate",
       {{"dictiona", word_file({"apple", "cherry"})},
        {"update", word_file({"fig", "banana"})}},
       "dictiona: 2 words, in order\n"
       "update:2: \"banana\" is out of order: it comes after \"fig\"\n"
       "update: 2 words, 1 out of order\n",
       "",
       1},
      {"NoUpdate",
       {{"dictiona", word_file({"apple"})}},
       "dictiona: 1 word, in order\n"
       "update: note: there is no update: nothing to merge\n",
       "",
       6},
      {"NoUpdateAndAnUnsortedDictionary",
       {{"dictiona", word_file({"cherry", "apple"})}},
       "dictiona:2: \"apple\" is out of order: it comes after \"cherry\"\n"
       "dictiona: 2 words, 1 out of order\n"
       "update: note: there is no update: nothing to merge\n",
       "",
       1},
      {"NoDictionary",
       {{"update", word_file({"banana"})}},
       "update: 1 word, in order\n",
       "dictmerge: cannot open \"dictiona\": No such file or directory\n"
       "dictmerge: there is no dictionary: to start one, create an empty "
       "\"dictiona\" (touch dictiona); the first run merges the update into "
       "it\n",
       3},
      {"EmptyDictionary",
       {{"dictiona", ""}, {"update", word_file({"banana"})}},
       "dictiona: 0 words, in order\nupdate: 1 word, in order\n",
       "",
       0},
  };
  for (const auto& c : cases) {
    for (const char* option : {"--check", "-c"}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << option);
      // Made anew for each option, so that the second spelling does not meet what the first run
      // left.
      TempDir dir;
      for (const auto& [name, bytes] : c.files) {
        dir.write(name, bytes);
      }
      const auto run = run_program(dir, {option});
      EXPECT_EQ(c.out, run.out);
      EXPECT_EQ(c.err, run.err);
      EXPECT_EQ(c.status, run.status);
    }
  }
}

TEST(CheckCommand, ExtraArgumentIsBadUsage) {
  TempDir dir;
  // These words are out of order, so a check that ran would print a finding and give status 1.
  // Status 2 and an empty out show that the extra argument stops the program first.
  dir.write("dictiona", word_file({"b", "a"}));
  dir.write("update", word_file({"c"}));
  const auto before = snapshot(dir);
  const auto run = run_program(dir, {"--check", "extra"});
  EXPECT_EQ(2, run.status);
  EXPECT_EQ("", run.out);
  EXPECT_EQ(before, snapshot(dir));
}

// A directory in each state a check may meet, byte for byte and entry for
// entry the same afterwards: with findings, with a file that cannot be read,
// with the dictionary under the scratch name, with entries that are not
// regular files.
TEST(CheckCommand, LeavesTheDirectoryAsItWas) {
  const struct {
    const char* name;
    std::map<std::string, std::string> files;
    std::vector<std::string> fifos;
    std::vector<std::string> directories;
    int status;
  } cases[] = {
      {"Clean",
       {{"dictiona", word_file({"a", "c"})},
        {"update", word_file({"b"})},
        {"qwertyui", word_file({"old"})}},
       {},
       {},
       0},
      {"Findings",
       {{"dictiona", word_file({"c", "a"})},
        {"update", "x\ny\n"},
        {"dictiona.new", "half a file"}},
       {},
       {},
       1},
      {"DictionaryUnderTheScratchName",
       {{"qwertyui", word_file({"a", "c"})}, {"update", word_file({"b"})}},
       {},
       {},
       0},
      {"NoFiles", {}, {}, {}, 3},
      {"NoUpdate", {{"dictiona", word_file({"a"})}}, {}, {}, 6},
      {"UpdateIsAFifo", {{"dictiona", word_file({"a"})}}, {"update"}, {}, 3},
      {"UpdateIsADirectory",
       {{"dictiona", word_file({"a"})}},
       {},
       {"update"},
       3},
      {"DictionaryIsADirectory",
       {{"update", word_file({"a"})}},
       {},
       {"dictiona"},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, bytes] : c.files) {
      dir.write(name, bytes);
    }
    for (const std::string& name : c.fifos) {
      ASSERT_EQ(0, mkfifo(dir.file(name).c_str(), 0644));
    }
    for (const std::string& name : c.directories) {
      ASSERT_EQ(0, mkdir(dir.file(name).c_str(), 0755));
    }
    const auto before = snapshot(dir);
    // With a FIFO as the update, this returns only if the program does not wait for a writer.
    const auto run = run_program(dir, {"--check"});
    EXPECT_EQ(c.status, run.status) << run.out << run.err;
    EXPECT_EQ(before, snapshot(dir));
  }
}

// A FIFO, a directory and a link that leads nowhere are each there, and no
// file to read: the check says so, as the word lists do.
TEST(CheckCommand, SaysWhichNameIsNoRegularFile) {
  const struct {
    const char* name;
    // Returns 0 on success. The lambdas capture nothing, so they convert to a plain function
    // pointer.
    int (*make)(const std::string& path);
  } cases[] = {
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0644); }},
      {"a directory",
       [](const std::string& p) { return mkdir(p.c_str(), 0755); }},
      {"a link that leads nowhere",
       [](const std::string& p) { return symlink("nowhere", p.c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("dictiona", word_file({"a"}));
    // Only update is unusual here, so the one message expected is about it. A link to nowhere must
    // count as present: an absent update would give status 6 and a note on out.
    ASSERT_EQ(0, c.make(dir.file("update")));
    const auto run = run_program(dir, {"--check"});
    EXPECT_EQ(3, run.status);
    EXPECT_EQ("dictmerge: cannot open \"update\": not a regular file\n",
              run.err);
  }
}

// Files of some MiB, which a machine with several cores checks in lanes:
// the report, the reasons and the status of the check in one lane, clean
// and with findings in the middle of the dictionary.
TEST(CheckCommand, LargeFilesAsInOneLane) {
  std::vector<std::string> dictionary =
      numbered_words({.count = 600000, .step = 2, .digits = 7});
  // Puts a second copy of word 300000 right before it, which makes 600001 words with two equal
  // neighbours. insert copes with an argument that refers into the same vector.
  dictionary.insert(dictionary.begin() + 300000, dictionary[300000]);
  std::vector<std::string> update =
      numbered_words({.count = 29000, .first = 1, .step = 40, .digits = 7});
  update.push_back(dictionary.back());
  const struct {
    const char* name;
    std::function<void(std::vector<std::string>&)> spoil;
    std::string after_mark;
  } cases[] = {
      {"clean", [](std::vector<std::string>&) {}, ""},
      {"comma", [](std::vector<std::string>& words) { words[400000] += ","; },
       ""},
      {"out of order",
       [](std::vector<std::string>& words) {
         // Breaks the order in two distant places: word 3 now follows a far larger one, and so
         // does word 450000.
         std::swap(words[2], words[450000]);
       },
       ""},
      {"bytes after the end mark", [](std::vector<std::string>&) {},
       "left over\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, since spoil edits in place and the next row needs the unspoilt list.
    std::vector<std::string> words = dictionary;
    c.spoil(words);
    const std::string dictionary_bytes = word_file_of(words) + c.after_mark;
    const std::string update_bytes = word_file_of(update);
    host::MemoryFileServices memory;
    memory.put("dictiona", dictionary_bytes);
    memory.put("update", update_bytes);
    // The expected result is computed, not written out: check_files runs in this process on the
    // same bytes held in memory, and the program must match its status and both outputs. The exact
    // wording is pinned by ReportsAndExitStatus.
    const CheckResult one = check_files(memory);

    TempDir dir;
    dir.write("dictiona", dictionary_bytes);
    dir.write("update", update_bytes);
    const auto run = run_program(dir, {"--check"});
    EXPECT_EQ(one.status, run.status);
    EXPECT_EQ(one.out, run.out);
    EXPECT_EQ(one.err, run.err);
  }
}

}  // namespace
}  // namespace dictmerge
