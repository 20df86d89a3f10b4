// dictmerge --make-update and --list as built: a large random list against
// a sort of its own, kills at random moments, the round trip of a
// dictionary through --list, the lock of another run, and file arguments.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"

namespace dictmerge {
namespace {

using testing_support::exit_status_of;
using testing_support::pad_to_record;
using testing_support::run_program;
using testing_support::start_program;
using testing_support::TempDir;
using testing_support::word_file;
using testing_support::word_file_of;

// Distinct random words of 1 to 12 bytes: letters mostly, now and then a
// byte from 0x80 on, a blank inside or an apostrophe.
std::vector<std::string> random_words(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t size = 1 + random() % 12;
    std::string w;
    for (std::size_t k = 0; k < size; ++k) {
      const unsigned pick = random() % 64;
      if (pick == 0) {
        w.push_back(static_cast<char>(0x80 + random() % 128));
      } else if (pick == 1 && k > 0 && k + 1 < size) {
        w.push_back(random() % 2 == 0 ? ' ' : '\'');
      } else {
        w.push_back(static_cast<char>('a' + random() % 26));
      }
    }
    out.push_back(w);
  }
  return out;
}

bool run_order(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
      });
}

std::vector<std::string> sorted_unique(std::vector<std::string> words) {
  std::sort(words.begin(), words.end(), run_order);
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

std::string lf_lines(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    out += w + "\n";
  }
  return out;
}

// 2^20 random words, some of them repeated and some in the dictionary; the
// update is their set, without the dictionary's, in the run's order. Where
// the system has `sort`, its `LC_ALL=C sort -u` of the list agrees.
TEST(MakeUpdateProgram, SortsALargeRandomListAndDropsTheDictionarysWords) {
  TempDir dir;
  std::vector<std::string> list = random_words(std::size_t{1} << 20, 7);
  const std::vector<std::string> dictionary =
      sorted_unique(random_words(200000, 8));
  // A share of the list is in the dictionary.
  for (std::size_t i = 0; i < list.size(); i += 16) {
    list[i] = dictionary[i % dictionary.size()];
  }
  dir.write("dictiona", word_file_of(dictionary));
  dir.write("list.txt", lf_lines(list));
  const auto run = run_program(dir, {"--make-update", "list.txt"});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);

  const std::vector<std::string> unique = sorted_unique(list);
  std::vector<std::string> expected;
  std::set_difference(unique.begin(), unique.end(), dictionary.begin(),
                      dictionary.end(), std::back_inserter(expected),
                      run_order);
  EXPECT_EQ(word_file_of(expected), dir.read("update"));
  EXPECT_EQ(std::to_string(unique.size() - expected.size()), [&] {
    // "(N already in the dictionary, ...", without commas.
    std::string n = run.out.substr(run.out.find('(') + 1);
    n = n.substr(0, n.find(' '));
    n.erase(std::remove(n.begin(), n.end(), ','), n.end());
    return n;
  }());

  if (std::system("command -v sort >/dev/null 2>&1") == 0) {
    const std::string command =
        "cd '" + dir.path() + "' && LC_ALL=C sort -u list.txt > sorted.txt";
    ASSERT_EQ(0, std::system(command.c_str()));
    EXPECT_EQ(lf_lines(unique), dir.read("sorted.txt"));
  }
  const auto check = run_program(dir, {"--check"});
  EXPECT_EQ(0, check.status) << check.out << check.err;
}

