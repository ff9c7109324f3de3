#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/private_dir.hpp"

namespace dovivi::platform {

bool create_private_dir(const std::filesystem::path& dir, std::error_code& ec) noexcept {
    ec.clear();
    // mkdir with the mode, never a chmod after: there is no moment in which others may enter.
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) ec = std::error_code(errno, std::generic_category());
    return false;
}

bool is_private_dir(const std::filesystem::path& dir) noexcept {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace dovivi::platform
