/*
 * Converts paths to and from UTF-8 through char8_t strings, so no locale or code page is involved.
 */
#include "core/app/platform.hpp"

namespace dovivi::platform {

std::filesystem::path path_from_utf8(const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::string path_to_utf8(const std::filesystem::path& p) {
    auto u = p.u8string();
    return std::string(u.begin(), u.end());
}

}  // namespace dovivi::platform
