#include "errors/messages.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dictmerge {
namespace {

struct Entry {
  std::uint8_t code;
  std::string_view text;
};

constexpr Entry kEntries[] = {
    {6, "Overflow"},
    {7, "Out of memory"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {52, "Bad file number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {57, "Device I/O Error"},
    {58, "File already exists"},
    {61, "Disk full"},
    {62, "Input past end"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {70, "Disk Write Protect"},
    {71, "Disk not Ready"},
    {72, "Disk Media Error"},
};
constexpr std::string_view kFallback = "Unprintable error";
constexpr std::uint8_t kTableEnd = 0xFF;
constexpr std::uint8_t kLastChar = 0x80;

constexpr std::size_t table_size() {
  std::size_t n = 1 + kFallback.size();
  for (const Entry& e : kEntries) {
    n += 1 + e.text.size();
  }
  return n;
}

// The table as stored: per entry the code byte, then the text with bit 7 set
// on its last character; 0xFF ends the entries and the fallback text follows.
constexpr std::array<std::uint8_t, table_size()> build_table() {
  std::array<std::uint8_t, table_size()> table{};
  std::size_t at = 0;
  auto put_text = [&](std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      auto c = static_cast<std::uint8_t>(text[i]);
      table[at++] = i + 1 == text.size() ? c | kLastChar : c;
    }
  };
  for (const Entry& e : kEntries) {
    table[at++] = e.code;
    put_text(e.text);
  }
  table[at++] = kTableEnd;
  put_text(kFallback);
  return table;
}

constexpr auto kTable = build_table();

// Reads the text that starts at `at`, up to the character with bit 7 set.
std::string text_at(std::size_t at) {
  std::string text;
  while (true) {
    const std::uint8_t c = kTable[at++];
    text.push_back(static_cast<char>(c & ~kLastChar));
    if ((c & kLastChar) != 0) {
      return text;
    }
  }
}

}  // namespace

std::string message_text(ErrorCode code) {
  std::size_t at = 0;
  while (kTable[at] != kTableEnd) {
    if (kTable[at] == code) {
      return text_at(at + 1);
    }
    ++at;
    while ((kTable[at++] & kLastChar) == 0) {
    }
  }
  return text_at(at + 1);
}

}  // namespace dictmerge
