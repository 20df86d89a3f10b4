/*
 * Counts the set bits of the process's affinity mask (0b1011 gives 3), or gives 1 without a mask.
 */
#include <windows.h>

#include <bit>

#include "host/cores.h"

namespace dictmerge::host {

unsigned usable_cores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 ||
      process == 0) {
    return 1;
  }
  return static_cast<unsigned>(std::popcount(process));
}

}  // namespace dictmerge::host
