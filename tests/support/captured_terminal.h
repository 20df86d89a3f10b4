#pragma once

#include <string>

#include "host/terminal.h"

namespace dictmerge::host {

// A console for tests: everything written is appended to `text`.
class CapturedTerminal final : public Terminal {
 public:
  void begin() override { ++begins; }
  void write(std::string_view bytes) override { text.append(bytes); }
  void finish() override { ++finishes; }

  std::string text;
  int begins = 0;
  int finishes = 0;
};

}  // namespace dictmerge::host
