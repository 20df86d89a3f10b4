/*
 * Has the process ignore SIGINT until restore or destruction puts back the action that was there
 * before.
 */
#include <signal.h>

#include "host/break_key.h"

namespace dictmerge::host {

struct BreakKey::Saved {
  struct ::sigaction action;
};

BreakKey::BreakKey() = default;

BreakKey::~BreakKey() {
  restore();
}

void BreakKey::ignore() {
  // A second call would save SIG_IGN itself as the action to restore.
  if (saved_) {
    return;
  }
  struct ::sigaction ignore_action {};
  ignore_action.sa_handler = SIG_IGN;
  sigemptyset(&ignore_action.sa_mask);
  auto previous = std::make_unique<Saved>();
  if (::sigaction(SIGINT, &ignore_action, &previous->action) == 0) {
    saved_ = std::move(previous);
  }
}

void BreakKey::restore() {
  if (saved_) {
    ::sigaction(SIGINT, &saved_->action, nullptr);
    saved_.reset();
  }
}

}  // namespace dictmerge::host
