// Linux only: transparent huge pages for large buffers. Filling hundreds of
// megabytes of fresh memory in 4 KiB pages costs one page fault per page,
// which on virtual machines can take longer than the work itself. Other systems
// get no hint; the result is the same, only slower there.
#include "tools/uMemoryAdvice.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void AdviseLargeBuffer(void* Data, std::size_t Size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(Data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + Size) & ~(kHugePage - 1);
    if (last > first)
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)Data;
    (void)Size;
#endif
}
