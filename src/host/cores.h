#pragma once

namespace dictmerge::host {

// The number of processors this process may run on (its affinity), at
// least 1.
unsigned usable_cores();

}  // namespace dictmerge::host
