#pragma once

#include <string>

#include "host/file_services.h"
#include "host/system_files.h"

namespace dictmerge::host {

// The kind of step during which a system call failed; the same code means
// different things at different steps.
enum class SystemStep {
  open_existing,  // opening a file for reading
  create_empty,   // creating or truncating a file for writing
  read_record,    // reading records
  write_record,   // records reaching the file: the write, and the sync and
                  // close of a file open for writing, which report late
                  // failures of earlier writes; also the attributes given
                  // to such a file, so a full disk reads as one there too
  other,          // remove, rename, sync of the directory, anything else
};

// A platform's table of its codes: the HostResult a code stands for at a
// step, never `ok`.
using ErrorTable = HostResult (*)(SystemError error, SystemStep step);

// Notes `error`, a code just mapped with a table, for reason_of_noted.
void note_error(SystemError error);

// not_found for an entry that is there but is refused as no file to read,
// for `reason`, which reason_of_noted then gives.
HostResult refused_as_missing(const char* reason);

// `words(code)` for the code noted last in this thread, where `table` maps
// it to `result` at some step, or the reason of the last refused_as_missing
// for not_found; empty otherwise, as when the result came from no code.
std::string reason_of_noted(HostResult result, ErrorTable table,
                            std::string (*words)(SystemError));

}  // namespace dictmerge::host
