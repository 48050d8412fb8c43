// Large buffers on POSIX.
#include "platform/crt.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

// Transparent huge pages, where the system offers them on request. Only whole, aligned 2 MB
// pages can be huge, so a large buffer starts on one and ends on one: its first and last
// megabytes then fault as cheaply as the rest, for less than 2 MB of slack. A small buffer
// would gain nothing and is a plain allocation.
void* XAllocateLargeBuffer(std::size_t n) {
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    if (n < kHugePage)
        return std::malloc(n ? n : 1);
    if (n > SIZE_MAX - kHugePage)
        return nullptr;
    const std::size_t nWhole = (n + kHugePage - 1) & ~(kHugePage - 1);
    void* p = std::aligned_alloc(kHugePage, nWhole);
    if (p)
        madvise(p, nWhole, MADV_HUGEPAGE); // only a hint: nothing changes if it is declined
    return p;
}
