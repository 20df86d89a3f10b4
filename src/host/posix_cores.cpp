/*
 * Counts processors from the Linux affinity mask, else from the standard library.
 */
#include "host/cores.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <thread>

namespace dictmerge::host {

unsigned usable_cores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1u;
  }
#endif
  // Also reached on Linux when sched_getaffinity fails; 0 here means unknown.
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1u;
}

}  // namespace dictmerge::host
