#include <windows.h>

#include "host/break_key.h"

namespace dictmerge::host {

namespace {

// Takes Ctrl-C and Ctrl-Break as handled, so that neither ends the process;
// closing the console and the end of the session go on to the next handler.
BOOL WINAPI take_break(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

// The handler is added in front of the ones before it; taking it off again
// gives them back.
struct BreakKey::Saved {};

BreakKey::BreakKey() = default;

BreakKey::~BreakKey() {
  restore();
}

void BreakKey::ignore() {
  if (!saved_ && SetConsoleCtrlHandler(take_break, TRUE)) {
    saved_ = std::make_unique<Saved>();
  }
}

void BreakKey::restore() {
  if (saved_) {
    SetConsoleCtrlHandler(take_break, FALSE);
    saved_.reset();
  }
}

}  // namespace dictmerge::host
