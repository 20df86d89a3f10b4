#pragma once

#include <string>

#include "host/file_services.h"
#include "host/system_errors.h"

namespace dictmerge::host {

// The HostResult that the errno value `error` stands for at `step`; never
// `ok`. The table is in the definition. The value is noted, for
// reason_of_last_errno.
HostResult host_result_of_errno(int error, SystemStep step);

// The system's words for the errno value last given to host_result_of_errno
// in this thread, where that value stands for `result` at some step, or the
// reason of the last refused_as_missing for not_found; empty otherwise, as
// when the result came from no errno at all.
std::string reason_of_last_errno(HostResult result);

}  // namespace dictmerge::host
