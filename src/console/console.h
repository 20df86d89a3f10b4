#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/terminal.h"

namespace dictmerge {

inline constexpr std::uint8_t kConsoleWidth = 80;
inline constexpr std::uint8_t kCarriageReturn = 13;

// The console: a display of kConsoleWidth columns on the host terminal. It
// tracks the cursor's column from what it writes; each move to the next row
// is sent to the terminal as "\n".
class Console {
 public:
  explicit Console(host::Terminal& terminal) : terminal_(terminal) {}

  // Writes one character: CR moves to column 0 of the next row; any other
  // byte is written at the cursor, and one written in the last column moves
  // the cursor to the next row.
  [[gnu::always_inline]] void put_char(std::uint8_t c) {
    if (c == kCarriageReturn) {
      next_row();
      return;
    }
    row_[pending_++] = static_cast<char>(c);
    if (++column_ == kConsoleWidth) {
      // The character filled the last column: the cursor moves to the next
      // row by itself, with no line end sent.
      next_row();
    }
  }
  void put_text(std::string_view text);
  // put_char of each byte of a text that holds no CR.
  void put_plain(std::string_view text);
  // The digits of n, no blanks, no fit test.
  void put_unsigned(std::uint16_t n);
  // A CR: always moves to the next row, also from column 0.
  void line_end();
  // Sends the characters of the row under way to the terminal; whole rows
  // are sent as they are made.
  void flush();

  std::uint8_t column() const { return column_; }
  std::uint8_t width() const { return kConsoleWidth; }
  host::Terminal& terminal() { return terminal_; }

 private:
  void next_row();

  host::Terminal& terminal_;
  std::uint8_t column_ = 0;
  // The row under way, and its "\n" once it is made: what the terminal has
  // not been sent yet.
  char row_[kConsoleWidth + 1];
  std::size_t pending_ = 0;
};

}  // namespace dictmerge
