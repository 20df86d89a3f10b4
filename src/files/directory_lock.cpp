/*
 * Decides whether a command may go on to change files, from what the host's attempt at an
 * exclusive directory lock gives. Only a lock held elsewhere stops the command; a directory that
 * cannot be locked costs a warning and the work continues unprotected.
 */
#include "files/directory_lock.h"

#include "errors/diagnostic.h"
#include "files/names.h"

namespace dictmerge {

namespace {

// What a run that cannot lock does, said after the line that says why.
constexpr char kGoesOn[] =
    "the run goes on, but another run started meanwhile is not kept out";

std::string kind_in_the_way(host::FileServices& files) {
  host::FileLook entry;
  // The look comes after the lock attempt, so the entry may have changed or gone; `entry` is read
  // only when the look succeeded.
  if (files.look_entry(host::kLockFileName, entry) != host::HostResult::ok ||
      entry.regular) {
    return "it is no lock file";
  }
  return "it is " + std::string(kind_in_words(entry));
}

}  // namespace

std::string other_run_line() {
  return diagnostic_line(
      {.action = "lock",
       .file = ".",
       .reason = "another run is working in this directory; nothing was "
                 "changed"});
}

bool lock_for_changes(host::FileServices& files, const Say& say) {
  switch (files.lock_directory(host::LockMode::exclusive)) {
    case host::DirectoryLock::held_elsewhere:
      // Nothing is said here: the caller has other_run_line for that.
      return false;
    case host::DirectoryLock::unavailable:
      // An empty std::function throws when called, so without a `say` the warning is skipped and
      // the result stays true.
      if (say) {
        say(diagnostic_line({.action = "lock",
                             .file = ".",
                             .reason = "this file system locks neither the "
                                       "directory nor a file in it"}) +
            hint_line(kGoesOn));
      }
      return true;
    case host::DirectoryLock::entry_in_the_way:
      if (say) {
        say(diagnostic_line({.action = "lock",
                             .file = host::kLockFileName,
                             .reason = kind_in_the_way(files) +
                                       "; removing it lets runs keep each "
                                       "other out"}) +
            hint_line(kGoesOn));
      }
      return true;
    case host::DirectoryLock::taken:
      return true;
  }
  // Reached only by a value that no case names, which also lets the work go on.
  return true;
}

}  // namespace dictmerge
