/*
 * Takes the closing error report off a run's console text by cutting the last row at its marker;
 * reported_line reduces the result to its number.
 */
#include "support/report.h"

namespace dictmerge::testing_support {

std::optional<Report> final_report(std::string_view console) {
  constexpr std::string_view kEnd = "\n\n";
  constexpr std::string_view kMarker = " in line ";
  if (console.size() < kEnd.size() ||
      console.substr(console.size() - kEnd.size()) != kEnd) {
    return std::nullopt;
  }
  std::string_view row = console.substr(0, console.size() - kEnd.size());
  if (const std::size_t start = row.rfind('\n');
      start != std::string_view::npos) {
    row.remove_prefix(start + 1);
  }
  // The last marker counts, so a message may hold the same words; at 0 the message would be empty
  // and is refused.
  const std::size_t at = row.rfind(kMarker);
  if (at == std::string_view::npos || at == 0) {
    return std::nullopt;
  }
  const std::string_view digits = row.substr(at + kMarker.size());
  // Five digits at most keep the number built below at 99999 or less, well inside an int.
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  Report report;
  report.message = std::string(row.substr(0, at));
  for (char digit : digits) {
    report.line = report.line * 10 + (digit - '0');
  }
  return report;
}

int reported_line(std::string_view console) {
  const std::optional<Report> report = final_report(console);
  return report ? report->line : -1;
}

}  // namespace dictmerge::testing_support
