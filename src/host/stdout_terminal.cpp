#include "host/stdout_terminal.h"

#include <utility>

#include "host/standard_output.h"

namespace dictmerge::host {

namespace {

constexpr std::string_view kClearAndHide = "\x1b[H\x1b[2J\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

}  // namespace

StdoutTerminal::StdoutTerminal() : is_terminal_(standard_output_is_terminal()) {
  // Room for a block and the row that completes it, so that the buffer is
  // not moved while it fills.
  buffer_.reserve(2 * kBlockSize);
}

StdoutTerminal::~StdoutTerminal() {
  finish();
}

void StdoutTerminal::begin() {
  if (!is_terminal_) {
    return;
  }
  buffer_.append(kClearAndHide);
  cursor_hidden_ = true;
  write_out();
}

void StdoutTerminal::write(std::string_view bytes) {
  const std::size_t start = buffer_.size();
  buffer_.append(bytes);
  if (is_terminal_) {
    // Whole rows are shown as soon as they are complete.
    const std::size_t row_end = bytes.rfind('\n');
    if (row_end != std::string_view::npos) {
      const std::size_t rows = start + row_end + 1;
      put(std::string_view(buffer_).substr(0, rows));
      buffer_.erase(0, rows);
    }
    return;
  }
  if (buffer_.size() >= kBlockSize) {
    const std::size_t whole = buffer_.size() / kBlockSize * kBlockSize;
    put(std::string_view(buffer_).substr(0, whole));
    buffer_.erase(0, whole);
  }
}

void StdoutTerminal::finish() {
  if (cursor_hidden_) {
    buffer_.append(kShowCursor);
    cursor_hidden_ = false;
  }
  write_out();
}

void StdoutTerminal::write_out() {
  put(buffer_);
  buffer_.clear();
}

void StdoutTerminal::put(std::string_view bytes) {
  std::string failure = write_standard_output(bytes);
  if (write_failure_.empty()) {
    write_failure_ = std::move(failure);
  }
}

}  // namespace dictmerge::host
