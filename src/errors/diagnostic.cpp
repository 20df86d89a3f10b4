/*
 * Builds each line as a string and returns it unwritten; file names pass through quoted_name,
 * while actions, reasons and hint texts go in as they stand.
 */
#include "errors/diagnostic.h"

namespace dictmerge {

namespace {

constexpr std::string_view kProgram = "dictmerge: ";

}  // namespace

std::string quoted_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : name) {
    // Where char is signed, a byte such as 0xc3 would be negative, pass the test below 0x20 and
    // index kHex out of range.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string diagnostic_line(const Diagnostic& diagnostic) {
  std::string line(kProgram);
  line += "cannot ";
  line += diagnostic.action;
  line += ' ';
  line += quoted_name(diagnostic.file.empty() ? "." : diagnostic.file);
  if (!diagnostic.to.empty()) {
    line += " to ";
    line += quoted_name(diagnostic.to);
  }
  if (diagnostic.line != 0) {
    line += " (line " + std::to_string(diagnostic.line) + ")";
  }
  line += ": ";
  line += diagnostic.reason;
  line += '\n';
  return line;
}

std::string hint_line(std::string_view text) {
  std::string line(kProgram);
  line += text;
  line += '\n';
  return line;
}

std::string write_error_line(std::string_view reason) {
  // The copy is needed because a literal and a string_view have no operator+ between them.
  return hint_line("write error: " + std::string(reason));
}

}  // namespace dictmerge
