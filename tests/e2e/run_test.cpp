// Runs the built program in a temporary directory and compares its console
// output, exit status and files byte for byte.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/words.h"

namespace dictmerge {
namespace {

using testing_support::crlf_lines;
using testing_support::numbered_words;
using testing_support::pad_to_record;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::word_file;
using testing_support::word_file_of;

using Files = std::map<std::string, std::string>;

// Runs the built program on prepared directories and checks what it prints, how it exits and which
// files remain. A table of scenarios covers small inputs, where a row lists the whole directory
// before and after; separate tests build larger inputs and work out the expected merge themselves,
// as a multiset or with a plain loop. Successful table rows and random rounds also pass their
// result to --check, which must come last because it may add an empty update. The remaining tests
// cover closed standard descriptors and the command line.
const std::string kOldScratch = word_file({"old"});

// There is no line break in front because the text continues the row of letters, as in
// "DmDmfinishing ...". The count is of words written, so a word present in both inputs counts
// twice.
std::string closing(int count) {
  return "finishing ...the dictionary now consists of " +
         std::to_string(count) + " words\n\n";
}

struct Scenario {
  const char* name;
  // A map keeps its names sorted, and the test relies on that when it compares them with the
  // directory's list.
  Files before;
  std::string out;
  int status;
  Files after;  // the whole directory afterwards
  // Standard error: for a run that reports, which file and why.
  std::string err{};
};

// GoogleTest finds this function by its name and argument type; without it, a failure would print
// the raw bytes of the struct.
void PrintTo(const Scenario& s, std::ostream* out) {
  *out << s.name;
}

// The new dictionary that a run wrote from inputs in order passes the check
// (with an empty update beside it once the update is gone).
void expect_check_finds_nothing(const TempDir& dir) {
  if (!dir.read("update")) {
    dir.write("update", word_file({}));
  }
  const auto check = run_program(dir, {"--check"});
  EXPECT_EQ(0, check.status) << check.out << check.err;
}

class Run : public ::testing::TestWithParam<Scenario> {};

// Plays one row: write the files of `before`, run without arguments, then compare output, errors,
// status and files. The checks are EXPECTs, so one failing row reports its differences together.
TEST_P(Run, ConsoleStatusAndFiles) {
  const Scenario& s = GetParam();
  TempDir dir;
  for (const auto& [name, bytes] : s.before) {
    dir.write(name, bytes);
  }
  const auto run = run_program(dir);
  EXPECT_EQ(s.out, run.out);
  EXPECT_EQ(s.err, run.err);
  EXPECT_EQ(s.status, run.status);
  std::vector<std::string> expected_names;
  for (const auto& [name, bytes] : s.after) {
    expected_names.push_back(name);
    SCOPED_TRACE(name);
    // "<missing>" stands in for a file that is not there, so its absence fails as a readable
    // difference.
    EXPECT_EQ(bytes, dir.read(name).value_or("<missing>"));
  }
  // The contents check looks only at expected names; this one catches files that should be gone,
  // such as a used update or a leftover "dictiona.new".
  EXPECT_EQ(expected_names, dir.names());
  if (s.status == 0) {
    // Has to follow the comparison of names, since it may write an "update" into the directory.
    expect_check_finds_nothing(dir);
  }
}

const std::string kFruit = word_file({"apple", "cherry", "grape"});
const std::string kAnt = word_file({"ant", "bee"});
const std::string kEmpty = word_file({});

// In the rows that fail, `after` repeats `before`: a failed run must put back whatever it had
// moved. The row with blanks at the end of the dictionary shows this best. Its error names
// "qwertyui", so the dictionary was being read under that name when the run stopped, yet
// afterwards it must be "dictiona" again and the old scratch file must be back in its place.
std::vector<Scenario> scenarios() {
  // The letters of the first row trace the merge: 'D' for "apple", 'm' for "banana", 'D' for
  // "cherry", 'm' for "fig". The update is then used up and "grape" is copied without a letter, so
  // four letters go with five words. In the third row the equal words give a single 'D' for the
  // dictionary's "cat", and the update's "cat" follows as the uncounted rest, which still makes
  // two words.
  std::vector<Scenario> all = {
      {"DictionaryEndsLast",
       {{"dictiona", kFruit},
        {"update", word_file({"banana", "fig"})},
        {"qwertyui", kOldScratch}},
       "DmDm" + closing(5),
       0,
       {{"dictiona", word_file({"apple", "banana", "cherry", "fig", "grape"})},
        {"qwertyui", kFruit}}},
      {"UpdateWordsFirst",
       {{"dictiona", word_file({"banana", "fig"})},
        {"update", word_file({"apple", "cherry"})},
        {"qwertyui", kOldScratch}},
       "Md" + closing(4),
       0,
       {{"dictiona", word_file({"apple", "banana", "cherry", "fig"})},
        {"qwertyui", word_file({"banana", "fig"})}}},
      {"SameWordInBoth",
       {{"dictiona", word_file({"cat"})},
        {"update", word_file({"cat"})},
        {"qwertyui", kOldScratch}},
       "D" + closing(2),
       0,
       {{"dictiona", word_file({"cat", "cat"})},
        {"qwertyui", word_file({"cat"})}}},
      {"FirstRunWithoutScratch",
       {{"dictiona", kFruit}, {"update", word_file({"banana", "fig"})}},
       " 53            20 \nDmDm" + closing(5),
       0,
       {{"dictiona", word_file({"apple", "banana", "cherry", "fig", "grape"})},
        {"qwertyui", kFruit}}},
      {"EmptyDictionary",
       {{"dictiona", kEmpty}, {"update", kAnt}, {"qwertyui", kOldScratch}},
       closing(2),
       0,
       {{"dictiona", kAnt}, {"qwertyui", kEmpty}}},
      {"EmptyUpdate",
       {{"dictiona", kAnt}, {"update", kEmpty}, {"qwertyui", kOldScratch}},
       closing(2),
       0,
       {{"dictiona", kAnt}, {"qwertyui", kAnt}}},
      {"BothEmpty",
       {{"dictiona", kEmpty}, {"update", ""}, {"qwertyui", kOldScratch}},
       closing(0),
       0,
       {{"dictiona", std::string("\x1A") + std::string(127, '\0')},
        {"qwertyui", kEmpty}}},
      {"BlanksAfterTheLastLineOfTheUpdate",
       {{"dictiona", word_file({"a"})},
        {"update", pad_to_record(crlf_lines({"b", "c"}) + "   \x1A")},
        {"qwertyui", kOldScratch}},
       "Dfinishing ...\nInput past end in line 320\n\n",
       3,
       {{"dictiona", word_file({"a"})},
        {"update", pad_to_record(crlf_lines({"b", "c"}) + "   \x1A")},
        {"qwertyui", kOldScratch}},
       "dictmerge: cannot read \"update\" (line 320): nothing but blanks "
       "follows its last line\n"},
      {"BlanksAfterTheLastLineOfTheDictionary",
       {{"dictiona", pad_to_record(crlf_lines({"a", "c"}) + "  \x1A")},
        {"update", word_file({"b"})},
        {"qwertyui", kOldScratch}},
       "Dmfinishing ...\nInput past end in line 390\n\n",
       3,
       {{"dictiona", pad_to_record(crlf_lines({"a", "c"}) + "  \x1A")},
        {"update", word_file({"b"})},
        {"qwertyui", kOldScratch}},
       "dictmerge: cannot read \"qwertyui\" (line 390): nothing but blanks "
       "follows its last line\n"},
      {"MissingUpdate",
       {{"dictiona", kFruit}, {"qwertyui", kOldScratch}},
       "\nFile not found in line 60\n\n",
       3,
       {{"dictiona", kFruit}, {"qwertyui", kOldScratch}},
       "dictmerge: cannot open \"update\" (line 60): No such file or "
       "directory\ndictmerge: there is nothing to merge: put the new words in "
       "\"update\"\n"},
      {"ScratchIsTheOnlyCopy",
       {{"qwertyui", word_file({"a", "c"})}, {"update", word_file({"b"})}},
       " 53            30 \nDm" + closing(3),
       0,
       {{"dictiona", word_file({"a", "b", "c"})},
        {"qwertyui", word_file({"a", "c"})}}},
      {"NeitherDictionaryNorScratch",
       {{"update", word_file({"b"})}},
       " 53            20 \n 53            30 \n\nFile not found in line "
       "50\n\n",
       3,
       {{"update", word_file({"b"})}},
       "dictmerge: cannot open \"qwertyui\" (line 50): No such file or "
       "directory\ndictmerge: there is no dictionary: to start one, create an "
       "empty \"dictiona\" (touch dictiona) and run again\n"},
      {"LeftoverNewDictionaryIsReplaced",
       {{"dictiona", kAnt},
        {"update", word_file({"cow"})},
        {"dictiona.new", "half a file"}},
       " 53            20 \nDDfinishing ...the dictionary now consists of 3 "
       "words\n\n",
       0,
       {{"dictiona", word_file({"ant", "bee", "cow"})}, {"qwertyui", kAnt}}},
  };

  // More than 80 letters: rows of 80 with no line end between them.
  const std::vector<std::string> words =
      numbered_words({.count = 100, .first = 1000, .digits = 4});
  // The hundred words all come before "zzz", so each gets a 'D' and "zzz" is copied without a
  // letter. That makes a full row of 80, a row of 20 with the closing text on the same line, and
  // 101 words in total.
  const std::string hundred = crlf_lines(words);
  all.push_back(
      {"HundredLetters",
       {{"dictiona", word_file(hundred)},
        {"update", word_file({"zzz"})},
        {"qwertyui", kOldScratch}},
       std::string(80, 'D') + "\n" + std::string(20, 'D') + closing(101),
       0,
       {{"dictiona", word_file(hundred + "zzz\r\n")},
        {"qwertyui", word_file(hundred)}}});
  return all;
}

// The row's name becomes part of the test's name, so GoogleTest needs it to be unique and made of
// letters and digits, without spaces.
INSTANTIATE_TEST_SUITE_P(EndToEnd, Run, ::testing::ValuesIn(scenarios()),
                         [](const auto& row) { return row.param.name; });

TEST(EndToEnd, StaleScratchThatCannotBeDeleted) {
  // A directory named like the scratch file is no file to set aside, and
  // the dictionary cannot be renamed over it: the dictionary must stay as
  // it is.
  TempDir dir;
  dir.write("dictiona", kFruit);
  dir.write("update", kAnt);
  ASSERT_EQ(0, mkdir(dir.file("qwertyui").c_str(), 0755));
  const auto run = run_program(dir);
  EXPECT_EQ(3, run.status);
  EXPECT_EQ(
      " 53            20 \n 58            30 \n\nFile already exists in line "
      "30\n\n",
      run.out);
  EXPECT_EQ(kFruit, dir.read("dictiona"));
  EXPECT_EQ(kAnt, dir.read("update"));
  // The list also rules out a new dictionary left half made beside the old files.
  EXPECT_EQ((std::vector<std::string>{"dictiona", "qwertyui", "update"}),
            dir.names());
}

TEST(EndToEnd, RandomSortedInputsMergeExactly) {
  // The fixed seed repeats the same inputs on each run with the same standard library. The
  // distributions are not specified exactly, so another library may draw other words.
  std::mt19937 random(20261222);
  for (int round = 0; round < 8; ++round) {
    std::uniform_int_distribution<int> count(0, 3000);
    // Captures the generator by reference, so that each call continues the sequence; a copy would
    // give the dictionary and the update related words. The multiset sorts the words and keeps
    // repeated ones, as short random words will produce.
    auto make = [&](int n) {
      std::multiset<std::string> words;
      std::uniform_int_distribution<int> length(1, 12);
      std::uniform_int_distribution<int> letter('a', 'z');
      for (int i = 0; i < n; ++i) {
        std::string w;
        for (int j = length(random); j > 0; --j) {
          w.push_back(static_cast<char>(letter(random)));
        }
        words.insert(w);
      }
      return words;
    };
    const auto dictionary = make(count(random));
    // At most 300 words, and none at all when the count drawn is below 10, so an empty update can
    // occur.
    const auto update = make(count(random) / 10);
    // A multiset and not a set, because the merge keeps a word once for each time it occurs in
    // either input.
    std::multiset<std::string> merged(dictionary);
    merged.insert(update.begin(), update.end());

    TempDir dir;
    dir.write("dictiona", word_file(crlf_lines(dictionary)));
    dir.write("update", word_file(crlf_lines(update)));
    dir.write("qwertyui", kOldScratch);
    const auto run = run_program(dir);
    SCOPED_TRACE(round);
    ASSERT_EQ(0, run.status);
    EXPECT_EQ(word_file(crlf_lines(merged)), dir.read("dictiona"));
    // The closing line may start a new row before any of its items.
    std::string out = run.out;
    // Removing the line breaks makes the comparison independent of where the last row of letters
    // ended.
    std::erase(out, '\n');
    const std::string tail = "the dictionary now consists of " +
                             std::to_string(merged.size()) + " words";
    // Without this stop, a shorter output would make the subtraction below wrap around and substr
    // throw.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
    // Looks at run.out, as `out` has lost its line breaks. The size check above also covers this
    // subtraction.
    EXPECT_EQ("\n\n", run.out.substr(run.out.size() - 2));
    EXPECT_FALSE(dir.read("update").has_value());
    expect_check_finds_nothing(dir);
  }
}

// Inputs of some MiB, which a machine with several cores merges in lanes:
// the same files and letters as the loop gives word by word. With the
// update's words between the dictionary's, the loop prints 'D' for each
// dictionary word and 'm' for each update word up to the last update
// word, and copies the rest without a letter.
TEST(EndToEnd, LargeInputsMergeExactly) {
  // Numbers two apart for the dictionary and forty apart for the update, so about twenty
  // dictionary words lie between two update words. The fixed width of seven digits matters: the
  // merge compares words as text, and numbers of unequal length would sort differently from their
  // values.
  const std::vector<std::string> dictionary =
      numbered_words({.count = 600000, .step = 2, .digits = 7});
  const std::vector<std::string> update =
      numbered_words({.count = 29000, .first = 1, .step = 40, .digits = 7});
  std::vector<std::string> merged;
  std::string letters;
  std::size_t d = 0;
  for (const std::string& u : update) {
    // There is no check for the end of the dictionary. The loop stops only because the dictionary
    // goes on past the last update word, 1 + 28999 * 40 = 1159961, while its own numbers span
    // 599999 * 2 = 1199998. Keep that true when changing the counts or steps.
    for (; dictionary[d] < u; ++d) {
      merged.push_back(dictionary[d]);
      letters += 'D';
    }
    merged.push_back(u);
    letters += 'm';
  }
  merged.insert(merged.end(), dictionary.begin() + static_cast<long>(d),
                dictionary.end());

  TempDir dir;
  dir.write("dictiona", word_file_of(dictionary));
  dir.write("update", word_file_of(update));
  dir.write("qwertyui", kOldScratch);
  const auto run = run_program(dir);
  ASSERT_EQ(0, run.status);
  EXPECT_EQ(word_file_of(merged), dir.read("dictiona"));
  EXPECT_EQ(word_file_of(dictionary), dir.read("qwertyui"));
  // Rows of 80 letters, then the closing line.
  std::string rows;
  for (std::size_t i = 0; i < letters.size(); i += 80) {
    rows += letters.substr(i, 80);
    // A break goes between rows only: 160 letters give one break, after the first 80, and none
    // after the second row, which the closing text would follow.
    rows += letters.size() - i > 80 ? "\n" : "";
  }
  ASSERT_GE(run.out.size(), rows.size());
  EXPECT_EQ(rows, run.out.substr(0, rows.size()));
  std::string out = run.out;
  std::erase(out, '\n');
  EXPECT_NE(std::string::npos,
            out.find("the dictionary now consists of " +
                     std::to_string(merged.size()) + " words"));
}

// A standard descriptor closed at the start must not become a file the run
// opens: the console text would go into it.
TEST(EndToEnd, ClosedStandardDescriptorTakesNoFile) {
  // 300 and 30 words make the 330 that the closing line is searched for.
  const std::vector<std::string> dictionary =
      numbered_words({.count = 300, .step = 2});
  const std::vector<std::string> update =
      numbered_words({.count = 30, .first = 1, .step = 20});
  const struct {
    const char* name;
    int fd;
  } cases[] = {
      {"standard input", 0},
      {"standard output", 1},
      {"standard error", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("dictiona", word_file_of(dictionary));
    dir.write("update", word_file_of(update));
    // The captured output goes to a directory of its own, so that the list of names below holds
    // only what the run left.
    TempDir capture;
    testing_support::ProgramStart start;
    start.out_path = capture.file("out");
    start.err_path = capture.file("err");
    // On POSIX systems an open takes the lowest free descriptor. With 1 closed, the next file
    // opened would become standard output unless the program guards against it, and letters would
    // land in a dictionary.
    start.closed = {c.fd};
    EXPECT_EQ(0, testing_support::exit_status_of(
                     testing_support::start_program(dir.path(), start)));
    // Comparing inside EXPECT_TRUE keeps a failure from printing both files in full.
    EXPECT_TRUE(dir.read("dictiona") ==
                testing_support::merged_word_file(dictionary, update));
    EXPECT_TRUE(dir.read("qwertyui") == word_file_of(dictionary));
    EXPECT_EQ((std::vector<std::string>{"dictiona", "qwertyui"}), dir.names());
    const std::string out = capture.read("out").value_or("");
    // With standard output closed, the text has nowhere to go and the capture must stay empty,
    // while the merge itself still has to succeed with status 0.
    if (c.fd == 1) {
      EXPECT_EQ("", out);
    } else {
      EXPECT_NE(std::string::npos,
                out.find("the dictionary now consists of 330 words"))
          << out;
    }
    EXPECT_EQ("", capture.read("err").value_or("<missing>"));
  }
}

TEST(CommandLine, HelpVersionAndBadArguments) {
  TempDir dir;
  // The inputs are ready to merge, so an argument wrongly ignored would show as a changed
  // directory at the end of the test.
  dir.write("dictiona", kFruit);
  dir.write("update", kAnt);
  for (const char* help : {"--help", "-h"}) {
    const auto run = run_program(dir, {help});
    EXPECT_EQ(0, run.status);
    EXPECT_NE(std::string::npos, run.out.find("Usage: dictmerge"));
  }
  const auto version = run_program(dir, {"--version"});
  EXPECT_EQ(0, version.status);
  EXPECT_EQ(0u, version.out.find("dictmerge "));
  for (const char* bad : {"-x", "extra", "--help=1"}) {
    SCOPED_TRACE(bad);
    const auto run = run_program(dir, {bad});
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_NE(std::string::npos, run.err.find(bad));
    // One line break means a one-line message; together with the check above, that line must quote
    // the rejected argument.
    EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n'));
  }
  // Each of these options is accepted alone, but the pair is refused with the status of a bad
  // command line.
  const auto two = run_program(dir, {"--help", "--version"});
  EXPECT_EQ(2, two.status);
  EXPECT_EQ((std::vector<std::string>{"dictiona", "update"}), dir.names());
  EXPECT_EQ(kFruit, dir.read("dictiona"));
}

// The GNU form: the version alone on the first line, the commit where the
// build knows it, then the copyright of LICENSE and the licence it grants.
TEST(CommandLine, VersionGivesTheCopyrightAndLicenceOfLicense) {
  std::ifstream license(std::string(DICTMERGE_SOURCE_DIR) + "/LICENSE");
  ASSERT_TRUE(license.good());
  std::string first, blank, copyright;
  std::getline(license, first);
  std::getline(license, blank);
  std::getline(license, copyright);
  ASSERT_EQ("MIT License", first);
  const std::string holder = "Copyright (c) ";
  ASSERT_TRUE(copyright.starts_with(holder)) << copyright;

  TempDir dir;
  const auto version = run_program(dir, {"--version"});
  EXPECT_EQ(0, version.status);
  EXPECT_EQ("", version.err);
  std::istringstream out(version.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) {
    lines.push_back(line);
  }
  // Stops the test before the fixed indexes below could reach past the end of `lines`.
  ASSERT_GE(lines.size(), 5u) << version.out;
  EXPECT_EQ(std::string("dictmerge ") + DICTMERGE_VERSION, lines[0]);
  const bool commit = lines[1].starts_with("Built from commit ");
  ASSERT_EQ(commit ? 6u : 5u, lines.size()) << version.out;
  const std::size_t at = commit ? 2 : 1;
  // The file writes "(c)" and the program "(C)", so the prefix is cut off and only the rest is
  // compared, with the full stop the program adds.
  EXPECT_EQ("Copyright (C) " + copyright.substr(holder.size()) + ".",
            lines[at]);
  EXPECT_TRUE(lines[at + 1].starts_with("License MIT: ")) << lines[at + 1];
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace dictmerge
