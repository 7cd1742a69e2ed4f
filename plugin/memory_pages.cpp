// What the layer tells the system about its memory: freed heap given back,
// and advice on the whole pages of a large array (give them back, or back
// them with large pages). Advice only: a system that ignores it keeps the
// memory or its small pages, and every result stays the same.
#include "vexa.h"

#include <sys/mman.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdint>

namespace {

// The advice for the whole pages of the given size inside [begin, end):
// the pages that [begin, end) only partly covers hold other data.
void advise_whole_pages(const void *begin, const void *end, std::uintptr_t page, int advice) {
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) / page * page;
  if (last > first)
    madvise(reinterpret_cast<void *>(first), last - first, advice);
}

}  // namespace

// Memory freed in the middle of the allocator's heap stays with the process
// until given back, and a large allocation made next (a multigrid set-up,
// a matrix) would take new pages beside it; glibc can give it back at once.
void vexa_give_free_memory_back(void) {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void vexa_release_pages(const void *begin, const void *end) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  advise_whole_pages(begin, end, page, MADV_DONTNEED);
}

void vexa_advise_large_pages(const void *begin, const void *end) {
  constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;
  advise_whole_pages(begin, end, large_page, MADV_HUGEPAGE);
}
