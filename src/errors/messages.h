#pragma once

#include <string>

#include "errors/failure.h"

namespace dictmerge {

// The message of an error code, as the error report shows it; "Unprintable
// error" for a code that has none.
std::string message_text(ErrorCode code);

}  // namespace dictmerge
