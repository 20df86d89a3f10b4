#pragma once

#include <span>

#include "lists/make_update.h"

namespace dictmerge {

// Ends a command whose standard output is its result: writes the result's
// output to standard output and its error text to standard error, and gives
// its status. When standard output cannot be written, the error text ends
// with the write error line and the status is kEndReported.
int finish_command(ToolResult result);

// dictmerge --make-update FILE...: makes "update" in the current directory
// from the lists in the files ("-", or no file at all, for standard input).
// Writes its summary to standard output and its reports to standard error;
// gives the exit status (make_update).
int make_update_command(std::span<const char* const> paths);

// dictmerge --list [FILE]: writes the words of the word file at `path`, or
// of the dictionary the next run merges from when `path` is null, to
// standard output, one per line ended by LF. Gives 0, or 3 when the file
// cannot be read or standard output cannot be written.
int list_command(const char* path);

}  // namespace dictmerge
