/*
 * Gathers characters in a one-row buffer and sends them to the terminal row by row, tracking the
 * column so that a full row ends itself.
 */
#include "console/console.h"

#include <algorithm>
#include <cassert>

#include "console/number_text.h"
#include "files/byte_copy.h"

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

void Console::put_plain(std::string_view text) {
  assert(text.find(static_cast<char>(kCarriageReturn)) == text.npos);
  while (!text.empty()) {
    // k is at least 1, since a full row is ended at once and column_ stays below 80: from column
    // 75, ten bytes go out as 5 and 5.
    const std::size_t k =
        std::min<std::size_t>(text.size(), kConsoleWidth - column_);
    copy_bytes(row_ + pending_, text.data(), k);
    pending_ += k;
    column_ = static_cast<std::uint8_t>(column_ + k);
    text.remove_prefix(k);
    if (column_ == kConsoleWidth) {
      next_row();
    }
  }
}

void Console::put_unsigned(std::uint16_t n) {
  put_text(unsigned_digits(n));
}

void Console::line_end() {
  put_char(kCarriageReturn);
}

}  // namespace dictmerge
