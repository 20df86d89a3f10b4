#pragma once

#include <cstddef>

namespace dictmerge::testing_support {

// The test binary's operator new, which can be made to fail: while armed,
// allocations are counted from 1 and the one numbered `fail_at` (none when
// 0) throws std::bad_alloc. Only what runs between arm and disarm counts.
void arm_allocations(std::size_t fail_at);
// False in a sanitizer build, which keeps its own operator new.
bool allocations_can_fail();
// Stops counting; gives how many allocations were made while armed.
std::size_t disarm_allocations();

}  // namespace dictmerge::testing_support
