// The check of the files of the next run, on small word files at record and
// line edges: each finding, its line, the limit per kind, the escaping, the
// notes, the last lines and the exit status.

#include "check/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "errors/diagnostic.h"
#include "errors/failure.h"
#include "files/channels.h"
#include "files/reader.h"
#include "files/word.h"
#include "merge/run.h"
#include "support/bytes.h"
#include "support/captured_terminal.h"
#include "support/memory_file_services.h"
#include "support/words.h"

namespace dictmerge {
namespace {

using host::MemoryFileServices;
using testing_support::crlf_lines;
using testing_support::letters;
using testing_support::merged_word_file;
using testing_support::pad_to_record;
using testing_support::word_file;

using Files = std::map<std::string, std::string>;

// Checks the files (and entries of the names in `specials` that are not
// regular files), once with every record read through read_record and once
// with the host holding records at hand; both must give the same.
CheckResult check(const Files& files,
                  const std::vector<std::string>& specials = {}) {
  // Holds the first pass's result: the second pass is compared with it, and it is what the caller
  // gets back.
  std::optional<CheckResult> first;
  for (const std::size_t at_hand : {std::size_t{0}, std::size_t{1000}}) {
    // A new host for each pass, so that nothing the first pass did can help or disturb the second.
    MemoryFileServices memory;
    for (const auto& [name, bytes] : files) {
      memory.put(name, bytes);
    }
    for (const std::string& name : specials) {
      memory.put_special(name);
    }
    memory.hold_records_at_hand(at_hand);
    CheckResult result = check_files(memory);
    // These are EXPECT and not ASSERT because gtest's ASSERT macros return without a value, which
    // a function with a result cannot do. Only the two texts and the status are compared; the
    // counts in the result, such as in_both, are those of the first pass.
    if (first) {
      EXPECT_EQ(first->out, result.out) << "records at hand";
      EXPECT_EQ(first->err, result.err) << "records at hand";
      EXPECT_EQ(first->status, result.status) << "records at hand";
    } else {
      first = std::move(result);
    }
  }
  // The loop runs twice and its first pass fills the optional, so there is a value here.
  return *first;
}

// In order and free of findings, so in the tables below a status of 1 can only come from the
// update. No update there holds either word; one that did would add the note on words in both
// files to the expected text.
const std::string kDictionary = word_file({"apple", "cherry"});
const std::string kDictionaryLine = "dictiona: 2 words, in order\n";

// A line of n bytes, a letter each, with the letters running on.
std::string run_of(std::size_t n) {
  // A shorter run is a prefix of a longer one, so runs of growing length are in order. It also
  // lets a test write the quoted part of a long line: messages cut a quote at 60 bytes and put
  // "..." after it, so a line made from run_of(255) shows as run_of(60) and the dots.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(static_cast<char>('a' + i % 26));
  }
  return out;
}

// One update, checked beside the clean dictionary. There is no field for the error text, because
// findings and notes go to out and the test expects err to be empty in each case.
struct Case {
  const char* name;
  std::string update;
  std::string out;  // after the dictionary's line
  // 1 when there is a finding, and a word out of order counts as one; 0 when there are none or
  // only notes, as in the Repeats row.
  int status;
};

TEST(Check, FindingsInTheUpdate) {
  // The hint stands once per file, after its findings and before the summary, however many lines
  // lack a CR. The backslashes are doubled for C++, so the user sees \r and \032; the latter is
  // octal for 0x1A, the end mark that the command appends.
  const std::string lf_hint =
      "update: to convert Linux line ends: sed 's/$/\\r/' update > "
      "update.new && printf '\\032' >> update.new && mv update.new update\n";
  // The counts follow from how lines are read. In Line255 the word ends at 255 bytes and what is
  // left of the line reads as an empty word, so two lines give 3 words and the empty one is out of
  // order. In Line300WithCommas the comma splits the line into 100 and 199 bytes, both under the
  // limit, so only the comma is reported. In EndMarkInALine "a", its line end and "b" fill bytes 0
  // to 3 and the mark is byte 4, which leaves 128 - 5 = 123 bytes unread.
  const Case cases[] = {
      {"InOrder", word_file({"banana", "date"}), "update: 2 words, in order\n",
       0},
      {"Empty", "", "update: 0 words, in order\n", 0},
      {"OnlyTheEndMark", word_file({}), "update: 0 words, in order\n", 0},
      {"OutOfOrder", word_file({"b", "c", "a", "d", "ab"}),
       "update:3: \"a\" is out of order: it comes after \"c\"\n"
       "update:5: \"ab\" is out of order: it comes after \"d\"\n"
       "update: 5 words, 2 out of order\n",
       1},
      {"ShorterFirst", word_file({"ab", "a"}),
       "update:2: \"a\" is out of order: it comes after \"ab\"\n"
       "update: 2 words, 1 out of order\n",
       1},
      {"BytesAsUnsigned", word_file({"\xe9t\xe9", "zoo"}),
       "update:2: \"zoo\" is out of order: it comes after \"\\xe9t\\xe9\"\n"
       "update: 2 words, 1 out of order\n",
       1},
      {"LinuxLineEnds", "banana\ndate\n\x1A",
       "update:1: LF without CR: the line runs on into the next one, as in a "
       "file with Linux line ends: \"banana\"\n"
       "update:2: LF without CR: the line runs on into the next one, as in a "
       "file with Linux line ends: \"date\"\n" +
           lf_hint + "update: 1 word, in order, 2 other findings\n",
       1},
      {"CrWithoutLf", word_file({"a", "b\rc", "d"}),
       "update:2: CR without LF: it ends the word, so the line reads as more "
       "than one: \"b\\x0dc\"\n"
       "update: 4 words, in order, 1 other finding\n",
       1},
      {"Comma", word_file({"a", "b,c", "d"}),
       "update:2: a comma ends the word, so the line reads as more than one: "
       "\"b,c\"\n"
       "update: 4 words, in order, 1 other finding\n",
       1},
      {"QuoteClosed", word_file({"a", "\"b\"", "c"}),
       "update:2: starts with a double quote: the word is what the quotes "
       "enclose: \"\\\"b\\\"\"\n"
       "update: 3 words, in order, 1 other finding\n",
       1},
      {"QuoteNeverClosed", word_file({"a", "\"b", "c"}),
       "update:2: starts with a double quote that the line does not close: "
       "the line end and what follows go into the word: \"\\\"b\"\n"
       "update: 2 words, in order, 1 other finding\n",
       1},
      {"QuoteInsideIsText", word_file({"a\"b", "c"}),
       "update: 2 words, in order\n", 0},
      {"Line254", word_file({run_of(254), "zz"}), "update: 2 words, in order\n",
       0},
      {"Line255", word_file({"a", run_of(255)}),
       "update:2: line of 255 bytes: a word ends at 255 bytes, so the line "
       "reads as more than one\n"
       "update:2: \"\" is out of order: it comes after \"" +
           run_of(60) +
           "\"...\n"
           "update: 3 words, 1 out of order, 1 other finding\n",
       1},
      {"Line300WithCommas", word_file({"a", run_of(100) + "," + run_of(199)}),
       "update:2: a comma ends the word, so the line reads as more than one: "
       "\"" +
           run_of(60) +
           "\"...\n"
           "update: 3 words, in order, 1 other finding\n",
       1},
      {"Nul", word_file({"a", std::string("b\0c", 3), "d"}),
       "update:2: NUL bytes (\\x00), which reading drops: \"b\\x00c\"\n"
       "update: 3 words, in order, 1 other finding\n",
       1},
      {"Blanks", word_file({"  a", "b ", "\tc", "d\t", " e ", "f g", "   "}),
       "update:1: leading blanks, which reading drops: \"  a\"\n"
       "update:2: trailing blanks, which reading drops: \"b \"\n"
       "update:3: leading blanks, which reading drops: \"\\x09c\"\n"
       "update:5: leading and trailing blanks, which reading drops: \" e \"\n"
       "update:7: blanks only, which reading drops: the line reads as an "
       "empty word: \"   \"\n"
       "update:7: \"\" is out of order: it comes after \"f g\"\n"
       "update: 7 words, 1 out of order, 5 other findings\n",
       1},
      {"BlanksAfterTheLastLine",
       pad_to_record(crlf_lines({"b", "c"}) + "   \x1A"),
       "update:3: blanks after the last line: a run that copies this file to "
       "its end stops with \"Input past end\": \"   \"\n"
       "update: 2 words, in order, 1 other finding\n",
       1},
      {"NoEndMarkInAShortRecord", crlf_lines({"a", "b"}),
       "update:3: no end mark (\\x1a) after the last line: the NUL bytes that "
       "fill its record read as one more, empty word\n"
       "update:3: \"\" is out of order: it comes after \"b\"\n"
       "update: 3 words, 1 out of order, 1 other finding\n",
       1},
      {"NoEndMarkInAWholeRecord", crlf_lines({run_of(62), "z" + run_of(61)}),
       "update: 2 words, in order\n", 0},
      {"NoEndMarkAfterAWordWithoutLineEnd", crlf_lines({"a"}) + "b",
       "update: 2 words, in order\n", 0},
      {"BytesAfterTheEndMarkInItsRecord",
       crlf_lines({"a"}) + "\x1A" + crlf_lines({"zz"}),
       "update:2: end mark (\\x1a): the 4 bytes after it are never read\n"
       "update: 1 word, in order, 1 other finding\n",
       1},
      {"RecordsAfterTheEndMark",
       pad_to_record(crlf_lines({"a"}) + "\x1A") + word_file({"b"}),
       "update:2: end mark (\\x1a): the 252 bytes after it are never read\n"
       "update: 1 word, in order, 1 other finding\n",
       1},
      {"FillerAfterTheEndMark",
       word_file(crlf_lines({run_of(100), "z" + run_of(99)})),
       "update: 2 words, in order\n", 0},
      {"EndMarkInALine",
       word_file({"a",
                  "b\x1A"
                  "c",
                  "d"}),
       "update:2: end mark (\\x1a): the 123 bytes after it are never read\n"
       "update: 2 words, in order, 1 other finding\n",
       1},
      {"Repeats", word_file({"a", "a", "b", "b", "b"}),
       "update: note: 3 words repeat the word before it (the first at line "
       "2)\n"
       "update: 5 words, in order\n",
       0},
  };
  // The trace adds the row's name to a failure, since each row fails at the same source lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckResult result =
        check({{"dictiona", kDictionary}, {"update", c.update}});
    // The dictionary is reported first, so its summary line stands before whatever the update
    // gives.
    EXPECT_EQ(kDictionaryLine + c.out, result.out);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(c.status, result.status);
  }
}