// A kill at random moments of a make-update that replaces an update: after
// it, "update" is the old one or the new one, whole, and the next
// make-update completes.
TEST(MakeUpdateProgram, KilledAtRandomMomentsLeavesAWholeUpdate) {
  const std::vector<std::string> list = random_words(std::size_t{1} << 19, 9);
  const std::vector<std::string> old_words =
      sorted_unique(random_words(1000, 10));
  std::vector<std::string> all = old_words;
  all.insert(all.end(), list.begin(), list.end());
  const std::string old_update = word_file_of(old_words);
  const std::string new_update = word_file_of(sorted_unique(all));
  const std::string list_text = lf_lines(list);

  // How long a whole make-update takes here, to spread the kills over it.
  long whole_us = 0;
  {
    TempDir dir;
    dir.write("dictiona", word_file(""));
    dir.write("update", old_update);
    dir.write("list.txt", list_text);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, run_program(dir, {"--make-update", "list.txt"}).status);
    whole_us =
        static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count());
    ASSERT_EQ(new_update, dir.read("update"));
  }
  std::mt19937 random(11);
  int killed_halfway = 0;
  for (int round = 0; round < 12; ++round) {
    const long delay_us =
        static_cast<long>(random() % static_cast<unsigned>(whole_us + 1));
    SCOPED_TRACE(testing::Message()
                 << "round " << round << ", kill after " << delay_us << " us");
    TempDir dir;
    dir.write("dictiona", word_file(""));
    dir.write("update", old_update);
    dir.write("list.txt", list_text);
    const pid_t pid =
        start_program(dir.path(), {.args = {"--make-update", "list.txt"}});
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(pid, SIGKILL);
    const int status = exit_status_of(pid);
    const auto update = dir.read("update");
    ASSERT_TRUE(update.has_value());
    EXPECT_TRUE(*update == old_update || *update == new_update);
    if (status == -1 && *update == old_update) {
      ++killed_halfway;
    }
    const auto again = run_program(dir, {"--make-update", "list.txt"});
    EXPECT_EQ(0, again.status) << again.err;
    EXPECT_EQ(new_update, dir.read("update"));
    const auto names = dir.names();
    EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), "update.new"));
  }
  // Not every kill came after the end.
  EXPECT_LT(0, killed_halfway);
}

// The words of a dictionary through --list and back through --make-update:
// the same words, but for the empty one that a missing end mark makes.
TEST(ListProgram, RoundTripsADictionaryThroughMakeUpdate) {
  const std::vector<std::string> words = sorted_unique(random_words(30000, 12));
  TempDir from;
  // No end mark: the NULs of the last record read as one more, empty word.
  from.write("dictiona", pad_to_record(testing_support::crlf_lines(words)));
  const auto listed = run_program(from, {"--list"});
  ASSERT_EQ(0, listed.status) << listed.err;
  EXPECT_EQ(lf_lines(words) + "\n", listed.out);

  TempDir to;
  to.write("dictiona", word_file(""));
  to.write("words.txt", listed.out);
  const auto made = run_program(to, {"--make-update", "words.txt"});
  ASSERT_EQ(0, made.status) << made.err;
  EXPECT_EQ(word_file_of(words), to.read("update"));
  const auto again = run_program(to, {"--list", "update"});
  EXPECT_EQ(lf_lines(words), again.out);
}

TEST(ListProgram, NamesTheFileAndItsStatus) {
  TempDir dir;
  TempDir other;
  other.write("words.backup", word_file({"b", "c"}));
  dir.write("dictiona", word_file({"a"}));
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"the dictionary", {"--list"}, 0, "a\n", ""},
      {"a file elsewhere, a long name",
       {"--list", other.file("words.backup")},
       0,
       "b\nc\n",
       ""},
      {"no such file",
       {"--list", "gone"},
       3,
       "",
       "dictmerge: cannot open \"gone\": No such file or directory\n"},
      {"no such directory",
       {"--list", other.file("no/words")},
       3,
       "",
       "dictmerge: cannot open \"" + other.file("no") +
           "\": No such file or directory\n"},
      {"a directory",
       {"--list", other.path()},
       3,
       "",
       "dictmerge: cannot open \"" + other.path() + "\": not a regular file\n"},
      {"two files",
       {"--list", "a", "b"},
       2,
       "",
       "dictmerge: unexpected argument 'b' (--list takes one file at most; "
       "try 'dictmerge --help')\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_program(dir, c.args);
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(c.out, run.out);
    EXPECT_EQ(c.err, run.err);
  }
}

