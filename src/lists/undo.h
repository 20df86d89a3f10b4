#pragma once

#include "host/file_services.h"
#include "lists/make_update.h"

namespace dictmerge {

// dictmerge --undo: goes back to the dictionary before the last merge or
// removal, in the current directory of `files`, under the directory's
// exclusive lock. Needs "dictiona" and "qwertyui" as regular files, both
// in order, and no "update"; what a stopped undo left is settled first.
// Afterwards "dictiona" is the former "qwertyui", "qwertyui" the former
// "dictiona", and "update" holds the words of the former "dictiona" that
// "qwertyui" does not hold, each as often as it stands there more (no
// "update" where there are none), so that a run gives the former
// "dictiona" back. Reads both files once, in constant memory.
//
// The update is written as "update.new", written out and renamed to
// "update" before the names change; then the two names are exchanged in
// one step, or where the file system has no such step, by no-replace
// renames through a name of its own ("dictiona" -> "qwertyui.new",
// "qwertyui" -> "dictiona", "qwertyui.new" -> "qwertyui"), the directory
// written out after each: the next run, removal or undo finishes what a
// stop between them leaves (settle_swap). Status 0 with the summary; 1 a file
// is out of order; 3 a file is missing or cannot be read, an update is waiting,
// a "qwertyui.old" is there, or a step failed; 5 another run holds the
// directory. Every status but 0 leaves the three files as they were, but where
// a failed step could not be taken back: then the next run finishes it.
ToolResult undo_files(host::FileServices& files);

// undo_files in the current directory, with its output written (but for
// the summary of a `quiet` one); gives the exit status.
int undo_command(bool quiet);

}  // namespace dictmerge
