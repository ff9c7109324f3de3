#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/platform/files_native.hpp"

namespace dovivi::detail {

namespace fs = std::filesystem;

namespace {

FileFault read_fault(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return FileFault::missing;
        case EACCES:
        case EPERM:
            return FileFault::no_read;
        case EISDIR:
            return FileFault::folder;
        case ENXIO:
        case ENODEV:
            return FileFault::not_regular;
        default:
            return FileFault::other;
    }
}

}  // namespace

FileFault write_fault_of(unsigned long code) {
    switch (static_cast<int>(code)) {
        case EACCES:
        case EPERM:
        case EROFS:
            return FileFault::no_write;
        case ENOENT:
        case ENOTDIR:
            return FileFault::no_folder;
        case EISDIR:
            return FileFault::folder;
        case ENOSPC:
        case EDQUOT:
            return FileFault::disk_full;
        case EFBIG:
            return FileFault::too_large;
        default:
            return FileFault::other;
    }
}

namespace {

class Fd {
  public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

}  // namespace

std::string native_read_regular(const fs::path& path, bool content) {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever. It does
    // nothing to a regular file, which is all that is read below.
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int err = errno;
        throw_read_fault(path, read_fault(err), std::strerror(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        const int err = errno;
        throw_read_fault(path, FileFault::other, std::strerror(err));
    }
    if (S_ISDIR(st.st_mode)) throw_read_fault(path, FileFault::folder, {});
    if (!S_ISREG(st.st_mode)) throw_read_fault(path, FileFault::not_regular, {});
    if (!content) return {};

    // The size is a hint: a file that grows or shrinks while being read gives what was there.
    std::string data(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0), '\0');
    std::size_t got = 0;
    while (true) {
        if (got == data.size()) data.resize(data.size() + (data.size() < 65536 ? 65536 : data.size() / 2));
        const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            throw_read_fault(path, read_fault(err), std::strerror(err));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return data;
}

void native_check_replaceable(const fs::path& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return;  // missing, or out of sight: the write says why
    if (S_ISDIR(st.st_mode)) throw_write_fault(target, FileFault::folder, {});
    if (!S_ISREG(st.st_mode)) throw_write_fault(target, FileFault::not_regular, {});
    // Renaming over a file needs only the folder's permission, so the file's own is asked
    // for here. The mode bits speak for the owner even where access() says yes: root may
    // write anything, yet a file made read-only on purpose is not ours to replace.
    const bool mode_says_no = st.st_uid == ::geteuid() ? (st.st_mode & S_IWUSR) == 0 : (st.st_mode & 0222) == 0;
    if (mode_says_no || (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT))
        throw_write_fault(target, FileFault::read_only, {});
}

std::intptr_t native_open_append(const fs::path& path) noexcept {
    struct stat st {};
    // Something other than a regular file is not even opened: opening a device may act on it.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return NO_HANDLE;
    // O_NONBLOCK: a FIFO put there meanwhile fails at once without a reader instead of waiting
    // for one; on a regular file it changes nothing.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return NO_HANDLE;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return NO_HANDLE;
    }
    return fd;
}

std::intptr_t native_create_new(const fs::path& path, const fs::path& target) {
    // O_EXCL with O_CREAT refuses any existing name, a symbolic link included (dangling or
    // not); O_NOFOLLOW says the same once more. 0666 less the umask, as any new file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) return fd;
    const int err = errno;
    if (err == EEXIST || err == ELOOP) return NO_HANDLE;
    throw_write_fault(target, write_fault_of(err), std::strerror(err));
}

void native_write_all(std::intptr_t handle, std::string_view bytes, const fs::path& target) {
    const int fd = static_cast<int>(handle);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            throw_write_fault(target, write_fault_of(err), std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
}

void native_close(std::intptr_t handle, const fs::path& target) {
    if (handle == NO_HANDLE) return;
    // No retry on EINTR: the descriptor is gone either way on Linux.
    if (::close(static_cast<int>(handle)) != 0 && errno != EINTR) {
        const int err = errno;
        throw_write_fault(target, write_fault_of(err), std::strerror(err));
    }
}

void native_close_quietly(std::intptr_t handle) noexcept {
    if (handle != NO_HANDLE) ::close(static_cast<int>(handle));
}

void native_replace(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int err = errno;
        throw_write_fault(to, write_fault_of(err), std::strerror(err));
    }
}

std::uint64_t native_process_id() noexcept {
    return static_cast<std::uint64_t>(::getpid());
}

}  // namespace dovivi::detail
