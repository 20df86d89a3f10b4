#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "host/break_key.h"
#include "host/process_start.h"

namespace dictmerge::host {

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
