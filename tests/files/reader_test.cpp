/*
 * Feeds exact byte sequences through a channel of an in-memory file service and checks what
 * read_word and end_of_file make of them. Most tests are tables of files with a list of steps,
 * which run_case plays in order on one channel, so each step depends on the bytes the earlier ones
 * took. The later tests drive the channel directly to inject a failing load, use wrong channels,
 * or look at the channel's buffer counters. Throughout, end_of_file answers -1 at the end and 0
 * before it, and a failed read must leave the caller's Word alone.
 */
#include "files/reader.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/failure.h"
#include "files/channels.h"
#include "files/word.h"
#include "support/bytes.h"
#include "support/expect_raises.h"
#include "support/memory_file_services.h"

namespace dictmerge {
namespace {

using testing_support::letters;

using namespace std::literals;
using testing_support::expect_raises;

// One call on the channel and what it must give.
struct Step {
  enum class Kind { word, test, fails } kind;
  std::string word;  // word: the Word read_word assigns
  int value = 0;     // test: the answer of end_of_file; fails: the code
};

// Copies the text, so a step can be built from a temporary such as letters(126) and outlive it.
Step w(std::string_view text) {
  return {Step::Kind::word, std::string(text)};
}
Step eof(int answer) {
  return {Step::Kind::test, {}, answer};
}
Step fails(int code) {
  return {Step::Kind::fails, {}, code};
}

// The steps need not reach the end of the file; a row may stop once its point is made.
struct ReadCase {
  const char* name;
  std::string file;
  std::vector<Step> steps;
};

// Opens the file on channel 1 and runs the steps in order. A failing read
// must leave its variable holding the Word it held before.
void run_case(const ReadCase& c) {
  SCOPED_TRACE(c.name);
  host::MemoryFileServices files;
  files.put("words", c.file);
  Channels channels(files);
  channels.open_channel(1, "words", Mode::input);
  // Starts with a text of its own, so that a row whose first read fails, such as the empty file,
  // still has a value to be kept.
  Word variable("before");
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i);
    switch (step.kind) {
      case Step::Kind::word:
        read_word(channels, 1, variable);
        EXPECT_EQ(step.word, variable.view());
        break;
      case Step::Kind::test:
        EXPECT_EQ(step.value, end_of_file(channels, 1));
        break;
      case Step::Kind::fails: {
        // Copied just before the failing read, because the variable carries the Word of the last
        // successful step.
        const Word held = variable;
        expect_raises(step.value, [&] { read_word(channels, 1, variable); });
        EXPECT_EQ(held, variable);
        break;
      }
    }
  }
}

// Without an end mark, the result depends on where the file stops in its record. After "apple" CR
// LF in a short record the test still answers 0 and one empty Word follows, but when CR LF are
// bytes 127 and 128 the end comes at once. Spaces alone also get the answer 0, yet the read then
// skips them, finds no field and fails with 62; with a CR LF behind them they make an empty Word.
// Bytes after an end mark are not reached.
TEST(ReadWord, LinesAndEndOfFile) {
  const ReadCase cases[] = {
      {"empty file", "", {eof(-1), fails(62), eof(-1)}},
      {"as written",
       "apple\r\nbanana\r\n\x1A"s,
       {eof(0), w("apple"), eof(0), w("banana"), eof(-1), fails(62)}},
      {"no line end after the last word",
       "apple\r\nbanana\x1A"s,
       {w("apple"), w("banana"), eof(-1), fails(62)}},
      {"no end mark, 13 bytes",
       "apple\r\nbanana"s,
       {w("apple"), w("banana"), eof(-1), fails(62)}},
      {"no end mark, ends in a line end",
       "apple\r\n"s,
       {w("apple"), eof(0), w(""), eof(-1), fails(62)}},
      {"no end mark, line end is the last byte of a record",
       letters(126) + "\r\n",
       {w(letters(126)), eof(-1), fails(62)}},
      {"trailing blank line",
       "apple\r\n\r\n\x1A"s,
       {w("apple"), eof(0), w(""), eof(-1)}},
      {"blank line in the middle",
       "a\r\n\r\nb\r\n\x1A"s,
       {w("a"), w(""), w("b"), eof(-1)}},
      {"a line of spaces", "   \r\n\x1A"s, {w(""), eof(-1)}},
      {"only spaces before the end mark",
       "    \x1A"s,
       {eof(0), fails(62), eof(-1)}},
      {"only spaces filling a record, no end mark",
       letters(128, ' '),
       {eof(0), fails(62), eof(-1)}},
      {"end mark inside the file",
       "apple\r\n\x1A"
       "banana\r\n"s,
       {w("apple"), eof(-1), fails(62), fails(62)}},
      {"end mark as the last byte of a record",
       letters(125) + "\r\n\x1A" + "banana\r\n",
       {w(letters(125)), eof(-1), fails(62)}},
  };
  for (const ReadCase& c : cases) {
    run_case(c);
  }
}

