#include "src/memory.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tessivar {

void advise_large_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Below a few large pages the saving is small against the call.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{1} << 21;
  constexpr std::size_t kLeast = 4 * kLargePage;
  if (data == nullptr || bytes < kLeast) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
  if (last <= first) return;
  // A refusal (no large pages on this system) leaves the memory as it was.
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

void release_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace tessivar
