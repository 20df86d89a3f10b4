/*
 * Pins down how findings are printed: counts with commas, raw bytes as quoted text with hex
 * escapes, and a report that sorts what it kept and counts the rest.
 */
#include "check/findings.h"

#include <gtest/gtest.h>

#include <string>

namespace dictmerge {
namespace {

TEST(Findings, NumbersWithCommas) {
  const struct {
    std::uint64_t n;
    const char* text;
  } cases[] = {{0, "0"},          {999, "999"},        {1000, "1,000"},
               {12345, "12,345"}, {999999, "999,999"}, {3300000, "3,300,000"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, with_commas(c.n));
  }
}

TEST(Findings, BytesShownEscaped) {
  const struct {
    // Holds its own length, since the row that starts with a NUL would come out empty if built
    // from a plain literal.
    std::string bytes;
    std::size_t limit;
    const char* shown;
  } cases[] = {
      {"plain text", 60, "\"plain text\""},
      {"a\rb\n", 60, "\"a\\x0db\\x0a\""},
      {std::string("\0\x1f\x7f\x80\xff", 5), 60,
       "\"\\x00\\x1f\\x7f\\x80\\xff\""},
      {"back\\slash \"quote\"", 60, "\"back\\\\slash \\\"quote\\\"\""},
      {"abcdef", 3, "\"abc\"..."},
      {"abc", 3, "\"abc\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(c.shown, quoted(c.bytes, c.limit));
  }
}

TEST(Findings, ByLineThenKindAndTheRestCounted) {
  Findings findings;
  for (std::uint64_t line = 20; line > 0; --line) {
    findings.add(FindingKind::comma, line, [&] { return "c"; });
  }
  findings.add(FindingKind::disorder, 3, [] { return "d"; });
  findings.add(FindingKind::nul, 3, [] { return "n"; });
  // The first ten that came are kept: lines 20 to 11.
  std::string expected = "f:3: n\nf:3: d\n";
  for (int line = 11; line <= 20; ++line) {
    expected += "f:" + std::to_string(line) + ": c\n";
  }
  expected += "f: 10 more lines with a comma not shown\n";
  EXPECT_EQ(expected, findings.report("f"));
  EXPECT_EQ(22u, findings.total());
  // Neither the 22 findings nor the 20 distinct lines: one finding is left out of this count.
  EXPECT_EQ(21u, findings.line_findings());
}

}  // namespace
}  // namespace dictmerge
