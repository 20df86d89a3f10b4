#pragma once

#include <memory>
#include <string>

#include "host/system_files.h"

namespace dictmerge::host {

// Whether a file of these attributes (GetFileAttributes) and this type
// (GetFileType) is a regular file: a file on a disk, no directory, device
// or reparse point (a symbolic link or a junction).
bool is_regular_file(unsigned long attributes, unsigned long file_type);

// The system calls of Windows on the files of the directory at `directory`,
// taken as a full path at once, so that a later change of the current
// directory moves nothing. The lock of a directory is a lock file in it
// that is deleted when the last handle of it closes, however the process
// ends; files are written out with FlushFileBuffers, and renamed with
// write-through. Where the directory cannot be used, `failure` (when given)
// says why, else it is left empty.
std::unique_ptr<SystemFiles> make_win32_system_files(
    const std::string& directory, std::string* failure = nullptr);

}  // namespace dictmerge::host
