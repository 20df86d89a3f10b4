#pragma once

#include <sys/types.h>

#include <functional>

namespace dictmerge::testing_support {

// Ids of users that no test process runs as: the usual "nobody" and one
// below it, which need no entry in the user database. ProgramStart's uid and
// gid run the built program as one of them.
inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherGroup = 65534;
inline constexpr uid_t kSecondUser = 65533;
inline constexpr gid_t kSecondGroup = 65533;

bool running_as_root();

// Runs `body` in a child process as user `uid` with group `gid`, and gives
// the child's pid; the child exits with what `body` returns (126 when it
// cannot take the ids).
pid_t start_as(uid_t uid, gid_t gid, const std::function<int()>& body);

}  // namespace dictmerge::testing_support
