// Counting heap allocations of the calling thread, to show that a loop allocates nothing per
// step. The test binary's global operator new counts while a counter is alive.
#pragma once

#include <cstdint>

namespace tessivar::testing {

class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  // Allocations by this thread since the counter was made.
  std::uint64_t count() const;

 private:
  std::uint64_t start_;
};

}  // namespace tessivar::testing
