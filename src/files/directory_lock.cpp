#include "files/directory_lock.h"

namespace dictmerge {

bool lock_for_changes(host::FileServices& files, const Say& say) {
  switch (files.lock_directory(host::LockMode::exclusive)) {
    case host::DirectoryLock::held_elsewhere:
      return false;
    case host::DirectoryLock::unavailable:
    case host::DirectoryLock::entry_in_the_way:
      if (say) {
        say(kUnlockableLine);
      }
      return true;
    case host::DirectoryLock::taken:
      return true;
  }
  return true;
}

}  // namespace dictmerge
