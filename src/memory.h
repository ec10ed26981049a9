// Room for large arrays that are about to be written for the first time.
#pragma once

#include <cstddef>
#include <vector>

namespace tessivar {

// Asks the system to back the untouched whole large pages inside [data, data + bytes) with
// large pages: the first write to fresh memory costs a fault per page, which for arrays of
// many megabytes outweighs the writes themselves. Only a hint: nothing happens to small
// blocks, where the system offers no large pages, or to pages already written; contents are
// never changed.
void advise_large_pages(void* data, std::size_t bytes);

// v.reserve(n), with the new room advised as above when it is large. Call it before the
// entries are first written (resize, assign, push_back) to have them written to large pages.
// Hands the pages that freed memory leaves in the allocator back to the system where the C
// library can, so that a stage taking large blocks of its own does not stand on top of what
// the stages before it let go.
void release_free_memory();

template <class T, class A>
void reserve_fresh(std::vector<T, A>& v, std::size_t n) {
  if (n <= v.capacity()) return;
  v.reserve(n);
  advise_large_pages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace tessivar
