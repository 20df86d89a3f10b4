/*
 * Turns the collected findings of a file into report text. The counts cover every finding, while
 * messages are kept only up to a cap per kind, so the report prints the kept messages in sorted
 * order and then works out from the counts how many went unshown. The helpers after it make raw
 * bytes and large counts readable within one line.
 */
#include "check/findings.h"

#include <algorithm>

namespace dictmerge {

namespace {

// What the rest of a kind are called in the line that counts them.
constexpr std::array<std::string_view, kFindingKinds> kRestOfKind = {
    "lines ended by LF without CR",
    "CRs without LF",
    "lines with a comma",
    "lines that start with a quote",
    "lines of more than 254 bytes",
    "lines with NUL bytes",
    "lines with blanks that reading drops",
    "end mark findings",
    "words out of order",
};

}  // namespace

std::uint64_t Findings::line_findings() const {
  return total() - count(FindingKind::disorder);
}

std::uint64_t Findings::total() const {
  std::uint64_t sum = 0;
  for (const std::uint64_t n : counts_) {
    sum += n;
  }
  return sum;
}

std::string Findings::report(std::string_view name) const {
  std::vector<const Finding*> by_line;
  for (const Finding& f : shown_) {
    by_line.push_back(&f);
  }
  // Sorting pointers leaves shown_ in the order of adding and copies no message.
  std::stable_sort(
      by_line.begin(), by_line.end(), [](const Finding* a, const Finding* b) {
        return a->line != b->line ? a->line < b->line : a->kind < b->kind;
      });
  std::string out;
  for (const Finding* f : by_line) {
    out.append(name);
    out.append(":");
    out.append(std::to_string(f->line));
    out.append(": ");
    out.append(f->message);
    out.append("\n");
  }
  for (std::size_t k = 0; k < kFindingKinds; ++k) {
    // With 13 counted, 10 are kept and this line says 3 more; at exactly 10 there is no such line.
    if (counts_[k] > kShownPerKind) {
      out.append(name);
      out.append(": ");
      out.append(with_commas(counts_[k] - kShownPerKind));
      out.append(" more ");
      // The texts are indexed by the value of FindingKind, so both lists must keep the same order.
      out.append(kRestOfKind[k]);
      out.append(" not shown\n");
    }
  }
  return out;
}

std::string quoted(std::string_view bytes, std::size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char byte : bytes.substr(0, limit)) {
    // Plain char may be signed: without the cast, a byte such as 0xE9 could give a negative index
    // into kHex.
    const auto c = static_cast<unsigned char>(byte);
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  out.push_back('"');
  if (bytes.size() > limit) {
    out.append("...");
  }
  return out;
}

std::string counted(std::uint64_t n, std::string_view one,
                    std::string_view more) {
  return with_commas(n) + " " + std::string(n == 1 ? one : more);
}

std::string with_commas(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 12345 has three left at i =
    // 2, giving 12,345. The test of i keeps 123456 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      out.push_back(',');
    }
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace dictmerge
