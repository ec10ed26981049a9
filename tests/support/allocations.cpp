/*
 * Replaces the global operator new and delete so that allocations are tallied per thread while at
 * least one AllocationCounter lives on that thread. A counter notes the running tally when it is
 * built and reports the difference, so nested counters can share one tally without resetting each
 * other.
 */
#include "tests/support/allocations.h"

#include <cstdlib>
#include <new>

namespace {
thread_local int counters_alive = 0;
thread_local std::uint64_t allocations = 0;
}  // namespace

// Plain malloc and free underneath every unaligned form, so that sanitizers still see every
// block and pair each allocation with its release.
namespace {
void* counted_allocation(std::size_t size) noexcept {
  // The tally rises before malloc runs, so a request that fails is counted as well.
  if (counters_alive > 0) ++allocations;
  // malloc(0) may return null, which the throwing forms would take for exhausted memory, so a size
  // of zero asks for one byte.
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = counted_allocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = counted_allocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted_allocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted_allocation(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace tessivar::testing {

AllocationCounter::AllocationCounter() : start_(allocations) { ++counters_alive; }
AllocationCounter::~AllocationCounter() { --counters_alive; }
std::uint64_t AllocationCounter::count() const { return allocations - start_; }

}  // namespace tessivar::testing
