#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/platform/files_native.hpp"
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

void make_private_dir(const std::filesystem::path& dir) {
    using detail::FileFault;
    const auto fail = [&](int err) {
        detail::throw_folder_fault(dir, err == ENOTDIR ? FileFault::not_folder : detail::write_fault_of(err),
                                   std::strerror(err));
    };
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail(errno);
    struct stat seen {};
    if (::lstat(dir.c_str(), &seen) != 0) fail(errno);
    if (S_ISLNK(seen.st_mode)) detail::throw_folder_fault(dir, FileFault::link, {});
    if (!S_ISDIR(seen.st_mode)) detail::throw_folder_fault(dir, FileFault::not_folder, {});
    // Judged again through a handle: what was looked at above may have been swapped for a link
    // since, and a chmod by name would follow it.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP) detail::throw_folder_fault(dir, FileFault::link, {});
        fail(err);
    }
    struct stat st {};
    int err = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (err == 0 && st.st_uid != ::geteuid()) err = -1;
    if (err == 0 && (st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) err = errno;
    ::close(fd);
    if (err == -1) detail::throw_folder_fault(dir, FileFault::foreign, {});
    if (err != 0) fail(err);
}

}  // namespace dovivi::platform
