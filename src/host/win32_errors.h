#pragma once

#include <string>

#include "host/file_services.h"
#include "host/system_errors.h"

namespace dictmerge::host {

// The HostResult that the Windows error `error` (GetLastError) stands for at
// `step`; never `ok`. The table is in the definition. The value is noted,
// for reason_of_last_error.
HostResult host_result_of_error(unsigned long error, SystemStep step);

// The system's message for a Windows error, without its closing full stop
// and line end.
std::string words_of_error(unsigned long error);

// The system's words for the error last given to host_result_of_error in
// this thread, where it stands for `result` at some step, or the reason of
// the last refused_as_missing for not_found; empty otherwise.
std::string reason_of_last_error(HostResult result);

}  // namespace dictmerge::host