// A comma or a CR ends a field, and an LF directly after that CR goes with it. An LF met inside a
// field is dropped together with a CR that follows it, so "apple" LF CR "banana" is one Word, and
// a file with bare LF line ends comes out as a single Word. Spaces are dropped at both ends of a
// field, but a TAB is dropped at the front and kept at the back.
TEST(ReadWord, FieldRules) {
  const ReadCase cases[] = {
      {"comma then blank", "a, b\r\n\x1A"s, {w("a"), w("b"), eof(-1)}},
      {"comma before the line end",
       "a,b,\r\n\x1A"s,
       {w("a"), w("b"), w(""), eof(-1)}},
      {"leading and trailing spaces", "  apple  \r\n"s, {w("apple")}},
      {"inner space kept", "ap ple\r\n"s, {w("ap ple")}},
      {"leading TAB dropped", "\tab\r\n"s, {w("ab")}},
      {"trailing TAB kept", "ab\t\r\n"s, {w("ab\t")}},
      {"quote inside an unquoted field", "a\"b\r\n"s, {w("a\"b")}},
      {"NUL dropped", "ap\0ple\r\n\x1A"s, {w("apple"), eof(-1)}},
      {"NUL dropped in quotes", "\"a\0b\"\r\n\x1A"s, {w("ab"), eof(-1)}},
      {"LF inside a field", "apple\nbanana\r\n\x1A"s, {w("applebanana")}},
      {"LF then CR inside a field",
       "apple\n\rbanana\r\n\x1A"s,
       {w("applebanana"), eof(-1)}},
      {"a run of LFs then CR", "ab\n\n\n\rcd\r\n\x1A"s, {w("abcd"), eof(-1)}},
      {"LF, CR, LF is dropped as a whole", "ab\n\r\ncd\r\n"s, {w("abcd")}},
      {"LF line ends make one Word",
       "apple\nbanana\n\x1A"s,
       {w("applebanana"), eof(-1), fails(62)}},
      {"CR without LF, no end mark",
       "apple\rbanana\r"s,
       {w("apple"), w("banana"), eof(0), w(""), eof(-1)}},
      {"CR CR LF", "apple\r\r\nb\r\n\x1A"s, {w("apple"), w(""), w("b")}},
  };
  for (const ReadCase& c : cases) {
    run_case(c);
  }
}

// Between quotes, commas, blanks and line ends are text. After the closing quote, blanks and then
// one comma or line end are taken; other text starts a new field. A TAB there counts as such text,
// hence the empty Word between "abc" and "def". A quote behind a leading TAB does not open a
// quoted field: the comma in "a,b" splits it, and the second part keeps its closing quote.
TEST(ReadWord, QuotedFields) {
  const ReadCase cases[] = {
      {"comma and blank in quotes", "\"a, b\"\r\n\x1A"s, {w("a, b"), eof(-1)}},
      {"blanks kept in quotes", "\"  x  \"\r\n"s, {w("  x  ")}},
      {"line end in quotes", "\"ab\r\ncd\"\r\n\x1A"s, {w("ab\r\ncd"), eof(-1)}},
      {"text after the closing quote",
       "\"abc\"def\r\n\x1A"s,
       {w("abc"), w("def"), eof(-1)}},
      {"blanks and comma after the closing quote",
       "\"abc\"  , next\r\n\x1A"s,
       {w("abc"), w("next"), eof(-1)}},
      {"quote never closed", "\"abc\x1A"s, {w("abc"), eof(-1)}},
      {"empty quotes", "\"\"\r\n\x1A"s, {w(""), eof(-1)}},
      {"TAB after the closing quote",
       "\"abc\"\t,def\r\n\x1A"s,
       {w("abc"), w(""), w("def"), eof(-1)}},
      {"TAB before a quote", "\t\"a b\"\r\n\x1A"s, {w("a b"), eof(-1)}},
      {"TAB before a quote holding a comma",
       "\t\"a,b\"\r\n\x1A"s,
       {w("a"), w("b\""), eof(-1)}},
  };
  for (const ReadCase& c : cases) {
    run_case(c);
  }
}

