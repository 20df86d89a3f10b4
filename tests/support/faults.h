#pragma once

#include <algorithm>
#include <iterator>

#include "support/memory_file_services.h"

namespace dictmerge::testing_support {

// Every failure that the in-memory host can inject.
inline constexpr host::FaultKind kFaultKinds[] = {
    host::FaultKind::write_protected, host::FaultKind::not_ready,
    host::FaultKind::media_error,     host::FaultKind::disk_full,
    host::FaultKind::device_error,    host::FaultKind::no_file_slot,
    host::FaultKind::create_refused,
};

// The numbered lines of the run, each a line that a report may name.
inline constexpr int kRunLines[] = {
    10,  20,  30,  40,  50,  60,  70,  80,  100, 120, 130, 140,
    150, 160, 170, 190, 200, 210, 220, 230, 240, 260, 280, 300,
    310, 320, 330, 340, 350, 370, 380, 390, 400, 410,
};

inline bool is_run_line(int line) {
  return std::find(std::begin(kRunLines), std::end(kRunLines), line) !=
         std::end(kRunLines);
}

}  // namespace dictmerge::testing_support
