#pragma once
// Hints to the system about large buffers, and what memory a process may count on; on Linux
// through madvise, sysconf and getrlimit, elsewhere no-ops and no limit.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace dovivi::detail {

#if defined(__linux__)
// The whole units of unit bytes (a power of two) inside [p, p + bytes): (start, length), the
// length 0 when there are none.
inline std::pair<void*, std::size_t> whole_units(void* p, std::size_t bytes, std::uintptr_t unit) {
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + unit - 1) & ~(unit - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(unit - 1);
    return {reinterpret_cast<void*>(begin), end > begin ? end - begin : 0};
}
#endif

// Large buffers that a load fills once from start to end: ask for transparent huge pages, so
// that filling 60 MB costs a few dozen page faults instead of fifteen thousand (on virtual
// machines each fault is several microseconds).
inline void advise_huge_pages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto [start, length] = whole_units(p, bytes, std::uintptr_t{2} << 20);
    if (length > 0) madvise(start, length, MADV_HUGEPAGE);  // a hint: failure is harmless
#else
    (void)p;
    (void)bytes;
#endif
}

// Hands back to the system the whole pages inside [p, p + bytes), whose contents are no longer
// needed (a vector's capacity past its end after it shrank): they stay mapped and read as zeros
// when touched again. The partial pages at either end are left as they are, so bytes outside
// the range are never affected.
inline void release_pages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_DONTNEED)
    const auto [start, length] = whole_units(p, bytes, static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)));
    if (length > 0) madvise(start, length, MADV_DONTNEED);  // failure only leaves the pages resident
#else
    (void)p;
    (void)bytes;
#endif
}

// The most memory this process can still take, in bytes: the machine's physical memory, or
// less where the process is limited (ulimit -v, ulimit -d) and has used some of its limit.
// Readers refuse up front what their files declare beyond it, before allocating any of it.
// No limit where it cannot be asked.
inline std::uint64_t memory_ceiling() {
    std::uint64_t ceiling = std::numeric_limits<std::uint64_t>::max();
#if defined(__linux__)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) ceiling = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
    // In use now, from /proc/self/statm: the whole address space and the data segment, in pages.
    std::uint64_t used_as = 0, used_data = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        unsigned long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
        if (std::fscanf(f, "%lu %lu %lu %lu %lu %lu", &size, &resident, &shared, &text, &lib, &data) == 6 && page > 0) {
            used_as = static_cast<std::uint64_t>(size) * static_cast<std::uint64_t>(page);
            used_data = static_cast<std::uint64_t>(data) * static_cast<std::uint64_t>(page);
        }
        std::fclose(f);
    }
    for (auto [resource, used] : {std::pair{RLIMIT_AS, used_as}, std::pair{RLIMIT_DATA, used_data}}) {
        rlimit lim{};
        if (getrlimit(resource, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
            ceiling = std::min<std::uint64_t>(ceiling, lim.rlim_cur > used ? lim.rlim_cur - used : 0);
    }
#endif
    return ceiling;
}

}  // namespace dovivi::detail
