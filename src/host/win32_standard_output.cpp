#include <windows.h>

#include <algorithm>

#include "host/standard_output.h"
#include "host/win32_errors.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace dictmerge::host {

bool standard_output_is_terminal() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE ||
      !GetConsoleMode(out, &mode)) {
    return false;  // a file or a pipe
  }
  // Where the mode is off it is turned on, and it stays on after the call.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::string write_standard_output(std::string_view bytes) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    return {};  // no standard output at all: the text goes nowhere
  }
  while (!bytes.empty()) {
    DWORD put = 0;
    const auto size = static_cast<DWORD>(
        std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
    if (!WriteFile(out, bytes.data(), size, &put, nullptr)) {
      return words_of_error(GetLastError());  // a closed pipe, a full device
    }
    if (put == 0) {
      // A write that takes nothing has no room for more.
      return words_of_error(ERROR_DISK_FULL);
    }
    bytes.remove_prefix(put);
  }
  return {};
}

std::string close_standard_output() {
  // WriteFile has told of every failure; the handle stays for the process.
  return {};
}

}  // namespace dictmerge::host
