#include "console/console.h"

#include <string>

#include "console/number_text.h"

namespace dictmerge {

namespace {

constexpr std::uint8_t kCarriageReturn = 13;

}  // namespace

void Console::put_char(std::uint8_t c) {
  if (c == kCarriageReturn) {
    terminal_.write("\n");
    column_ = 0;
    return;
  }
  const char cell[2] = {static_cast<char>(c), '\n'};
  if (++column_ == kConsoleWidth) {
    // The character filled the last column: the cursor moves to the next row
    // by itself, with no line end sent.
    terminal_.write(std::string_view(cell, 2));
    column_ = 0;
  } else {
    terminal_.write(std::string_view(cell, 1));
  }
}

void Console::put_text(std::string_view text) {
  // The rows the text makes are gathered first and sent in one write.
  std::string out;
  out.reserve(text.size() + text.size() / kConsoleWidth + 1);
  for (char ch : text) {
    if (static_cast<std::uint8_t>(ch) == kCarriageReturn) {
      out.push_back('\n');
      column_ = 0;
      continue;
    }
    out.push_back(ch);
    if (++column_ == kConsoleWidth) {
      out.push_back('\n');
      column_ = 0;
    }
  }
  if (!out.empty()) {
    terminal_.write(out);
  }
}

void Console::put_unsigned(std::uint16_t n) {
  put_text(unsigned_digits(n));
}

void Console::line_end() {
  put_char(kCarriageReturn);
}

}  // namespace dictmerge
