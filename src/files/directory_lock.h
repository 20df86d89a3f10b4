#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/file_services.h"

namespace dictmerge {

// Where a command says what the console does not show: one line at a time,
// with its line end, for standard error.
using Say = std::function<void(std::string_view line)>;

// What a command that would change files says when another run holds the
// directory.
std::string other_run_line();

// Takes the directory's lock for a command that changes files: false when
// another run (or, past the wait, a check) holds it. Where the directory
// cannot be locked, or an entry that is no lock file stands under the lock
// file's name, says so, naming that entry, and gives true: the work goes on.
bool lock_for_changes(host::FileServices& files, const Say& say);

}  // namespace dictmerge