// Lines that cross from one 128-byte record into the next, and bytes that
// matter at the last byte of a record or the first of the next.
TEST(Check, RecordEdges) {
  // The rows compare only the text, so they have no status. In LineSplit the first line and its
  // end take bytes 0 to 101; the second runs from byte 102 to 204 and so crosses into record 1 at
  // byte 128. In EndMarkIsTheLastByteOfARecord 125 letters, CR and LF take bytes 0 to 126 and the
  // mark is byte 127, with nothing after it in the record.
  const struct {
    const char* name;
    std::string update;
    std::string out;
  } cases[] = {
      // 125 + CR LF ends the record; the next line starts record 1.
      {"LineEndsTheRecord", word_file({run_of(125), "zz"}),
       "update: 2 words, in order\n"},
      // The CR is byte 127 and its LF byte 128.
      {"LineEndSplit", word_file({run_of(126), "zz"}),
       "update: 2 words, in order\n"},
      {"LineSplit", word_file({run_of(100), run_of(100) + "z", "zz"}),
       "update: 3 words, in order\n"},
      {"CrAtTheRecordEndWithoutLf", word_file({run_of(126) + "\rz", "zz"}),
       "update:1: CR without LF: it ends the word, so the line reads as more "
       "than one: \"" +
           run_of(60) + "\"...\n" +
           "update: 3 words, in order, 1 other finding\n"},
      {"CommaOnTheFirstByteOfARecord", word_file({run_of(127) + ",z"}),
       "update:1: a comma ends the word, so the line reads as more than one: "
       "\"" +
           run_of(60) + "\"...\n" +
           "update: 2 words, in order, 1 other finding\n"},
      {"OutOfOrderAcrossARecord",
       word_file({run_of(60), run_of(60) + "z", "a"}),
       "update:3: \"a\" is out of order: it comes after \"" + run_of(60) +
           "\"...\n" + "update: 3 words, 1 out of order\n"},
      {"EndMarkIsTheLastByteOfARecord",
       pad_to_record(crlf_lines({run_of(125)}) + "\x1A"),
       "update: 1 word, in order\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckResult result =
        check({{"dictiona", kDictionary}, {"update", c.update}});
    EXPECT_EQ(kDictionaryLine + c.out, result.out);
  }
}

// What follows the end mark in its record: more end marks, as editors pad a
// record, are filler like the NULs and the bytes of the record before that
// a written file holds there; any other byte, or a record after the end
// mark's, is never read and a finding. The last record starts at byte 128.
TEST(Check, BytesAfterTheEndMark) {
  // Fills record 0 exactly: 62 + 2 + 62 + 2 = 128 bytes. What a row appends therefore starts at
  // byte 0 of record 1, and the byte offsets in the row names count from there. The second line
  // starts with z to keep the words in order.
  const std::string whole = crlf_lines({run_of(62), "z" + run_of(61)});
  const std::string two_words = "update: 2 words, in order\n";
  // The last record: 18 bytes of lines, then the end mark at byte 20.
  const std::string at_20 = whole + crlf_lines({"zz" + run_of(16)}) + "\x1A";
  // The third word starts with "zz" and so sorts after the "za..." of the second; none of these
  // rows reports an order finding.
  const std::string three_words = "update: 3 words, in order\n";
  const auto marks = [](std::size_t n) { return std::string(n, '\x1A'); };
  const auto never_read = [](const char* bytes) {
    return std::string("update:4: end mark (\\x1a): the ") + bytes +
           " bytes after it are never read\n"
           "update: 3 words, in order, 1 other finding\n";
  };
  // NULs, or the record before's bytes as closing a written file leaves
  // them, with end marks between.
  std::string mixed = at_20;
  // Both strings start as the 149 bytes of at_20 and grow to 256, the end of record 1.
  std::string over_written = at_20;
  for (std::size_t i = at_20.size(); i < 256; ++i) {
    mixed.push_back(i % 3 == 0 ? '\0' : '\x1A');
    // i - 128 is the same offset in the record before: at i = 150 it is byte 22 of record 0, a
    // letter of the first line. Such a byte counts as filler only at its own offset, so the index
    // must stay in step with the position being written.
    over_written.push_back(i % 2 == 0 ? over_written[i - 128] : '\x1A');
  }
  // 149 bytes and 107 marks make exactly two records.
  std::string real_byte = at_20 + marks(107);
  // Byte 200 is offset 72 of record 1. Record 0 holds an 'h' there, so 'x' is neither a mark, a
  // NUL nor the byte of the record before. A letter that happened to match record 0 would pass as
  // filler and the row would test nothing.
  real_byte[200] = 'x';
  // The rows pair up. NULs that complete a record are filler, but NULs inside a record the file
  // leaves short are a finding, where marks in the same place are not. One real byte makes all 107
  // bytes after the mark count, and a further record of nothing but marks is reported too: 107 +
  // 128 = 235.
  const struct {
    const char* name;
    std::string update;
    std::string out;
  } cases[] = {
      {"MarksFromByte0", whole + marks(128), two_words},
      {"MarksAfterByte20", at_20 + marks(107), three_words},
      {"MarksAfterByte20OfTheFirstRecord",
       crlf_lines({run_of(18)}) + marks(108), "update: 1 word, in order\n"},
      {"MarkAtByte127", whole + crlf_lines({"zz" + run_of(123)}) + "\x1A",
       three_words},
      {"MarksToTheEndOfAShortRecord", at_20 + marks(3), three_words},
      {"NulsAfterByte20", pad_to_record(at_20), three_words},
      {"MarksAndNuls", mixed, three_words},
      {"MarksAndTheRecordBefore", over_written, three_words},
      {"NulsInAShortRecord", at_20 + marks(2) + std::string(2, '\0'),
       never_read("4")},
      {"ARealByteAmongTheMarks", real_byte, never_read("107")},
      {"ARecordOfMarksAfterTheMarksRecord", at_20 + marks(107 + 128),
       never_read("235")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckResult result =
        check({{"dictiona", kDictionary}, {"update", c.update}});
    EXPECT_EQ(kDictionaryLine + c.out, result.out);
    // The status is worked out from the expected text: "finding" occurs only in what never_read
    // builds. A row that expected just words out of order would not contain it and would need a
    // status of its own.
    EXPECT_EQ(c.out.find("finding") == std::string::npos ? 0 : 1,
              result.status);
  }
}

// The limit holds for each kind by itself: with 15 findings of two kinds, ten of each are shown
// and the other five of each are summed up.
TEST(Check, AtMostTenOfAKind) {
  std::vector<std::string> lines;
  // Each pair of lines reads as three words, b, a and a, so 30 lines give 45 words. The first a is
  // out of order after b, the second repeats the first, and the next b is in order again because a
  // word is compared with the one directly before it.
  for (int i = 0; i < 15; ++i) {
    lines.push_back("b");
    lines.push_back("a,a");
  }
  std::string update;
  for (const std::string& line : lines) {
    update += line + "\r\n";
  }
  const CheckResult result =
      check({{"dictiona", kDictionary}, {"update", word_file(update)}});
  std::string expected = kDictionaryLine;
  for (int i = 0; i < 10; ++i) {
    const std::string line = std::to_string(2 * i + 2);
    expected += "update:" + line +
                ": a comma ends the word, so the line reads as more than one: "
                "\"a,a\"\n";
    expected += "update:" + line + ": \"a\" is out of order: it comes after " +
                "\"b\"\n";
  }
  // The lines on what was not shown come first, then the note, then the summary, whose counts are
  // the full 15 and not the ten shown.
  expected +=
      "update: 5 more lines with a comma not shown\n"
      "update: 5 more words out of order not shown\n"
      "update: note: 15 words repeat the word before it (the first at line "
      "2)\n"
      "update: 45 words, 15 out of order, 15 other findings\n";
  EXPECT_EQ(expected, result.out);
  EXPECT_EQ(1, result.status);
}

// Notes leave the status at 0. When dictiona exists, qwertyui is passed over without a line; when
// it does not, qwertyui is checked in its place and reported under its own name.
TEST(Check, WordsInBothAndTheDictionaryUnderTheScratchName) {
  // b stands twice in each file and c once, which gives the 3 words in both.
  const CheckResult both = check({{"dictiona", word_file({"a", "b", "b", "c"})},
                                  {"update", word_file({"b", "b", "c", "d"})},
                                  {"qwertyui", word_file({"old"})}});
  EXPECT_EQ(
      "dictiona: note: 1 word repeats the word before it (the first at line "
      "3)\n"
      "dictiona: 4 words, in order\n"
      "update: note: 1 word repeats the word before it (the first at line 2)\n"
      "update: 4 words, in order\n"
      "note: 3 words are in both dictiona and update: each will stand twice "
      "in the new dictionary\n",
      both.out);
  EXPECT_EQ(0, both.status);
  EXPECT_EQ(3u, both.in_both);

  // The two files share no word, so no note on words in both follows the summaries.
  const CheckResult scratch = check(
      {{"qwertyui", word_file({"a", "c"})}, {"update", word_file({"b"})}});
  EXPECT_EQ(
      "qwertyui: note: there is no dictiona: the next run merges the "
      "dictionary from qwertyui\n"
      "qwertyui: 2 words, in order\n"
      "update: 1 word, in order\n",
      scratch.out);
  EXPECT_EQ(0, scratch.status);
}

// A missing update is a note on out, while a missing dictionary is an error on err; a directory
// with neither gives both texts.
const std::string kNoUpdateNote =
    "update: note: there is no update: nothing to merge\n";
// The command in the brackets comes from the constant the program shares, so a change to it needs
// no change here. The first line is about the open that failed, the second about how to start a
// dictionary, and the second appears only when there is no file, not when one cannot be opened.
const std::string kNoDictionaryErr =
    std::string(
        "dictmerge: cannot open \"dictiona\": No such file or directory\n"
        "dictmerge: there is no dictionary: to start one, create an empty "
        "\"dictiona\" (") +
    kEmptyDictionaryCommand + "); the first run merges the update into it\n";

// A file that cannot be opened does not end the check: the other one is still read and its lines
// still go to out. The status is 3 in each row.
TEST(Check, FilesThatCannotBeRead) {
  const struct {
    const char* name;
    Files files;
    // Names that exist in the directory but are not regular files.
    std::vector<std::string> specials;
    std::string out;
    std::string err;
  } cases[] = {
      {"NoDictionary",
       {{"update", word_file({"b"})}},
       {},
       "update: 1 word, in order\n",
       kNoDictionaryErr},
      {"Neither", {}, {}, kNoUpdateNote, kNoDictionaryErr},
      // There, but not to be read: not the state between merges.
      {"UpdateIsNoRegularFile",
       {{"dictiona", kDictionary}},
       {"update"},
       kDictionaryLine,
       "dictmerge: cannot open \"update\": not a regular file\n"},
      {"DictionaryIsNoRegularFile",
       {{"update", word_file({"b"})}},
       {"dictiona"},
       "update: 1 word, in order\n",
       "dictmerge: cannot open \"dictiona\": not a regular file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckResult result = check(c.files, c.specials);
    EXPECT_EQ(c.out, result.out);
    EXPECT_EQ(c.err, result.err);
    EXPECT_EQ(3, result.status);
  }
}

// No update is the state between merges: the dictionary is still checked,
// a note says there is nothing to merge, and the status is its own unless
// the dictionary has findings or cannot be read.
TEST(Check, NoUpdateIsNothingToMerge) {
  // The rows fix which status wins: 3 for a dictionary that is missing, then 1 for findings in it,
  // then kNothingToMerge. Notes do not count as findings, so a repeated word leaves
  // kNothingToMerge in place.
  const struct {
    const char* name;
    Files files;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {"CleanDictionary",
       {{"dictiona", kDictionary}},
       kDictionaryLine + kNoUpdateNote,
       "",
       kNothingToMerge},
      {"EmptyDictionary",
       {{"dictiona", ""}},
       "dictiona: 0 words, in order\n" + kNoUpdateNote,
       "",
       kNothingToMerge},
      {"NotesAreNoFindings",
       {{"dictiona", word_file({"a", "a"})}},
       "dictiona: note: 1 word repeats the word before it (the first at line "
       "2)\n"
       "dictiona: 2 words, in order\n" +
           kNoUpdateNote,
       "",
       kNothingToMerge},
      {"DictionaryFindingsGoFirst",
       {{"dictiona", word_file({"b", "a"})}},
       "dictiona:2: \"a\" is out of order: it comes after \"b\"\n"
       "dictiona: 2 words, 1 out of order\n" +
           kNoUpdateNote,
       "",
       1},
      {"DictionaryUnderTheScratchName",
       {{"qwertyui", kDictionary}},
       "qwertyui: note: there is no dictiona: the next run merges the "
       "dictionary from qwertyui\n"
       "qwertyui: 2 words, in order\n" +
           kNoUpdateNote,
       "",
       kNothingToMerge},
      {"NoDictionaryGoesFirst", {}, kNoUpdateNote, kNoDictionaryErr, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckResult result = check(c.files);
    EXPECT_EQ(c.out, result.out);
    EXPECT_EQ(c.err, result.err);
    EXPECT_EQ(c.status, result.status);
    // This tells a missing update from an empty one: an empty file is readable and has 0 words.
    EXPECT_FALSE(result.update.readable);
  }
}

// The dictionary opens by name but its first read fails, and there is no update either. The
// failure decides the status, yet the note on the update is still given.
TEST(Check, UnreadableDictionaryGoesBeforeNothingToMerge) {
  MemoryFileServices memory;
  memory.put("dictiona", kDictionary);
  memory.fail_every(host::Service::read_record, host::FaultKind::media_error);
  const CheckResult result = check_files(memory);
  EXPECT_EQ(3, result.status);
  // A dictionary that could not be read gets no summary line, since a count of its words would be
  // false.
  EXPECT_EQ(kNoUpdateNote, result.out);
  EXPECT_EQ("dictmerge: cannot read \"dictiona\": Input/output error\n",
            result.err);
}

// Both files are reported, so the first refusal does not stop the check before the second file.
// The hint on starting a dictionary must not appear here, because the dictionary does exist.
TEST(Check, OpenRefusedForWantOfPermission) {
  MemoryFileServices memory;
  memory.put("dictiona", kDictionary);
  memory.put("update", word_file({"b"}));
  memory.fail_every(host::Service::open_existing,
                    host::FaultKind::write_protected);
  const CheckResult result = check_files(memory);
  EXPECT_EQ(3, result.status);
  EXPECT_EQ(
      "dictmerge: cannot open \"dictiona\": Permission denied\n"
      "dictmerge: cannot open \"update\": Permission denied\n",
      result.err);
}

TEST(Check, ReadFailureNamesTheFileAndTheLine) {
  MemoryFileServices memory;
  memory.put("dictiona", kDictionary);
  std::string lines;
  for (int i = 0; i < 40; ++i) {
    lines += "w" + std::to_string(100 + i) + "\r\n";
  }
  memory.put("update", word_file(lines));
  // The update's second record: opening reads the first.
  memory.fail_every(host::Service::read_record, host::FaultKind::media_error);
  // With each read failing, the first record is already lost, no line has been reached and the
  // messages name none.
  const CheckResult all_fail = check_files(memory);
  EXPECT_EQ(3, all_fail.status);
  EXPECT_EQ(
      "dictmerge: cannot read \"dictiona\": Input/output error\n"
      "dictmerge: cannot read \"update\": Input/output error\n",
      all_fail.err);

  // A run without faults, made only for its log: it shows which call reads the update's record 1,
  // so the test does not depend on a fixed number of calls before it.
  MemoryFileServices second;
  second.put("dictiona", kDictionary);
  second.put("update", word_file(lines));
  CheckResult clean = check_files(second);
  ASSERT_EQ(0, clean.status);
  // Fail the read of the update's record 1, wherever it comes.
  std::size_t call = 0;
  for (std::size_t i = 0; i < second.log().size(); ++i) {
    const auto& entry = second.log()[i];
    if (entry.service == host::Service::read_record && entry.name == "update" &&
        entry.k == 1) {
      // The log is indexed from 0 and fail_call takes a number counted from 1. That also leaves 0
      // free to mean "not found", which the assertion after the loop rules out.
      call = i + 1;
      break;
    }
  }
  ASSERT_NE(0u, call);
  // The number found in the second host holds here only because the files are the same, so the
  // check makes the same calls in the same order.
  MemoryFileServices third;
  third.put("dictiona", kDictionary);
  third.put("update", word_file(lines));
  third.fail_call(call, host::FaultKind::media_error);
  const CheckResult failed = check_files(third);
  EXPECT_EQ(3, failed.status);
  EXPECT_EQ("dictmerge: cannot read \"update\" (line 22): Input/output error\n",
            failed.err);
  // The dictionary was finished before the failure and keeps its summary. The update broke off in
  // the middle and gets none.
  EXPECT_EQ(kDictionaryLine, failed.out);
}

// Both files have findings, and both a scratch file and a half-written new dictionary lie about,
// so a check that repaired or tidied anything would have something to do.
TEST(Check, ChangesNothing) {
  MemoryFileServices memory;
  memory.put("dictiona", word_file({"b", "a"}));
  memory.put("update", "x\ny\n");
  memory.put("qwertyui", word_file({"old"}));
  memory.put("dictiona.new", "half");
  const CheckResult result = check_files(memory);
  EXPECT_EQ(1, result.status);
  // The log is held against a list of the services that only look or read. A file written back
  // with the same bytes would pass the comparison of contents below but fail here.
  for (const auto& entry : memory.log()) {
    SCOPED_TRACE(entry.name);
    EXPECT_TRUE(entry.service == host::Service::look ||
                entry.service == host::Service::look_entry ||
                entry.service == host::Service::open_existing ||
                entry.service == host::Service::read_record ||
                entry.service == host::Service::close);
  }
  EXPECT_EQ((std::vector<std::string>{"dictiona", "dictiona.new", "qwertyui",
                                      "update"}),
            memory.names());
  EXPECT_EQ(word_file({"b", "a"}), memory.get("dictiona"));
  EXPECT_EQ("x\ny\n", memory.get("update"));
}

// A check shares the directory with other checks but never with a run: it
// reads nothing while a run holds the lock.
TEST(Check, KeepsApartFromARun) {
  // The exclusive lock stands for a run and the shared one for another check.
  for (const host::LockMode holder :
       {host::LockMode::exclusive, host::LockMode::shared}) {
    MemoryFileServices memory;
    memory.put("dictiona", word_file({"a"}));
    memory.put("update", word_file({"b"}));
    memory.hold_lock_elsewhere(holder);
    const CheckResult result = check_files(memory);
    if (holder == host::LockMode::shared) {
      EXPECT_EQ(0, result.status) << result.err;
      // Another check is no obstacle: this one goes through with its usual status.
      continue;
    }
    EXPECT_EQ(kEndOtherRun, result.status);
    EXPECT_EQ("", result.out);
    EXPECT_EQ(
        "dictmerge: cannot lock \".\": a run is working in this directory; "
        "nothing was checked\n",
        result.err);
    // No call was counted, so the lock is tried before any file is looked at or opened.
    EXPECT_EQ(0u, memory.call_count());
  }
}

// The words that reading gives for the file, read with the run's reader.
std::vector<std::string> words_read(const std::string& bytes) {
  // Reading has no end test of its own here: read_word is called until it throws, and
  // kInputPastEnd is the expected way out. Another code fails the test, but the words read so far
  // are still returned.
  MemoryFileServices memory;
  memory.put("words", bytes);
  Channels channels(memory);
  channels.open_channel(1, "words", Mode::input);
  std::vector<std::string> words;
  Word word;
  for (;;) {
    try {
      read_word(channels, 1, word);
    } catch (const Failure& failure) {
      EXPECT_EQ(kInputPastEnd, failure.code());
      return words;
    }
    // The same Word is filled again by the next read, so its bytes are copied into a string of
    // their own.
    words.emplace_back(word.view());
  }
}

// The lines of the file as they stand: its text up to the end mark, cut
// at each CR LF; a last line end ends no further line.
std::vector<std::string> lines_of(const std::string& bytes) {
  // Without an end mark find gives npos, and substr then takes the whole text, including NULs that
  // pad a record.
  const std::string text = bytes.substr(0, bytes.find('\x1A'));
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos;
       from = at + 2) {
    lines.push_back(text.substr(from, at - from));
  }
  // "a\r\n" gives one line and "a\r\nb" two, but "a\r\n\r\n" gives "a" and an empty line, since
  // that one has its own line end.
  if (from < text.size()) {
    lines.push_back(text.substr(from));
  }
  return lines;
}

// Random word files, mostly of plain lines, some with the bytes that
// reading treats apart, of lengths round the record and the field limit,
// ended in each of the ways a file can end.
class RandomWordFiles {
 public:
  // A fixed seed makes a failing round come back on the next run. The standard leaves the
  // distribution's method to the library, so another standard library may draw other files from
  // the same seed.
  explicit RandomWordFiles(unsigned seed) : random_(seed) {}

  std::string file() {
    // One file in three may hold odd bytes. The choice is made per file so that enough files stay
    // wholly plain.
    const bool odd = pick(3) == 0;
    // Half of the files are sorted; without this hardly a file of several lines would be in order,
    // and few rounds would reach a status of 0.
    const bool sorted = pick(2) == 0;
    std::vector<std::string> lines(pick(40));
    for (std::string& line : lines) {
      // The loop variable hides the method of the same name, hence this->.
      line = this->line(odd);
    }
    if (sorted) {
      // std::string orders its bytes as unsigned, shorter first: as Words.
      std::sort(lines.begin(), lines.end());
    }
    const std::string text = crlf_lines(lines);
    // Values 4 and 5 both fall to the default, so a third of the files end as word_file ends them
    // and each other ending gets a sixth.
    switch (pick(6)) {
      case 0:
        return text;  // no end mark
      case 1:
        return pad_to_record(text);  // no end mark, whole records
      case 2:
        return text + "\x1A";
      case 3:
        return pad_to_record(text + "\x1A");
      default:
        return word_file(text);
    }
  }

 private:
  // n must be at least 1: for 0 the upper bound n - 1 would wrap round to the largest size_t.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  std::string line(bool odd) {
    // The end mark is left out on purpose of the test: only file() places one, after the last
    // line, so a line here cannot cut the text short. sizeof gives the number of entries because
    // each is one byte.
    static constexpr char kOdd[] = {' ',  '\t',   ',',    '"',  '\r', '\n',
                                    '\0', '\x01', '\xe9', '\'', '-'};
    // Most lines have 1 to 12 bytes. One in twenty gets 250 to 259, on both sides of the 255-byte
    // limit, and about as many get 0 or 1, which brings in empty lines.
    std::size_t length = 1 + pick(12);
    if (pick(20) == 0) {
      length = 250 + pick(10);
    } else if (pick(20) == 0) {
      length = pick(2);
    }
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
      if (odd && pick(8) == 0) {
        out.push_back(kOdd[pick(sizeof kOdd)]);
      } else {
        // Four letters only, so that repeated words, shared prefixes and words in both files turn
        // up often.
        out.push_back(static_cast<char>('a' + pick(4)));
      }
    }
    return out;
  }

  // One generator serves all draws, so a draw added or moved changes each file that comes after
  // it.
  std::mt19937 random_;
};

// Where the check finds no line that reads otherwise than it stands, the
// run's reader gives exactly the file's lines; where it finds one, it
// does not.
TEST(Check, LineFindingsAreWhereReadingDiffersFromTheLines) {
  RandomWordFiles files(20261222);
  int clean = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string update = files.file();
    SCOPED_TRACE(testing::Message() << "round " << round << ": "
                                    << testing::PrintToString(update));
    const CheckResult result =
        check({{"dictiona", kDictionary}, {"update", update}});
    ASSERT_TRUE(result.update.readable);
    // The comparison does not use the check at all: one side is the run's reader, the other a
    // plain cut at CR LF.
    const bool same = words_read(update) == lines_of(update);
    // Tested in both directions, so a missed finding fails as well as a false one. Half of the
    // files are not sorted, which is why line_findings must leave out words out of order.
    EXPECT_EQ(same, result.update.line_findings == 0);
    EXPECT_EQ(words_read(update).size(), result.update.words);
    clean += same ? 1 : 0;
  }
  // Both outcomes are well represented.
  EXPECT_GT(clean, 600);
  // With the bound above, between a fifth and four fifths of the 3000 rounds must be clean. If the
  // generator drifted to one kind of file, the equality would hold without testing much.
  EXPECT_LT(clean, 2400);
}

