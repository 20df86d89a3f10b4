#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace dictmerge::testing_support {

// Ids of users that no test process runs as: the usual "nobody" and one
// below it, which need no entry in the user database.
inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherGroup = 65534;
inline constexpr uid_t kSecondUser = 65533;
inline constexpr gid_t kSecondGroup = 65533;

bool running_as_root();

// Starts the built dictmerge in the directory at `path` as start_program
// does, but as user `uid` with group `gid` and no supplementary groups. The
// output files are opened before the ids change. Needs root; the child exits
// with 126 when it cannot take the ids.
pid_t start_program_as(const std::string& path, uid_t uid, gid_t gid,
                       const ProgramStart& start = {});

// Runs it to its end and captures its output, as run_program_in does.
ProgramRun run_program_as(const std::string& path, uid_t uid, gid_t gid,
                          const std::vector<std::string>& args = {});

// Runs `body` in a child process as user `uid` with group `gid`, and gives
// the child's pid; the child exits with what `body` returns (126 when it
// cannot take the ids).
pid_t start_as(uid_t uid, gid_t gid, const std::function<int()>& body);

// The exit status of the process, or -1 when it did not exit normally or had
// to be killed because it had not ended by `deadline`.
int exit_status_within(pid_t pid, std::chrono::milliseconds deadline);

}  // namespace dictmerge::testing_support
