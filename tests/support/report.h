#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dictmerge::testing_support {

// The error report that ends a run's console text.
struct Report {
  std::string message;  // e.g. "Disk full"
  int line = 0;         // the line number it names
};

// The report when the console text ends with a row "<message> in line
// <digits>" and then an empty row; nothing when it does not end so.
std::optional<Report> final_report(std::string_view console);

// The line number of that report, or -1 when there is none.
int reported_line(std::string_view console);

}  // namespace dictmerge::testing_support
