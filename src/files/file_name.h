#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dictmerge {

// A name as the directory holds it: drive (0 = current), an 8-byte base and
// a 3-byte extension, both filled up with blanks. Names compare by these.
struct FileName {
  std::uint8_t drive = 0;
  std::array<char, 8> base{};
  std::array<char, 3> extension{};

  // The host's name: the base, then "." and the extension when the extension
  // is not blank, blanks trimmed.
  std::string host_name() const;
  friend bool operator==(const FileName&, const FileName&) = default;
};

// Parses a name. A malformed name (a colon or "/", a character below 0x20,
// a leading dot, more than 8 characters before a dot) raises 52 "Bad file
// number" when for_open is true and 64 "Bad file name" otherwise.
FileName parse_file_name(std::string_view name, bool for_open);

}  // namespace dictmerge
