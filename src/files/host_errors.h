#pragma once

#include "errors/failure.h"
#include "host/file_services.h"

namespace dictmerge {

// The step of the files subsystem at which a host call failed; the same
// HostResult stands for different failures at different steps.
enum class FileStep {
  open_input,    // opening a file for reading
  create,        // creating the file of an output channel
  read,          // loading a record
  write_record,  // writing a record of an output file
  write_out,     // writing an output file out, or closing it
  change_name,   // deleting or renaming a file
  other,         // a look at a name, the write-out of the directory
};

// The error code that a host result other than ok stands for at `step`.
// The table is in the definition.
ErrorCode error_code_of(host::HostResult result, FileStep step);

// True for the results that leave a record write undone, so that it may be
// made again: the disk failures 70 to 72.
bool is_disk_failure(host::HostResult result);

}  // namespace dictmerge
