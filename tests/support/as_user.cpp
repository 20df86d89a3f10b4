#include "support/as_user.h"

#include <grp.h>
#include <unistd.h>

namespace dictmerge::testing_support {

bool running_as_root() {
  return ::geteuid() == 0;
}

pid_t start_as(uid_t uid, gid_t gid, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Every group dropped and the ids taken, group first while still allowed.
    const bool became = ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 &&
                        ::setuid(uid) == 0;
    _exit(became ? body() : 126);
  }
  return pid;
}

}  // namespace dictmerge::testing_support
