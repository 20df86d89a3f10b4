#pragma once

#include <string>

#include "host/file_services.h"

namespace dictmerge::host {

// The kind of step during which a POSIX call failed; the same errno value
// means different things at different steps.
enum class PosixStep {
  open_existing,  // opening a file for reading
  create_empty,   // creating or truncating a file for writing
  read_record,    // reading records
  write_record,   // records reaching the file: the write, and the fsync and
                  // close of a file open for writing, which report late
                  // failures of earlier writes; also the attributes given
                  // to such a file, so a full disk reads as one there too
  other,          // remove, rename, fsync of the directory, anything else
};

// The HostResult that the errno value `error` stands for at `step`; never
// `ok`. The table is in the definition. The value is kept, for
// reason_of_last_errno.
HostResult host_result_of_errno(int error, PosixStep step);

// not_found for an entry that is there but is refused as no file to read,
// for `reason`, which reason_of_last_errno then gives.
HostResult refused_as_missing(const char* reason);

// The system's words for the errno value last given to host_result_of_errno
// in this thread, where that value stands for `result` at some step, or the
// reason of the last refused_as_missing for not_found; empty otherwise, as
// when the result came from no errno at all.
std::string reason_of_last_errno(HostResult result);

}  // namespace dictmerge::host
