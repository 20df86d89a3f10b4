#pragma once

#include <string_view>

#include "host/terminal.h"

namespace dictmerge {

// A quiet run's console: nothing reaches the terminal (no progress letters,
// no line of a failure passed over, no closing line, no clearing of the
// screen) but the error report that ends a run.
class QuietTerminal final : public host::Terminal {
 public:
  explicit QuietTerminal(host::Terminal& terminal) : terminal_(terminal) {}

  void begin() override {}
  void write(std::string_view bytes) override {
    if (report_) {
      terminal_.write(bytes);
    }
  }
  void report_follows() override { report_ = true; }
  void finish() override { terminal_.finish(); }

 private:
  host::Terminal& terminal_;
  bool report_ = false;
};

}  // namespace dictmerge
