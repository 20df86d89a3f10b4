/*
 * Converts names between UTF-8 and the UTF-16 that Windows calls take. The way in is strict:
 * utf16_of refuses what it cannot map exactly. The way out, utf8_of, has no failure result.
 * open_path converts first and opens only a name that passed, so both kinds of failure reach its
 * caller as a null pointer with errno set.
 */
#include "host/win32_paths.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/paths.h"

namespace dictmerge::host {

const char* unconvertible_name_reason() {
  // Copied once, as a later strerror call may overwrite the buffer it returned.
  static const std::string words = std::strerror(EILSEQ);
  return words.c_str();
}

bool utf16_of(std::string_view text, std::wstring& out) {
  out.clear();
  // MultiByteToWideChar fails on a length of 0, so empty text is settled here.
  if (text.empty()) {
    return true;
  }
  if (text.find('\0') != std::string_view::npos) {
    return false;
  }
  const int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                          static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) {
    return false;
  }
  // Filled apart from `out`, which stays empty if the second call fails.
  std::wstring converted(static_cast<std::size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                          static_cast<int>(text.size()), converted.data(),
                          size) != size) {
    return false;
  }
  out = std::move(converted);
  return true;
}

std::string utf8_of(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  const auto put = [&out](std::uint32_t byte) {
    out.push_back(static_cast<char>(byte));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = static_cast<std::uint16_t>(text[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      put(c);
    } else if (c < 0x800) {
      put(0xC0 | (c >> 6));
      put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      put(0xE0 | (c >> 12));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    } else {
      put(0xF0 | (c >> 18));
      put(0x80 | ((c >> 12) & 0x3F));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::FILE* open_path(const std::string& path) {
  std::wstring name;
  if (!utf16_of(path, name)) {
    errno = EILSEQ;
    return nullptr;
  }
  return _wfopen(name.c_str(), L"rb");
}

}  // namespace dictmerge::host