TEST(MakeUpdateProgram, ReadsFilesAndStandardInput) {
  TempDir dir;
  dir.write("dictiona", word_file({"apple"}));
  dir.write("one.txt", "pear\r\napple\n");
  dir.write("two.txt", "fig\npear\n");
  const auto run = run_program(dir, {"--make-update", "one.txt", "two.txt"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(
      "update: 2 new words (1 already in the dictionary, 1 repeated in the "
      "list)\n",
      run.out);
  EXPECT_EQ(word_file({"fig", "pear"}), dir.read("update"));
  struct stat st {};
  ASSERT_EQ(0, ::stat(dir.file("update").c_str(), &st));
  struct stat dictionary {};
  ASSERT_EQ(0, ::stat(dir.file("dictiona").c_str(), &dictionary));
  EXPECT_EQ(dictionary.st_mode & 07777, st.st_mode & 07777);

  // Standard input is /dev/null here: an empty list keeps the update.
  for (const auto& args : {std::vector<std::string>{"--make-update"},
                           std::vector<std::string>{"--make-update", "-"}}) {
    const auto empty = run_program(dir, args);
    EXPECT_EQ(0, empty.status);
    EXPECT_EQ(
        "update: 0 new words and 2 kept (0 already in the dictionary, 0 "
        "already in the update, 0 repeated in the list)\n",
        empty.out);
    EXPECT_EQ(word_file({"fig", "pear"}), dir.read("update"));
  }
  const auto missing = run_program(dir, {"--make-update", "gone.txt"});
  EXPECT_EQ(3, missing.status);
  EXPECT_EQ("dictmerge: cannot open \"gone.txt\": No such file or directory\n",
            missing.err);
}

TEST(MakeUpdateProgram, LeavesTheDirectoryToARunThatHoldsIt) {
  TempDir dir;
  dir.write("dictiona", word_file({"apple"}));
  dir.write("update", word_file({"fig"}));
  dir.write("list.txt", "pear\n");
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_LE(0, fd);
  ASSERT_EQ(0, ::flock(fd, LOCK_EX));
  const auto run = run_program(dir, {"--make-update", "list.txt"});
  ::close(fd);
  EXPECT_EQ(5, run.status);
  EXPECT_EQ("", run.out);
  EXPECT_EQ(
      "dictmerge: cannot lock \".\": another run is working in this directory; "
      "nothing was "
      "changed\n",
      run.err);
  EXPECT_EQ(word_file({"fig"}), dir.read("update"));
  const std::vector<std::string> names = {"dictiona", "list.txt", "update"};
  EXPECT_EQ(names, dir.names());
}

// In every state that a stopped run leaves, --check, --list and
// --make-update read the dictionary from the file that the next run merges
// from.
TEST(AllCommands, AgreeWhereTheDictionaryIs) {
  const std::string dictionary = word_file({"ant", "cow"});
  const std::string old_scratch = word_file({"old"});
  const std::string update = word_file({"bee"});
  const struct {
    const char* name;
    const char* dictiona;  // "D" the dictionary, "O" the old scratch file
    const char* qwertyui;  // "=" a second name of "dictiona"
    const char* set_aside;
    const char* source;  // the name the check notes it is merged from
  } cases[] = {
      {"between two runs", "D", "O", "", ""},
      {"stopped after the set-aside", "D", "", "O", ""},
      {"stopped after the rename", "", "D", "O", "qwertyui"},
      {"stopped after the rename, first run", "", "D", "", "qwertyui"},
      {"only the set-aside file", "", "", "D", "qwertyui.old"},
      {"the rename cut short", "D", "=", "O", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto lay = [&](const char* name, const char* what) {
      if (std::string(what) == "D") {
        dir.write(name, dictionary);
      } else if (std::string(what) == "O") {
        dir.write(name, old_scratch);
      } else if (std::string(what) == "=") {
        ASSERT_EQ(0,
                  ::link(dir.file("dictiona").c_str(), dir.file(name).c_str()));
      }
    };
    lay("dictiona", c.dictiona);
    lay("qwertyui", c.qwertyui);
    lay("qwertyui.old", c.set_aside);
    dir.write("update", update);
    const std::string note =
        *c.source == '\0'
            ? ""
            : std::string(c.source) +
                  ": note: there is no dictiona: the next run merges the "
                  "dictionary from " +
                  c.source + "\n";
    const auto check = run_program(dir, {"--check"});
    EXPECT_EQ(0, check.status) << check.err;
    EXPECT_EQ(note +
                  (*c.source == '\0' ? std::string("dictiona")
                                     : std::string(c.source)) +
                  ": 2 words, in order\nupdate: 1 word, in order\n",
              check.out);
    const auto list = run_program(dir, {"--list"});
    EXPECT_EQ(0, list.status) << list.err;
    EXPECT_EQ("ant\ncow\n", list.out);
    // --make-update drops the words that the dictionary holds.
    TempDir lists;
    lists.write("words", "cow\ndog\n");
    const auto made = run_program(dir, {"--make-update", lists.file("words")});
    EXPECT_EQ(0, made.status) << made.err;
    EXPECT_EQ(word_file({"bee", "dog"}), dir.read("update"));
    const auto merged = run_program(dir, {});
    EXPECT_EQ(0, merged.status) << merged.out << merged.err;
    EXPECT_EQ(word_file({"ant", "bee", "cow", "dog"}), dir.read("dictiona"));
  }
}

}  // namespace
}  // namespace dictmerge
