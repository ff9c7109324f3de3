#pragma once
// Large buffers that a load fills once from start to end: on Linux, ask for transparent huge
// pages, so that filling 60 MB costs a few dozen page faults instead of fifteen thousand
// (on virtual machines each fault is several microseconds). Elsewhere a no-op.

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace dovivi::detail {

inline void advise_huge_pages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
    auto begin = (reinterpret_cast<std::uintptr_t>(p) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(HUGE_PAGE - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint: failure is harmless
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace dovivi::detail
