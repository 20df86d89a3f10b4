#pragma once

#include <cstddef>
#include <string>

#include "host/terminal.h"

namespace dictmerge::host {

// The console on standard output. It decides once whether standard output is
// a terminal: only then are escape sequences written (clear, hide and show the
// cursor) and the buffer written out at every row. Otherwise it writes in
// large blocks. Whatever is buffered is written by finish() and on
// destruction. A write that fails drops its bytes and changes nothing else;
// the first failure is kept, for the end of the run to tell.
class StdoutTerminal final : public Terminal {
 public:
  // What is written at once when standard output is not a terminal.
  static constexpr std::size_t kBlockSize = 16 * 1024;

  StdoutTerminal();
  ~StdoutTerminal() override;

  void begin() override;
  void write(std::string_view bytes) override;
  void finish() override;

  bool is_terminal() const { return is_terminal_; }
  // The system's words for the first write that failed; empty while none
  // has.
  const std::string& write_failure() const { return write_failure_; }

 private:
  void write_out();
  // Writes `bytes` to standard output, keeping the first failure.
  void put(std::string_view bytes);

  bool is_terminal_;
  bool cursor_hidden_ = false;
  std::string buffer_;
  std::string write_failure_;
};

}  // namespace dictmerge::host
