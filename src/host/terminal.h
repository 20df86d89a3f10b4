#pragma once

#include <string_view>

namespace dictmerge::host {

// Where the console's text goes. The console sends printable bytes and "\n"
// for each move to the next row.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // At the start of a run: on a real terminal, clear the screen, put the
  // cursor home and hide it.
  virtual void begin() = 0;
  virtual void write(std::string_view bytes) = 0;
  // The error report that ends the run follows: a terminal that shows
  // nothing else shows it.
  virtual void report_follows() {}
  // At the end of a run: show the cursor again and write everything out.
  virtual void finish() = 0;
};

}  // namespace dictmerge::host
