#pragma once
// Counts that a file's few bytes may drive past what 64 bits hold (nested blocks each copied
// many times, sizes a damaged archive declares): they saturate at 2^62, which is enough to
// say "far too many" and leaves room to add two of them.

#include <algorithm>
#include <cstdint>

namespace dovivi {

inline constexpr std::uint64_t SATURATED = std::uint64_t{1} << 62;

inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return std::min(SATURATED, std::min(a, SATURATED) + std::min(b, SATURATED));
}

inline std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    if (a == 0 || b == 0) return 0;
    return a > SATURATED / b ? SATURATED : std::min(SATURATED, a * b);
}

}  // namespace dovivi
