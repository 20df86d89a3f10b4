/*
 * Sends bytes to standard output until a write fails, keeping that failure for close.
 */
#include "host/stdout_result.h"

#include "host/standard_output.h"

namespace dictmerge::host {

bool StdoutResult::write(std::string_view bytes) {
  if (failure_.empty()) {
    failure_ = write_standard_output(bytes);
  }
  return failure_.empty();
}

std::string StdoutResult::close() {
  // Runs even after a failed write.
  std::string closed = close_standard_output();
  return failure_.empty() ? closed : failure_;
}

}  // namespace dictmerge::host
