#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dictmerge {

// What a check of a word file finds: a word out of order, or a line that
// reading does not give back as its own text, for one of these reasons.
enum class FindingKind : std::uint8_t {
  linux_lf,   // an LF without a CR before it: the line runs on
  lone_cr,    // a CR without an LF after it: the line is cut there
  comma,      // a comma ends the word
  quote,      // a line that starts with a double quote
  long_line,  // more than 254 bytes in one field
  nul,        // NUL bytes, which reading drops
  blanks,     // leading or trailing blanks, which reading drops
  end_mark,   // bytes after the end mark, or no end mark where one matters
  disorder,   // a word smaller than the one before it
};
inline constexpr std::size_t kFindingKinds = 9;

// The findings of one file: the first few of each kind with their line
// numbers, and how many there were in all. Memory stays small whatever
// the file holds.
class Findings {
 public:
  static constexpr std::size_t kShownPerKind = 10;

  struct Finding {
    std::uint64_t line;
    FindingKind kind;
    std::string message;
  };

  // Counts a finding; keeps its message only while fewer than kShownPerKind
  // of its kind are kept. `message` is called only then.
  template <typename Message>
  void add(FindingKind kind, std::uint64_t line, Message message) {
    const auto k = static_cast<std::size_t>(kind);
    if (counts_[k]++ < kShownPerKind) {
      shown_.push_back({line, kind, message()});
    }
  }

  std::uint64_t count(FindingKind kind) const {
    return counts_[static_cast<std::size_t>(kind)];
  }
  // Every finding but disorder: the lines that do not read as they stand.
  std::uint64_t line_findings() const;
  std::uint64_t total() const;

  // "name:line: message" for each kept finding, by line and kind in the
  // order above (those of a line and kind as they came); then, for each
  // kind with more than were kept, one line with the count of the rest.
  std::string report(std::string_view name) const;

 private:
  std::array<std::uint64_t, kFindingKinds> counts_{};
  std::vector<Finding> shown_;
};

// The first `limit` bytes between double quotes, each shown: printable
// ASCII as it is, a backslash and a double quote after a backslash, any
// other byte as \xHH; then "..." when there were more.
std::string quoted(std::string_view bytes, std::size_t limit = 60);

// A count with its thousands set apart by commas: 12,345.
std::string with_commas(std::uint64_t n);

// The count with commas and the word for it: "1 word", "12,345 words".
std::string counted(std::uint64_t n, std::string_view one,
                    std::string_view more);

}  // namespace dictmerge
