/*
 * Routes the binary's operator new and delete to malloc and free, except in a sanitized build, and
 * can make one chosen allocation throw. Arming restarts a shared count and sets the target;
 * allocations then take numbers until disarming returns the total.
 */
#include "support/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace dictmerge::testing_support {
namespace {

std::atomic<bool> armed{false};
std::atomic<std::size_t> count{0};
std::atomic<std::size_t> failing{0};

[[maybe_unused]] void* allocate(std::size_t size) {
  if (armed.load(std::memory_order_relaxed)) {
    // fetch_add gives the old value, so the first armed allocation is number 1 and a target of 0
    // is never met.
    const std::size_t n = count.fetch_add(1) + 1;
    if (n == failing.load()) {
      throw std::bad_alloc();
    }
  }
  // malloc may return null for size 0, which would look like exhausted memory here.
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}

}  // namespace

void arm_allocations(std::size_t fail_at) {
  count = 0;
  failing = fail_at;
  // Raised last, so that no allocation is counted against the old count or target.
  armed = true;
}

bool allocations_can_fail() {
#if defined(DICTMERGE_SANITIZED)
  return false;
#else
  return true;
#endif
}

std::size_t disarm_allocations() {
  armed = false;
  return count.load();
}

}  // namespace dictmerge::testing_support

// The sanitizer's own operator new must stay: its checks pair each delete
// with the new of the same kind.
#if !defined(DICTMERGE_SANITIZED)
void* operator new(std::size_t size) {
  return dictmerge::testing_support::allocate(size);
}
void* operator new[](std::size_t size) {
  return dictmerge::testing_support::allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
#endif
