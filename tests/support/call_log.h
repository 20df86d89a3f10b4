#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "support/memory_file_services.h"

namespace dictmerge::testing_support {

// The number (from 1) of the n-th call of `service` on `name` (any name when
// empty) in a run's log, for a fault set at that call of a later run; 0,
// with a test failure, when there is no such call.
inline std::size_t nth_call(const host::MemoryFileServices& files,
                            host::Service service, const std::string& name,
                            int n) {
  const auto& log = files.log();
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].service == service && (name.empty() || log[i].name == name) &&
        --n == 0) {
      return i + 1;
    }
  }
  ADD_FAILURE() << "no such call";
  return 0;
}

}  // namespace dictmerge::testing_support
