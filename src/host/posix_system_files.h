#pragma once

#include <memory>
#include <string>

#include "host/system_files.h"

namespace dictmerge::host {

// What the background thread writes a descriptor's data out with:
// fdatasync, or a stand-in in tests. Returns 0, or -1 with errno set.
using DataSync = int (*)(int fd);

// The POSIX system calls on the files of the directory at `directory`,
// opened once as a descriptor, so that a later change of the current
// directory moves nothing. Where it cannot be opened, `failure` (when
// given) says why in the system's words, and the calls fall back to the
// current directory; else it is left empty.
std::unique_ptr<SystemFiles> make_posix_system_files(
    const std::string& directory, DataSync data_sync,
    std::string* failure = nullptr);

}  // namespace dictmerge::host
