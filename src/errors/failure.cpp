/*
 * Throws error codes as Failure exceptions; what() is the same for each code.
 */
#include "errors/failure.h"

namespace dictmerge {

const char* Failure::what() const noexcept {
  return "dictmerge failure";
}

void raise_error(ErrorCode code) {
  throw Failure{code};
}

}  // namespace dictmerge
