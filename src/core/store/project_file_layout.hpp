#pragma once
// What reading and writing a .ztd file agree on beyond the public interface. Internal to
// project_file_*.cpp.

#include <algorithm>
#include <bit>
#include <cstring>

namespace dovivi::ztd {

// Separates the items of a joined text list (texts, layer names, sources).
inline constexpr char SEP = '\x1f';
// Nesting of the record beyond this is no record of ours; refusing keeps every later
// recursive walk (writing, printing) safe.
inline constexpr int MAX_RECORD_DEPTH = 64;

// A little-endian value of type T at p.
template <class T>
T load_le(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        char b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        std::reverse(b, b + sizeof v);
        std::memcpy(&v, b, sizeof v);
    }
    return v;
}

}  // namespace dovivi::ztd