// The words the check counts are the words a run merges, and where the
// check finds nothing, the run merges the lines as they stand, in order.
TEST(Check, CountsTheWordsThatARunMerges) {
  RandomWordFiles files(7);
  int merged = 0;
  int passed = 0;
  for (int round = 0; round < 2000; ++round) {
    const Files directory = {{"dictiona", files.file()},
                             {"update", files.file()},
                             {"qwertyui", word_file({"old"})}};
    SCOPED_TRACE(testing::Message()
                 << "round " << round << ": "
                 << testing::PrintToString(directory.at("dictiona")) << " + "
                 << testing::PrintToString(directory.at("update")));
    const CheckResult result = check(directory);

    // The run rewrites its directory, so it gets a host of its own with the same files.
    MemoryFileServices memory;
    for (const auto& [name, bytes] : directory) {
      memory.put(name, bytes);
    }
    host::CapturedTerminal console;
    const int status = run_merge(memory, console);
    std::string text = console.text;
    // Line breaks are taken out so that a phrase or number the terminal output splits over two
    // lines is still found.
    std::erase(text, '\n');
    // A run that stops must have been foretold: the check has to have given a finding for these
    // files.
    if (status != 0) {
      // Only a file that ends in blanks stops a run here.
      EXPECT_EQ(1, result.status);
      continue;
    }
    ++merged;
    const std::size_t at = text.rfind("consists of");
    ASSERT_NE(std::string::npos, at);
    // 11 is the length of "consists of". stoull skips the blanks after it and stops at the first
    // character that is not a digit.
    EXPECT_EQ(std::stoull(text.substr(at + 11)),
              result.dictionary.words + result.update.words);
    // A status of 0 covers both files, so the new dictionary must equal, byte for byte, the merge
    // of the lines cut without the run's reader.
    if (result.status == 0) {
      ++passed;
      EXPECT_EQ(merged_word_file(lines_of(directory.at("dictiona")),
                                 lines_of(directory.at("update"))),
                memory.get("dictiona"));
    }
  }
  EXPECT_GT(merged, 1500);
  // A round passes only if both files are in order and free of findings, which is rare with random
  // files; the bound makes sure that the comparison of contents did take place.
  EXPECT_GT(passed, 40);
}

}  // namespace
}  // namespace dictmerge
