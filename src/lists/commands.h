#pragma once

#include <span>

namespace dictmerge {

// dictmerge --make-update FILE...: makes "update" in the current directory
// from the lists in the files ("-", or no file at all, for standard input).
// Writes its summary to standard output and its reports to standard error;
// gives the exit status (make_update).
int make_update_command(std::span<const char* const> paths);

// dictmerge --list [FILE]: writes the words of the word file at `path`, or
// of the dictionary the next run merges from when `path` is null, to
// standard output, one per line ended by LF. Gives 0, or 3 when the file
// cannot be read.
int list_command(const char* path);

}  // namespace dictmerge
