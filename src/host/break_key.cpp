/*
 * Sets SIGINT to be ignored and puts the saved action back, at the latest on destruction.
 */
#include "host/break_key.h"

#include <signal.h>

namespace dictmerge::host {

BreakKey::BreakKey() = default;

BreakKey::~BreakKey() {
  restore();
}

void BreakKey::ignore() {
  // A second call would save SIG_IGN as the earlier action, losing the real one.
  if (saved_) {
    return;
  }
  struct ::sigaction ignore_action {};
  ignore_action.sa_handler = SIG_IGN;
  sigemptyset(&ignore_action.sa_mask);
  auto previous = std::make_unique<struct ::sigaction>();
  if (::sigaction(SIGINT, &ignore_action, previous.get()) == 0) {
    saved_ = std::move(previous);
  }
}

void BreakKey::restore() {
  if (saved_) {
    ::sigaction(SIGINT, saved_.get(), nullptr);
    saved_.reset();
  }
}

}  // namespace dictmerge::host
