/*
 * Checks how a Console lays out characters on rows of 80 columns, comparing what a captured
 * terminal received, and the cursor's column, with exact values. Two tables of cases go through
 * one runner, which gives each case its own terminal and console, runs its lambda, flushes and
 * compares. The last test has no fixed texts: it sends the same bytes to two consoles, by put_char
 * and by put_plain, and requires equal results.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/captured_terminal.h"

namespace dictmerge {
namespace {

// What the terminal has been sent once the row under way is sent too.
const std::string& shown(Console& console, host::CapturedTerminal& terminal) {
  // The reference returned is to the terminal's own text, so the terminal must outlive it, and
  // later output shows in it too.
  console.flush();
  return terminal.text;
}

std::string repeat(std::size_t n, char c) {
  return std::string(n, c);
}

struct ConsoleCase {
  const char* name;
  std::function<void(Console&)> run;
  std::string expected;  // what the terminal received
  std::uint8_t column;   // the cursor's column afterwards
};

void run_cases(const ConsoleCase* begin, const ConsoleCase* end) {
  for (const ConsoleCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    host::CapturedTerminal terminal;
    Console console(terminal);
    c->run(console);
    EXPECT_EQ(c->expected, shown(console, terminal));
    // Read after the flush in shown: the case "abc" still expects column 3, so flushing must not
    // move the cursor.
    EXPECT_EQ(c->column, console.column());
  }
}

TEST(Console, CharactersAndRowEnds) {
  const ConsoleCase cases[] = {
      {"three characters", [](Console& k) { k.put_text("abc"); }, "abc", 3},
      {"CR at column 0 gives an empty row", [](Console& k) { k.put_char(13); },
       "\n", 0},
      {"CR after text", [](Console& k) { k.put_text("ab\rc"); }, "ab\nc", 1},
      {"79 characters stay on the row",
       [](Console& k) { k.put_text(repeat(79, 'D')); }, repeat(79, 'D'), 79},
      {"80 characters fill the row, the cursor moves by itself",
       [](Console& k) { k.put_text(repeat(80, 'D')); }, repeat(80, 'D') + "\n",
       0},
      {"the 81st character starts the next row, no empty row",
       [](Console& k) { k.put_text(repeat(81, 'D')); }, repeat(80, 'D') + "\nD",
       1},
      {"one put_char at a time wraps the same way",
       [](Console& k) {
         for (int i = 0; i < 81; ++i) {
           k.put_char('m');
         }
       },
       repeat(80, 'm') + "\nm", 1},
      {"a line end after a full row leaves an empty row",
       [](Console& k) {
         // The 80th letter has already ended the row and put the cursor at column 0, so line_end
         // ends a second, empty row.
         k.put_text(repeat(80, 'D'));
         k.line_end();
       },
       repeat(80, 'D') + "\n\n", 0},
      {"two line ends give one empty row",
       [](Console& k) {
         k.put_text("x");
         k.line_end();
         k.line_end();
       },
       "x\n\n", 0},
      {"a long text runs on over rows, never cut",
       [](Console& k) { k.put_text(repeat(170, 'a')); },
       repeat(80, 'a') + "\n" + repeat(80, 'a') + "\n" + repeat(10, 'a'), 10},
      {"an empty text writes nothing", [](Console& k) { k.put_text(""); }, "",
       0},
  };
  run_cases(std::begin(cases), std::end(cases));
}

TEST(Console, UnsignedDigitsWithoutBlanksOrFitTest) {
  const ConsoleCase cases[] = {
      {"0", [](Console& k) { k.put_unsigned(0); }, "0", 1},
      {"20", [](Console& k) { k.put_unsigned(20); }, "20", 2},
      {"410 after text",
       [](Console& k) {
         k.put_text(" in line ");
         k.put_unsigned(410);
       },
       " in line 410", 12},
      {"65535", [](Console& k) { k.put_unsigned(65535); }, "65535", 5},
      // No fit test: the digits wrap by the character rule.
      {"65535 from column 78",
       [](Console& k) {
         // Columns 78 and 79 take "65", which fills the row; "535" goes on the next one and leaves
         // the cursor at 3.
         k.put_text(repeat(78, 'x'));
         k.put_unsigned(65535);
       },
       repeat(78, 'x') + "65\n535", 3},
  };
  run_cases(std::begin(cases), std::end(cases));
}

TEST(Console, PutPlainIsPutCharOfEachByte) {
  // Every byte but CR, in an order that differs from row to row.
  std::string bytes;
  for (unsigned i = 0; bytes.size() < 200; ++i) {
    // 37 is odd, so the values stay distinct for 256 steps: 5, 42, 79 and so on. At i = 104 the
    // result is 3853 % 256 = 13, the CR, which is skipped.
    const auto c = static_cast<char>((i * 37 + 5) % 256);
    if (c != '\r') {
      bytes.push_back(c);
    }
  }
  // From column 79 a single byte fills the row; from column 0 the lengths 80 and 160 end exactly
  // on a row's edge.
  for (const std::size_t start : {0u, 1u, 79u}) {
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
      SCOPED_TRACE(testing::Message()
                   << "from column " << start << ", " << n << " bytes");
      const std::string_view text(bytes.data(), n);
      host::CapturedTerminal by_char_terminal;
      host::CapturedTerminal plain_terminal;
      Console by_char(by_char_terminal);
      Console plain(plain_terminal);
      by_char.put_text(repeat(start, 's'));
      plain.put_text(repeat(start, 's'));
      for (char c : text) {
        by_char.put_char(static_cast<std::uint8_t>(c));
      }
      plain.put_plain(text);
      // Rows sent as they are made, the cursor, and what follows.
      ASSERT_EQ(by_char_terminal.text, plain_terminal.text);
      ASSERT_EQ(by_char.column(), plain.column());
      // More text on both consoles brings out a difference in held state that the output and
      // column so far would not show.
      by_char.put_text("tail\r!");
      plain.put_text("tail\r!");
      ASSERT_EQ(shown(by_char, by_char_terminal), shown(plain, plain_terminal));
      ASSERT_EQ(by_char.column(), plain.column());
    }
  }
}

}  // namespace
}  // namespace dictmerge
