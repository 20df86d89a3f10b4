#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace dictmerge::testing_support {

// n bytes of one letter, for long fields.
inline std::string letters(std::size_t n, char c = 'a') {
  return std::string(n, c);
}

// The lines of a range of texts, each ended by CR LF.
template <typename Lines>
std::string crlf_lines(const Lines& lines) {
  std::string out;
  for (const auto& line : lines) {
    out.append(std::string_view(line));
    out.append("\r\n");
  }
  return out;
}

inline std::string crlf_lines(std::initializer_list<std::string_view> lines) {
  return crlf_lines<std::initializer_list<std::string_view>>(lines);
}

// The bytes padded with NULs to a whole number of 128-byte records.
inline std::string pad_to_record(std::string bytes) {
  const std::size_t rest = bytes.size() % 128;
  if (rest != 0 || bytes.empty()) {
    bytes.append(128 - rest, '\0');
  }
  return bytes;
}

// The bytes that closing an output channel leaves for these lines: the lines,
// the end mark, and as filler the bytes that the record buffer still holds at
// those positions (NULs in the first record, else the previous record's).
inline std::string word_file(std::string_view lines_bytes) {
  std::string content(lines_bytes);
  content.push_back('\x1A');
  std::string file = pad_to_record(content);
  const std::size_t last = (content.size() - 1) / 128 * 128;
  if (last >= 128) {
    for (std::size_t i = content.size(); i < file.size(); ++i) {
      file[i] = file[i - 128];
    }
  }
  return file;
}

inline std::string word_file(std::initializer_list<std::string_view> lines) {
  return word_file(crlf_lines(lines));
}

// The word file of these words, one a line.
inline std::string word_file_of(const std::vector<std::string>& words) {
  return word_file(crlf_lines(words));
}

}  // namespace dictmerge::testing_support
