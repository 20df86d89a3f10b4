#pragma once

#include <chrono>
#include <thread>

#include "host/file_services.h"

namespace dictmerge::host {

// What one try at a lock came to.
enum class LockTry {
  taken,
  held,    // another open file holds a lock that this one conflicts with
  failed,  // the file system cannot lock this way
};

// How long an exclusive lock waits for checks to let the directory go, and
// how often it looks meanwhile.
inline constexpr auto kCheckWait = std::chrono::seconds(3);
inline constexpr auto kCheckPoll = std::chrono::milliseconds(10);

// Takes a lock through `attempt(exclusive)`: a shared one at once; an
// exclusive one refused is tried as a shared one, and when that is granted
// the holders are checks only, which end soon: `release()` lets it go and
// the exclusive lock is tried again until kCheckWait has passed. A holder
// that refuses a shared lock too is a run.
template <typename Attempt, typename Release>
LockTry take_lock(LockMode mode, Attempt attempt, Release release) {
  if (mode == LockMode::shared) {
    return attempt(false);
  }
  const auto deadline = std::chrono::steady_clock::now() + kCheckWait;
  for (;;) {
    if (const LockTry exclusive = attempt(true); exclusive != LockTry::held) {
      return exclusive;
    }
    if (attempt(false) != LockTry::taken) {
      return LockTry::held;
    }
    release();
    if (std::chrono::steady_clock::now() >= deadline) {
      return LockTry::held;
    }
    std::this_thread::sleep_for(kCheckPoll);
  }
}

// The directory lock that a last try came to: one that the file system
// cannot give this way is none to be had.
inline DirectoryLock directory_lock_of(LockTry tried) {
  switch (tried) {
    case LockTry::taken:
      return DirectoryLock::taken;
    case LockTry::held:
      return DirectoryLock::held_elsewhere;
    case LockTry::failed:
      break;
  }
  return DirectoryLock::unavailable;
}

}  // namespace dictmerge::host
