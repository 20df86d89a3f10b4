#include "console/printer.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "console/single.h"
#include "support/bytes.h"
#include "support/captured_terminal.h"
#include "support/channel_printer.h"
#include "support/expect_raises.h"
#include "support/memory_file_services.h"

namespace dictmerge {
namespace {

// What the terminal has been sent once the row under way is sent too.
const std::string& shown(Console& console, host::CapturedTerminal& terminal) {
  console.flush();
  return terminal.text;
}

using testing_support::ChannelPrinter;
using testing_support::expect_raises;
using testing_support::word_file;

std::string repeat(std::size_t n, char c) {
  return std::string(n, c);
}

constexpr std::string_view kFinishing = "finishing ...";
constexpr std::string_view kConsists = "the dictionary now consists of";

// Worked Single values, by their bytes.
constexpr Single kZero{};
constexpr Single k1234 = Single::from_bytes(0x00, 0x40, 0x1A, 0x8B);
constexpr Single k9999999 = Single::from_bytes(0x7F, 0x96, 0x18, 0x98);
constexpr Single k10000000 = Single::from_bytes(0x80, 0x96, 0x18, 0x98);
constexpr Single k2To24 = Single::from_bytes(0x00, 0x00, 0x00, 0x99);

// The console.
class PrinterTest : public ::testing::Test {
 protected:
  void letters(std::size_t k) {
    for (std::size_t i = 0; i < k; ++i) {
      printer.print_item(Item::of_text("D"), Separator::none);
    }
  }
  void text(std::string_view t, Separator s = Separator::none) {
    printer.print_item(Item::of_text(t), s);
  }
  host::CapturedTerminal terminal;
  Console console{terminal};
  Printer printer{console};
};

// What a fresh console shows after `letters` progress letters "D" and what
// `then` prints, and the column it is left at.
struct AfterLetters {
  std::string text;
  std::uint8_t column;
};

template <typename Then>
AfterLetters shown_after_letters(std::size_t letters, Then then) {
  host::CapturedTerminal terminal;
  Console console(terminal);
  Printer printer(console);
  for (std::size_t i = 0; i < letters; ++i) {
    printer.print_item(Item::of_text("D"), Separator::none);
  }
  then(printer);
  return {shown(console, terminal), console.column()};
}

TEST_F(PrinterTest, ErrorLineOfCodeAndLineNumber) {
  printer.print_item(Item::of_integer(53), Separator::zone);
  single_from_unsigned(20);
  printer.print_item(Item::of_single(accumulator), Separator::end);
  // 18 characters: twelve blanks between the 3 of 53 and the 2 of 20.
  EXPECT_EQ(" 53            20 \n", shown(console, terminal));
  EXPECT_EQ(0, console.column());
}

TEST(PrinterLayout, ErrorLineAfterLetters) {
  const struct {
    std::size_t letters;
    std::string expected;
  } cases[] = {
      // The number fits; the zone after it does not, so the line ends.
      {70, repeat(70, 'D') + " 53 \n 20 \n"},
      // The number does not fit (L = 4 at column 77).
      {77, repeat(77, 'D') + "\n 53" + repeat(12, ' ') + "20 \n"},
      {42, repeat(42, 'D') + " 53" + repeat(12, ' ') + "20 \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.letters << " letters");
    const AfterLetters shown = shown_after_letters(c.letters, [](Printer& p) {
      p.print_item(Item::of_integer(53), Separator::zone);
      p.print_item(Item::of_single(Single::from_bytes(0, 0, 0x20, 0x85)),
                   Separator::end);
    });
    EXPECT_EQ(c.expected, shown.text);
  }
}

TEST(PrinterLayout, CompletionAfterLetters) {
  const std::string tail = std::string(kConsists) + " 1234 words\n";
  const std::string fin(kFinishing);
  const struct {
    std::size_t letters;
    std::string expected;
  } cases[] = {
      {0, fin + tail},
      {1, "D" + fin + tail},
      {25, repeat(25, 'D') + fin + tail},
      // A full row of 80: it wraps by itself, the line end leaves an empty row.
      {26, repeat(26, 'D') + fin + std::string(kConsists) + " 1234 words\n\n"},
      {27, repeat(27, 'D') + fin + std::string(kConsists) + " 1234 \nwords\n"},
      {30, repeat(30, 'D') + fin + std::string(kConsists) + " 1234 \nwords\n"},
      // The number's blank fills column 79: no line end before "words".
      {31, repeat(31, 'D') + fin + std::string(kConsists) + " 1234 \nwords\n"},
      {32, repeat(32, 'D') + fin + std::string(kConsists) + "\n 1234 words\n"},
      {37, repeat(37, 'D') + fin + std::string(kConsists) + "\n 1234 words\n"},
      {38, repeat(38, 'D') + fin + "\n" + tail},
      {50, repeat(50, 'D') + fin + "\n" + tail},
      // "finishing ..." fills the row; the closing line follows directly.
      {67, repeat(67, 'D') + fin + "\n" + tail},
      {68, repeat(68, 'D') + "\n" + fin + tail},
      {79, repeat(79, 'D') + "\n" + fin + tail},
      // The 80 letters wrap by themselves.
      {80, repeat(80, 'D') + "\n" + fin + tail},
      {81, repeat(80, 'D') + "\nD" + fin + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.letters << " letters");
    const AfterLetters shown = shown_after_letters(c.letters, [](Printer& p) {
      p.print_item(Item::of_text(kFinishing), Separator::none);
      p.print_item(Item::of_text(kConsists), Separator::none);
      p.print_item(Item::of_single(k1234), Separator::none);
      p.print_item(Item::of_text("words"), Separator::end);
    });
    EXPECT_EQ(c.expected, shown.text);
    EXPECT_EQ(0, shown.column);
  }
}

TEST_F(PrinterTest, FinishingLeavesTheCursorAfterIt) {
  letters(68);
  text(kFinishing);
  EXPECT_EQ(repeat(68, 'D') + "\n" + std::string(kFinishing),
            shown(console, terminal));
  EXPECT_EQ(13, console.column());
}

TEST(PrinterLayout, ClosingLineCounts) {
  const std::string head = std::string(kFinishing) + std::string(kConsists);
  const struct {
    const char* name;
    Single count;
    std::string expected;
  } cases[] = {
      {"0", kZero, head + " 0 words\n"},
      {"9999999", k9999999, head + " 9999999 words\n"},
      {"10000000", k10000000, head + " 1E+07 words\n"},
      {"2^24", k2To24, head + " 1.677722E+07 words\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::CapturedTerminal terminal;
    Console console(terminal);
    Printer printer(console);
    printer.print_item(Item::of_text(kFinishing), Separator::none);
    printer.print_item(Item::of_text(kConsists), Separator::none);
    printer.print_item(Item::of_single(c.count), Separator::none);
    printer.print_item(Item::of_text("words"), Separator::end);
    EXPECT_EQ(c.expected, shown(console, terminal));
  }
}

// The console output of one item printed at `column` (reached by a text
// item of that many bytes from column 0), and the column after it.
struct Printed {
  std::string text;
  std::uint8_t column;
};

Printed print_at(std::size_t column, const Item& item, Separator separator) {
  host::CapturedTerminal terminal;
  Console console(terminal);
  Printer printer(console);
  const std::string first(column, 'x');
  printer.print_item(Item::of_text(first), Separator::none);
  const std::size_t before = shown(console, terminal).size();
  printer.print_item(item, separator);
  return {shown(console, terminal).substr(before), console.column()};
}

TEST(PrinterLayout, ZoneSeparator) {
  const struct {
    std::size_t column;
    std::string printed;
    std::uint8_t column_after;
  } cases[] = {
      // Blanks to the next zone; from a zone's start a whole zone.
      {0, repeat(14, ' '), 14},
      {4, repeat(10, ' '), 14},
      {28, repeat(14, ' '), 42},
      // 56 is the last zone with 14 columns before the width.
      {42, repeat(14, ' '), 56},
      {55, " ", 56},
      // From column 56 on the line ends and no blank is written.
      {56, "\n", 0},
      {60, "\n", 0},
      {66, "\n", 0},
      {79, "\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "zone at column " << c.column);
    const Printed p = print_at(c.column, Item::of_text(""), Separator::zone);
    EXPECT_EQ(c.printed, p.text);
    EXPECT_EQ(c.column_after, p.column);
  }
}

// What a fit-test row prints: n letters 'y', or an integer.
struct Letters {
  std::size_t n;
};
using FitItem = std::variant<Letters, std::int16_t>;

TEST(PrinterLayout, FitTestBeforeAnItem) {
  const struct {
    const char* name;
    std::size_t column;
    FitItem item;
    std::string printed;
    std::uint8_t column_after;
  } cases[] = {
      {"text fills the row exactly", 30, Letters{50}, repeat(50, 'y') + "\n",
       0},
      {"text one too long starts a new line", 30, Letters{51},
       "\n" + repeat(51, 'y'), 51},
      {"text too long at column 0: no line end", 0, Letters{100},
       repeat(80, 'y') + "\n" + repeat(20, 'y'), 20},
      {"text too long after a wrapped row: no empty row", 80, Letters{100},
       repeat(80, 'y') + "\n" + repeat(20, 'y'), 20},
      {"text too long at column 5: a line end, then it runs on", 5,
       Letters{100}, "\n" + repeat(80, 'y') + "\n" + repeat(20, 'y'), 20},
      {"255 bytes of text at column 0", 0, Letters{255},
       repeat(80, 'y') + "\n" + repeat(80, 'y') + "\n" + repeat(80, 'y') +
           "\n" + repeat(15, 'y'),
       15},
      {"number of length 6 at 74: fits, its blank fills the row", 74,
       std::int16_t{1234}, " 1234 \n", 0},
      {"number of length 6 at 75: a line end first", 75, std::int16_t{1234},
       "\n 1234 ", 6},
      {"number of length 3 at 77: fits exactly", 77, std::int16_t{7}, " 7 \n",
       0},
      {"number of length 3 at 78: a line end first", 78, std::int16_t{7},
       "\n 7 ", 3},
      {"negative number", 0, std::int16_t{-32768}, "-32768 ", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Letters* const letters = std::get_if<Letters>(&c.item);
    const std::string text(letters != nullptr ? letters->n : 0, 'y');
    const Item item = letters != nullptr
                          ? Item::of_text(text)
                          : Item::of_integer(std::get<std::int16_t>(c.item));
    const Printed p = print_at(c.column, item, Separator::none);
    EXPECT_EQ(c.printed, p.text);
    EXPECT_EQ(c.column_after, p.column);
  }
}

TEST(PrinterLayout, LineEndAfterAFullRowGivesAnEmptyRow) {
  const Printed p = print_at(80, Item::of_text(""), Separator::end);
  EXPECT_EQ("\n", p.text);
  EXPECT_EQ(0, p.column);
}

// An output channel 3 on "dictiona" and an input channel 1 on "qwertyui",
// with items printed on the channels through the channel printer and on the
// console through the printer.
class PrinterChannelTest : public PrinterTest {
 protected:
  void SetUp() override {
    files.put("qwertyui", word_file({"old"}));
    channels.open_channel(1, "qwertyui", Mode::input);
    channels.open_channel(3, "dictiona", Mode::output);
  }
  void on_channel(std::string_view t, Separator s = Separator::none) {
    on_channels.print_item(Item::of_text(t), s);
  }
  std::string closed_output() {
    channels.close_all_channels();
    return files.get("dictiona").value_or("<missing>");
  }
  host::MemoryFileServices files;
  Channels channels{files};
  ChannelPrinter on_channels{channels};
};

TEST_F(PrinterChannelTest, TextWithEndWritesTheLine) {
  const std::string long_word = repeat(255, 'z');
  on_channels.select(3);
  for (std::string_view w : {std::string_view("apple"), std::string_view(""),
                             std::string_view(long_word)}) {
    on_channel(w, Separator::end);
  }
  EXPECT_EQ(word_file({"apple", "", long_word}), closed_output());
  EXPECT_EQ("", shown(console, terminal));
}

TEST_F(PrinterChannelTest, ItemsOnAChannelHaveNoLineWidth) {
  on_channels.select(3);
  Channel& channel = *channels.find_channel(3);
  EXPECT_EQ(testing_support::kNoLineLimit, on_channels.width(channel));
  // The error line's items: the same columns as on the console, CR LF.
  on_channels.print_item(Item::of_integer(53), Separator::zone);
  on_channels.print_item(Item::of_single(Single::from_bytes(0, 0, 0x20, 0x85)),
                         Separator::end);
  // A zone from column 60 moves on to 70 instead of ending the line.
  on_channel(repeat(60, 'x'), Separator::zone);
  EXPECT_EQ(70, on_channels.column(channel));
  on_channel("Y", Separator::end);
  // Past the console's width nothing breaks the line; the column counts on
  // modulo 256 and the zone follows it.
  on_channel(repeat(200, 'a'));
  on_channel(repeat(50, 'b'), Separator::zone);  // column 250: two blanks
  EXPECT_EQ(252, on_channels.column(channel));
  on_channel("Y");
  on_channel(repeat(10, 'c'));  // the column passes 255 and starts again at 7
  EXPECT_EQ(7, on_channels.column(channel));
  on_channels.line_end();
  EXPECT_EQ(0, on_channels.column(channel));
  EXPECT_EQ(
      word_file(std::string(" 53") + repeat(12, ' ') + "20 \r\n" +
                repeat(60, 'x') + repeat(10, ' ') + "Y\r\n" + repeat(200, 'a') +
                repeat(50, 'b') + "  Y" + repeat(10, 'c') + "\r\n"),
      closed_output());
  EXPECT_EQ("", shown(console, terminal));
}

TEST_F(PrinterChannelTest, ItemsOnAChannelOfAWidthTakeTheFitTest) {
  on_channels.select(3);
  Channel& channel = *channels.find_channel(3);
  on_channels.set_width(channel, 20);
  on_channel(repeat(15, 'a'));
  on_channel(repeat(5, 'b'));   // fills the width exactly
  on_channel("c");              // one too long: a line end first
  on_channel(repeat(25, 'd'));  // too long at column 1: a line end, no more
  EXPECT_EQ(25, on_channels.column(channel));
  // Beyond the width: the fit test ends the line before "e", and the zone's
  // fit test after it ends that line too.
  on_channel("e", Separator::zone);
  EXPECT_EQ(0, on_channels.column(channel));
  on_channels.print_item(Item::of_integer(7), Separator::none);
  EXPECT_EQ(3, on_channels.column(channel));
  EXPECT_EQ(word_file(repeat(15, 'a') + repeat(5, 'b') + "\r\nc\r\n" +
                      repeat(25, 'd') + "\r\ne\r\n 7 "),
            closed_output());
}

TEST_F(PrinterChannelTest, SelectConsoleAndChannelInTurn) {
  on_channels.select(3);
  on_channel("to file", Separator::end);
  text("to console", Separator::end);
  printer.line_end();
  on_channels.line_end();
  EXPECT_EQ("to console\n\n", shown(console, terminal));
  EXPECT_EQ(word_file({"to file", ""}), closed_output());
}

TEST_F(PrinterChannelTest, SelectOutputFailuresKeepTheSelection) {
  const struct {
    const char* name;
    int number;
    ErrorCode code;
  } cases[] = {
      {"never opened", 2, kBadFileNumber},
      {"outside the numbers", 0, kBadFileNumber},
      {"input channel", 1, kBadFileMode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelPrinter fresh(channels);
    expect_raises(c.code, [&] { fresh.select(c.number); });
    EXPECT_EQ(nullptr, fresh.selected());

    on_channels.select(3);
    Channel* three = on_channels.selected();
    ASSERT_NE(nullptr, three);
    EXPECT_EQ(3, three->number);
    expect_raises(c.code, [&] { on_channels.select(c.number); });
    EXPECT_EQ(three, on_channels.selected());
  }
  // The last selection (channel 3) still takes the items.
  on_channel("kept", Separator::end);
  EXPECT_EQ(word_file({"kept"}), closed_output());
  EXPECT_EQ("", shown(console, terminal));
}

}  // namespace
}  // namespace dictmerge
