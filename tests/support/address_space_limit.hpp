#pragma once
// Memory that runs out on demand: a per-process address-space limit (ulimit -v) set a given
// amount above what the process maps now, inherited by the children it starts, restored
// after. Sanitizer builds map terabytes of shadow memory and cannot run under such a limit.

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>

namespace dovivi::testing {

class AddressSpaceLimit {
  public:
    // Why no limit can be set here, or nullptr when one can: sanitizers map terabytes of shadow
    // memory, and Windows has no per-process limit of this kind (a job object's limit is
    // process-wide and not lifted again).
    static const char* unusable() {
#if defined(_WIN32)
        return "Windows has no per-process address-space limit to lift again";
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        return "sanitizers need more address space than any limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
        return "sanitizers need more address space than any limit";
#else
        return nullptr;
#endif
#else
        return nullptr;
#endif
    }

#ifndef _WIN32
    // The address space mapped now, in bytes.
    static std::uint64_t mapped() {
        unsigned long pages = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    }

    // The limit at bytes, or mapped() + headroom when that is more, so this process can go on.
    AddressSpaceLimit(std::uint64_t bytes, std::uint64_t headroom) {
        getrlimit(RLIMIT_AS, &m_old);
        rlimit lim = m_old;
        const std::uint64_t least = mapped() + headroom;
        m_limit = bytes > least ? bytes : least;
        lim.rlim_cur = m_limit;
        setrlimit(RLIMIT_AS, &lim);
    }
    ~AddressSpaceLimit() {
        setrlimit(RLIMIT_AS, &m_old);
    }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

    std::uint64_t limit() const {
        return m_limit;
    }

  private:
    rlimit m_old{};
    std::uint64_t m_limit = 0;
#else
    AddressSpaceLimit(std::uint64_t, std::uint64_t) {}
    std::uint64_t limit() const {
        return 0;
    }
#endif
};

}  // namespace dovivi::testing
