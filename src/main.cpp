// dictmerge: folds the sorted word list "update" into the sorted dictionary
// "dictiona" of the current directory, keeping the previous dictionary as
// "qwertyui".

#include <signal.h>

#include <cstdio>
#include <cstring>

#include "host/posix_file_services.h"
#include "host/stdout_terminal.h"
#include "merge/run.h"

namespace {

constexpr int kUsageError = 2;

constexpr char kUsage[] =
    "Usage: dictmerge\n"
    "\n"
    "Folds the sorted word list \"update\" into the sorted dictionary "
    "\"dictiona\"\n"
    "in the current directory. The previous dictionary is kept as "
    "\"qwertyui\",\n"
    "and \"update\" is deleted once the new dictionary is complete. One "
    "progress\n"
    "letter is printed per word written, then the number of words.\n"
    "\n"
    "Word files hold one word per line, lines ended by CR LF, in 128-byte\n"
    "records closed by the byte 0x1A.\n"
    "\n"
    "Exit status: 0 done, 3 an error was reported (the dictionary and the\n"
    "update file are left as they were), 4 internal error, 2 bad usage,\n"
    "5 another run was working in this directory (nothing was changed).\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this text\n"
    "  --version      show the version\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const char* arg = argv[1];
    if (argc == 2 &&
        (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argc == 2 && std::strcmp(arg, "--version") == 0) {
      std::printf("dictmerge %s\n", DICTMERGE_VERSION);
      return 0;
    }
    std::fprintf(stderr,
                 "dictmerge: unexpected argument '%s' (it takes none; try "
                 "'dictmerge --help')\n",
                 arg);
    return kUsageError;
  }

  dictmerge::host::keep_standard_descriptors_open();

  // A closed console must not stop a run halfway: writes to it just fail.
  // Going past the file-size limit is reported as a full disk instead of
  // killing the process.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);

  dictmerge::host::PosixFileServices files;
  dictmerge::host::StdoutTerminal terminal;
  const int status = dictmerge::run_merge(files, terminal);
  if (status == dictmerge::kEndOtherRun) {
    std::fputs(
        "dictmerge: another run is working in this directory; nothing was "
        "changed\n",
        stderr);
  }
  return status;
}
