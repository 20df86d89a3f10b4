#include "console/console.h"

#include "console/number_text.h"

namespace dictmerge {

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
