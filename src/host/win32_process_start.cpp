#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "errors/exit_status.h"
#include "host/break_key.h"
#include "host/process_start.h"
#include "host/win32_errors.h"
#include "host/win32_paths.h"

namespace dictmerge::host {

std::string enter_directory(const std::string& directory) {
  std::wstring wide;
  if (!utf16_of(directory, wide)) {
    return unconvertible_name_reason();
  }
  return SetCurrentDirectoryW(wide.c_str()) ? std::string()
                                            : words_of_error(GetLastError());
}

void take_arguments(int& argc, char**& argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    // The C runtime's arguments went through the code page: no name is
    // taken from them.
    std::fputs("dictmerge: the command line cannot be read\n", stderr);
    std::exit(kEndNoLineNumber);
  }
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.assign(static_cast<std::size_t>(count), {});
  for (int i = 0; i < count; ++i) {
    texts[static_cast<std::size_t>(i)] = utf8_of(wide[i]);
  }
  LocalFree(wide);
  pointers.clear();
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
}

// The standard streams carry bytes as they are: no CR is added before an
// LF, and neither CR LF nor the byte 0x1A of a word list on standard input
// is taken for a line end or an end of file. A write past a full disk is
// reported by the write itself, and a closed console makes writes fail, so
// only the break key needs a handler.
void start_process(bool merge_run) {
  if (merge_run) {
    // Kept until the process ends.
    static BreakKey whole_run;
    whole_run.ignore();
  }
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace dictmerge::host