// A field stops after 255 bytes, and an opening quote counts as one of them. With 255 letters the
// field is full before the CR is seen, so that CR ends one more, empty field; with 254 the CR is
// still taken. In quotes, 253 letters leave room for the closing quote, while after 254 the rest
// is read as a new field.
TEST(ReadWord, FieldLimit) {
  const ReadCase cases[] = {
      {"300 letters",
       letters(255) + letters(45, 'b') + "\r\n\x1A",
       {w(letters(255)), w(letters(45, 'b')), eof(-1)}},
      {"255 letters", letters(255) + "\r\n\x1A", {w(letters(255)), w("")}},
      {"254 letters", letters(254) + "\r\n\x1A", {w(letters(254)), eof(-1)}},
      {"300 letters in quotes",
       "\"" + letters(254) + letters(46, 'b') + "\"\r\n\x1A",
       {w(letters(254)), w(letters(46, 'b') + "\""), eof(-1)}},
      // The opening quote is the 255th byte's company: the closing quote is
      // left for the next field, which then runs to the end of data.
      {"254 letters in quotes",
       "\"" + letters(254) + "\"\r\n\x1A",
       {w(letters(254)), w("\r\n"), eof(-1)}},
      {"253 letters in quotes",
       "\"" + letters(253) + "\"\r\n\x1A",
       {w(letters(253)), eof(-1)}},
  };
  for (const ReadCase& c : cases) {
    run_case(c);
  }
}

// Records are 128 bytes, and the rows put a delicate byte on either side of that edge. 126 letters
// with CR LF fill a record, so the test must look into the next one; 127 letters put the CR last
// and the LF first. In the quoted row, 1 + 125 + 1 bytes and the blank make 128, and z must still
// be there for the next read.
TEST(ReadWord, RecordBoundaries) {
  const ReadCase cases[] = {
      {"test at a record boundary",
       letters(126) + "\r\n" + "next\r\n\x1A",
       {w(letters(126)), eof(0), w("next"), eof(-1)}},
      {"CR last of a record, LF first of the next",
       letters(127) + "\r\n" + "x\r\n\x1A",
       {w(letters(127)), eof(0), w("x"), eof(-1)}},
      {"byte given back after a closing quote ends a record",
       "\"" + letters(125) + "\" " + "z\r\n\x1A",
       {w(letters(125)), w("z"), eof(-1)}},
      {"a Word across two records",
       letters(100) + letters(100, 'b') + "\r\n\x1A",
       {w(letters(100) + letters(100, 'b')), eof(-1)}},
      {"end mark first of a record",
       letters(126) + "\r\n\x1A",
       {w(letters(126)), eof(-1), fails(62)}},
  };
  for (const ReadCase& c : cases) {
    run_case(c);
  }
}

// A first line of n letters puts the next line at byte n + 2.
std::string filler(std::size_t n) {
  return letters(n, 'f') + "\r\n";
}

// filler(120) takes 122 bytes, which leaves 6 in the record, exactly "abcdef"; filler(60) leaves
// 66, so the 254 and 255 byte lines run over more than one edge. The results must be the same as
// for lines that lie within one record.
TEST(ReadWord, LineSplitByTheRecordEnd) {
  std::vector<ReadCase> cases = {
      {"file ends with the record",
       filler(120) + "abcdef",
       {w(letters(120, 'f')), w("abcdef"), eof(-1)}},
      {"CR LF first of the next record",
       filler(120) + "abcdef" + "\r\nnext\r\n\x1A",
       {w(letters(120, 'f')), w("abcdef"), w("next"), eof(-1)}},
      {"end mark first of the next record",
       filler(120) + "abcdef\x1A",
       {w(letters(120, 'f')), w("abcdef"), eof(-1)}},
      {"comma in the next record",
       filler(120) + "abcdefgh,ij\r\n\x1A",
       {w(letters(120, 'f')), w("abcdefgh"), w("ij"), eof(-1)}},
      {"blank before the line end",
       filler(120) + "abcdefgh \r\n\x1A",
       {w(letters(120, 'f')), w("abcdefgh"), eof(-1)}},
      {"LF alone in the next record",
       filler(120) + "abcdefgh\nij\r\n\x1A",
       {w(letters(120, 'f')), w("abcdefghij"), eof(-1)}},
      {"254 bytes across the boundary",
       filler(60) + letters(254) + "\r\n\x1A",
       {w(letters(60, 'f')), w(letters(254)), eof(-1)}},
      {"255 bytes across the boundary",
       filler(60) + letters(255) + "\r\n\x1A",
       {w(letters(60, 'f')), w(letters(255)), w(""), eof(-1)}},
  };
  // A line of 20 letters split after each of its bytes, and its CR and LF.
  const std::string line = "abcdefghijklmnopqrst";
  // The filler line takes 128 - k bytes, so k bytes of the line fall in the first record. At k = 0
  // the line starts the second record, at 20 the CR does, and at 21 the CR is the last byte of the
  // first record and the LF the first of the second.
  for (std::size_t k = 0; k <= line.size() + 1; ++k) {
    const std::size_t n = 128 - 2 - k;
    cases.push_back({"20 letters split",
                     filler(n) + line + "\r\nz\r\n\x1A",
                     {w(letters(n, 'f')), w(line), w("z"), eof(-1)}});
  }
  for (const ReadCase& c : cases) {
    run_case(c);
  }
}

