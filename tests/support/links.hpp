#pragma once
// Symbolic links where the system lets the test make them: Linux always; Windows only with
// developer mode or administrator rights, and Wine not at all. Tests that plant links keep
// their other checks where links cannot be made.

#include <filesystem>
#include <system_error>

namespace dovivi::testing {

// Makes link point at target; false when this system refuses symbolic links.
inline bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    if (std::filesystem::is_directory(target, ec)) {
        std::filesystem::create_directory_symlink(target, link, ec);
    } else {
        std::filesystem::create_symlink(target, link, ec);
    }
    return !ec;
}

}  // namespace dovivi::testing
