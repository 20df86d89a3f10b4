#pragma once

#include <functional>
#include <string_view>

#include "host/file_services.h"

namespace dictmerge {

// Where a command says what the console does not show: one line at a time,
// with its line end, for standard error.
using Say = std::function<void(std::string_view line)>;

// What a command that would change files says when another run holds the
// directory, and when the directory cannot be locked at all.
inline constexpr char kOtherRunLine[] =
    "dictmerge: another run is working in this directory; nothing was "
    "changed\n";
inline constexpr char kUnlockableLine[] =
    "dictmerge: this directory cannot be locked; the run goes on, but "
    "another run started meanwhile is not kept out\n";

// Takes the directory's lock for a command that changes files: false when
// another run (or, past the wait, a check) holds it. Where the directory
// cannot be locked, says kUnlockableLine and gives true: the work goes on.
bool lock_for_changes(host::FileServices& files, const Say& say);

}  // namespace dictmerge