TEST(ReadWord, FailedLoadInsideALine) {
  // The first record ends inside "abcdef"; loading the second fails.
  host::MemoryFileServices files;
  files.put("words", filler(120) + "abcdefgh\r\n\x1A");
  Channels channels(files);
  channels.open_channel(1, "words", Mode::input);
  Word variable;
  read_word(channels, 1, variable);
  ASSERT_EQ(Word(letters(120, 'f')), variable);
  // Set after the first Word, when the first record is already loaded, so the fault strikes in the
  // middle of the second line.
  files.fail_every(host::Service::read_record, host::FaultKind::media_error);
  expect_raises(kDiskMediaError, [&] { read_word(channels, 1, variable); });
  // The letters "abcdef" had been read by then, but none of them may show in the variable.
  EXPECT_EQ(Word(letters(120, 'f')), variable);
  // The record under way was taken: the line goes on from the next one.
  files.clear_faults();
  read_word(channels, 1, variable);
  EXPECT_EQ(Word("gh"), variable);
}

// The two calls differ on a channel open for output: read_word reports the end of input,
// end_of_file a bad mode. A number with no open channel is a bad number for both.
TEST(ReadWord, ChannelChecks) {
  host::MemoryFileServices files;
  files.put("words", "a\r\n\x1A"s);
  Channels channels(files);
  Word variable("held");
  expect_raises(kBadFileNumber, [&] { read_word(channels, 1, variable); });
  expect_raises(kBadFileNumber, [&] { end_of_file(channels, 0); });
  channels.open_channel(3, "out", Mode::output);
  expect_raises(kInputPastEnd, [&] { read_word(channels, 3, variable); });
  expect_raises(kBadFileMode, [&] { end_of_file(channels, 3); });
  EXPECT_EQ(Word("held"), variable);
}

TEST(ReadWord, TestTakesNoByte) {
  // The same file read with and without a test before every read gives the
  // same Words.
  const std::string file = "\"q\" , " + letters(130) + "\r\n\n\rx\r\r\n\x1A";
  std::vector<std::string> plain, tested;
  for (bool test : {false, true}) {
    host::MemoryFileServices files;
    files.put("words", file);
    Channels channels(files);
    channels.open_channel(1, "words", Mode::input);
    std::vector<std::string>& out = test ? tested : plain;
    Word variable;
    for (int i = 0; i < 4; ++i) {
      if (test) {
        EXPECT_EQ(0, end_of_file(channels, 1));
        // Asked twice, so that a byte taken by the first test would also upset the second.
        EXPECT_EQ(0, end_of_file(channels, 1));
      }
      read_word(channels, 1, variable);
      out.emplace_back(variable.view());
    }
    expect_raises(kInputPastEnd, [&] { read_word(channels, 1, variable); });
  }
  // Equal lists could still be wrong in the same way, so the Words are also compared with the
  // expected ones.
  EXPECT_EQ(plain, tested);
  const std::vector<std::string> expected = {"q", letters(130), "x", ""};
  EXPECT_EQ(expected, plain);
}

TEST(ReadWord, EndMarkEndsTheChannelForGood) {
  host::MemoryFileServices files;
  // The literal is split after the end mark because c and d are hex digits and would otherwise be
  // read as part of the \x escape.
  files.put("words",
            "ab\r\n\x1A"
            "cd\r\n"s);
  Channels channels(files);
  channels.open_channel(1, "words", Mode::input);
  // A reference and not a copy, so the checks below see the counters as the latest call left them.
  const Channel& channel = *channels.find_channel(1);
  Word variable;
  read_word(channels, 1, variable);
  EXPECT_EQ("ab", variable.view());
  EXPECT_EQ(-1, end_of_file(channels, 1));
  EXPECT_EQ(kRecordSize - 4, channel.buffer_left);  // the mark is not taken
  // A read takes it: past it, every read finds the end, and the bytes
  // after it are never loaded or read.
  for (int i = 0; i < 2; ++i) {
    // The first round takes the mark; the second reads from a channel that has already ended and
    // must find the same state.
    expect_raises(kInputPastEnd, [&] { read_word(channels, 1, variable); });
    EXPECT_EQ("ab", variable.view());
    EXPECT_EQ(-1, end_of_file(channels, 1));
    EXPECT_EQ(0, channel.buffer_fill);
    EXPECT_EQ(0, channel.buffer_left);
    // Still 1: record 0 was loaded and the failing reads did not move on to another.
    EXPECT_EQ(1u, channel.next_record);
  }
}

}  // namespace
}  // namespace dictmerge
