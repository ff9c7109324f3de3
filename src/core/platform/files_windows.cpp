#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>

#include "core/platform/files_native.hpp"
#include "core/platform/wide_text.hpp"

namespace dovivi::detail {

namespace fs = std::filesystem;

namespace {

// The system's own text for an error code, as UTF-8.
std::string system_text(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string out;
    if (n > 0 && buf != nullptr) out = platform::narrow(std::wstring_view(buf, n));
    if (buf != nullptr) LocalFree(buf);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? "mã lỗi " + std::to_string(code) : out;
}

FileFault read_fault(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return FileFault::missing;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return FileFault::no_read;
        case ERROR_PIPE_BUSY:
            return FileFault::not_regular;
        default:
            return FileFault::other;
    }
}

}  // namespace

FileFault write_fault_of(unsigned long code) {
    switch (code) {
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_SHARING_VIOLATION:
            return FileFault::no_write;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND:
            return FileFault::no_folder;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return FileFault::disk_full;
        case ERROR_FILE_TOO_LARGE:
            return FileFault::too_large;
        default:
            return FileFault::other;
    }
}

namespace {

HANDLE as_handle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

class Handle {
  public:
    explicit Handle(HANDLE h) : m_h(h) {}
    ~Handle() {
        if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_h; }

  private:
    HANDLE m_h;
};

}  // namespace

std::string native_read_regular(const fs::path& path, bool content) {
    // Backup semantics lets a folder open too, so that it can be named as such below.
    const Handle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        throw_read_fault(path, read_fault(code), system_text(code));
    }
    if (GetFileType(h.get()) != FILE_TYPE_DISK) throw_read_fault(path, FileFault::not_regular, {});
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info)) {
        const DWORD code = GetLastError();
        throw_read_fault(path, FileFault::other, system_text(code));
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) throw_read_fault(path, FileFault::folder, {});
    if (!content) return {};

    // The size is a hint: a file that grows or shrinks while being read gives what was there.
    const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    std::string data(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    while (true) {
        if (got == data.size()) data.resize(data.size() + (data.size() < 65536 ? 65536 : data.size() / 2));
        const std::size_t want = data.size() - got;
        const DWORD chunk = want > (1u << 30) ? (1u << 30) : static_cast<DWORD>(want);
        DWORD n = 0;
        if (!ReadFile(h.get(), data.data() + got, chunk, &n, nullptr)) {
            const DWORD code = GetLastError();
            throw_read_fault(path, read_fault(code), system_text(code));
        }
        if (n == 0) break;
        got += n;
    }
    data.resize(got);
    return data;
}

void native_check_replaceable(const fs::path& target) {
    const DWORD attrs = GetFileAttributesW(target.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return;  // missing, or out of sight: the write says why
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) throw_write_fault(target, FileFault::folder, {});
    // The read-only attribute is the user's "do not change this"; the rename would ignore it
    // only to fail after two seconds of waiting, so it is named at once.
    if (attrs & FILE_ATTRIBUTE_READONLY) throw_write_fault(target, FileFault::read_only, {});
    // Device names (NUL, COM1, ...) open as something other than a file on disk.
    const Handle h(CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h.get() != INVALID_HANDLE_VALUE && GetFileType(h.get()) != FILE_TYPE_DISK)
        throw_write_fault(target, FileFault::not_regular, {});
}

std::intptr_t native_open_append(const fs::path& path) noexcept {
    // FILE_APPEND_DATA alone: every write lands at the end, also when another process appends.
    const HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return NO_HANDLE;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return NO_HANDLE;
    }
    return reinterpret_cast<std::intptr_t>(h);
}

std::intptr_t native_create_new(const fs::path& path, const fs::path& target) {
    // CREATE_NEW refuses an existing name; FILE_FLAG_OPEN_REPARSE_POINT keeps a symbolic link
    // or junction under that name from being followed to create a file elsewhere. Sharing is
    // open so that a writer of our own may reopen the file by name, and so that it can be
    // renamed or removed while a handle is still open.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) return reinterpret_cast<std::intptr_t>(h);
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return NO_HANDLE;
    throw_write_fault(target, write_fault_of(code), system_text(code));
}

void native_write_all(std::intptr_t handle, std::string_view bytes, const fs::path& target) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!WriteFile(as_handle(handle), bytes.data() + done, chunk, &n, nullptr)) {
            const DWORD code = GetLastError();
            throw_write_fault(target, write_fault_of(code), system_text(code));
        }
        done += n;
    }
}

void native_close(std::intptr_t handle, const fs::path& target) {
    if (handle == NO_HANDLE) return;
    if (!CloseHandle(as_handle(handle))) {
        const DWORD code = GetLastError();
        throw_write_fault(target, write_fault_of(code), system_text(code));
    }
}

void native_close_quietly(std::intptr_t handle) noexcept {
    if (handle != NO_HANDLE) CloseHandle(as_handle(handle));
}

void native_replace(const fs::path& from, const fs::path& to) {
    // Windows refuses to rename over a file that another handle has open, which virus scanners
    // and indexers do to fresh files and the window and the tool do to shared cache files for a
    // moment; such a hold is waited out for about two seconds before the write counts as failed.
    DWORD waited_ms = 0;
    DWORD pause_ms = 10;
    while (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        const bool held =
            code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
        // The temporary file was just made beside the target, so the folder is writable: a refusal
        // that outlasts the wait is the target's own (open elsewhere, or read-only).
        if (!held || waited_ms >= 2000)
            throw_write_fault(to, held ? FileFault::in_use : write_fault_of(code), system_text(code));
        Sleep(pause_ms);
        waited_ms += pause_ms;
        pause_ms = std::min<DWORD>(pause_ms * 2, 250);
    }
}

std::uint64_t native_process_id() noexcept {
    return GetCurrentProcessId();
}

}  // namespace dovivi::detail
