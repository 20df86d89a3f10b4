/*
 * Turns a name into blank-filled base and extension fields, and those fields back into the host's
 * spelling. Parsing checks each character before it splits the name at the first dot. Trimming
 * drops trailing blanks, so an empty or all-blank name gives an empty host name, which callers
 * must handle.
 */
#include "files/file_name.h"

#include <algorithm>

#include "errors/failure.h"

namespace dictmerge {

namespace {

void fill_blanks(char* first, char* last) {
  for (; first != last; ++first) {
    *first = ' ';
  }
}

}  // namespace

std::string FileName::host_name() const {
  std::size_t base_length = base.size();
  while (base_length > 0 && base[base_length - 1] == ' ') {
    --base_length;
  }
  std::size_t extension_length = extension.size();
  while (extension_length > 0 && extension[extension_length - 1] == ' ') {
    --extension_length;
  }
  std::string name(base.data(), base_length);
  if (extension_length > 0) {
    name.push_back('.');
    name.append(extension.data(), extension_length);
  }
  return name;
}

FileName parse_file_name(std::string_view name, bool for_open) {
  const ErrorCode malformed = for_open ? kBadFileNumber : kBadFileName;
  for (char c : name) {
    // A colon would be a drive or device prefix, a "/" a directory; this
    // system names plain files of the current directory only.
    if (static_cast<unsigned char>(c) < 0x20 || c == ':' || c == '/') {
      raise_error(malformed);
    }
  }
  FileName parsed;
  fill_blanks(parsed.base.begin(), parsed.base.end());
  fill_blanks(parsed.extension.begin(), parsed.extension.end());
  const std::size_t dot = name.find('.');
  // Without a dot, find gives npos, which must pass here: a long undotted name is split below, not
  // refused.
  if (dot == 0 || (dot != std::string_view::npos && dot > parsed.base.size())) {
    raise_error(malformed);
  }
  const std::string_view base = name.substr(0, std::min(dot, name.size()));
  std::string_view extension;
  if (dot != std::string_view::npos) {
    extension = name.substr(dot + 1);
  } else if (base.size() > parsed.base.size()) {
    // Characters from the ninth on spill over: "dictionary" gives base "dictiona" and extension
    // "ry", hence the host name "dictiona.ry".
    extension = base.substr(parsed.base.size());
  }
  const std::size_t base_length = std::min(base.size(), parsed.base.size());
  // A longer extension is cut without an error, so "a.text" and "a.tex" parse to equal names.
  const std::size_t extension_length =
      std::min(extension.size(), parsed.extension.size());
  std::copy_n(base.begin(), base_length, parsed.base.begin());
  std::copy_n(extension.begin(), extension_length, parsed.extension.begin());
  return parsed;
}

}  // namespace dictmerge
