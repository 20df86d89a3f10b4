#include "console/console.h"

#include "console/number_text.h"

namespace dictmerge {

namespace {

constexpr std::uint8_t kCarriageReturn = 13;

}  // namespace

void Console::next_row() {
  row_[pending_++] = '\n';
  column_ = 0;
  flush();
}

void Console::flush() {
  if (pending_ > 0) {
    terminal_.write(std::string_view(row_, pending_));
    pending_ = 0;
  }
}

void Console::put_char(std::uint8_t c) {
  if (c == kCarriageReturn) {
    next_row();
    return;
  }
  row_[pending_++] = static_cast<char>(c);
  if (++column_ == kConsoleWidth) {
    // The character filled the last column: the cursor moves to the next row
    // by itself, with no line end sent.
    next_row();
  }
}

void Console::put_text(std::string_view text) {
  for (char c : text) {
    put_char(static_cast<std::uint8_t>(c));
  }
}

void Console::put_unsigned(std::uint16_t n) {
  put_text(unsigned_digits(n));
}

void Console::line_end() {
  put_char(kCarriageReturn);
}

}  // namespace dictmerge
