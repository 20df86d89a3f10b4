#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "lists/make_update.h"

namespace dictmerge {

// Ends a command whose standard output is its result: writes the result's
// output to standard output and its error text to standard error, and gives
// its status. When standard output cannot be written, the error text ends
// with the write error line and the status is kEndReported. A `quiet`
// command writes no summary: its output is dropped.
int finish_command(ToolResult result, bool quiet = false);

// The bytes that `--memory SIZE` gives: a number, then K, M or G for KiB,
// MiB or GiB; nothing for a size that is malformed or below
// kLeastSortMemory.
std::optional<std::size_t> memory_size(std::string_view text);

// dictmerge --make-update [--memory SIZE] [--] FILE...: makes "update" in
// the current directory from the lists in the files ("-", or no file at
// all, for standard input; after "--" every argument is a file), sorting in
// SIZE bytes (kDefaultSortMemory unless given; "--memory=SIZE" too).
// Writes its summary to standard output, but for a `quiet` one, and its
// reports to standard error; gives the exit status (make_update), 2 for a
// bad SIZE.
int make_update_command(std::span<const char* const> paths, bool quiet);

// dictmerge --remove [--memory SIZE] FILE...: takes the words of the lists
// in the files ("-", or no file at all, for standard input) out of the
// dictionary and out of a waiting update (remove_words). Writes its summary
// to standard output, but for a `quiet` one, and its reports to standard
// error; gives the exit status, 2 for a bad SIZE.
int remove_command(std::span<const char* const> paths, bool quiet);

// dictmerge --list [FILE]: writes the words of the word file at `path`, or
// of the dictionary the next run merges from when `path` is null, to
// standard output, one per line ended by LF. Gives 0, or 3 when the file
// cannot be read or standard output cannot be written.
int list_command(const char* path);

}  // namespace dictmerge
