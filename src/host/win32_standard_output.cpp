/*
 * Tells whether standard output is a console that handles escape sequences, and writes raw bytes
 * to it with WriteFile, past the C library's buffer.
 */
#include <windows.h>

#include <algorithm>

#include "host/standard_output.h"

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

void write_standard_output(std::string_view bytes) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (!bytes.empty()) {
    DWORD put = 0;
    // WriteFile takes a 32-bit count, so a call gets at most 1 GiB; the loop sends the rest.
    const auto size = static_cast<DWORD>(
        std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
    if (!WriteFile(out, bytes.data(), size, &put, nullptr) || put == 0) {
      return;  // a closed pipe, no console, or a full device
    }
    bytes.remove_prefix(put);
  }
}

}  // namespace dictmerge::host
