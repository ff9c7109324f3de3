#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "core/platform/files_native.hpp"
#include "core/platform/private_dir.hpp"

namespace dovivi::platform {

bool create_private_dir(const std::filesystem::path& dir, std::error_code& ec) noexcept {
    ec.clear();
    if (CreateDirectoryW(dir.c_str(), nullptr)) return true;
    const DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS) ec = std::error_code(static_cast<int>(err), std::system_category());
    return false;
}

bool is_private_dir(const std::filesystem::path& dir) noexcept {
    const DWORD attrs = GetFileAttributesW(dir.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return false;
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

void make_private_dir(const std::filesystem::path& dir) {
    using detail::FileFault;
    if (!CreateDirectoryW(dir.c_str(), nullptr)) {
        const DWORD err = GetLastError();
        if (err != ERROR_ALREADY_EXISTS)
            detail::throw_folder_fault(dir, detail::write_fault_of(err), "mã lỗi " + std::to_string(err));
    }
    // The folder inherits the per-user profile's permissions, which admit only this user (and
    // the system); what is left to check is that the name leads to a folder of its own.
    const DWORD attrs = GetFileAttributesW(dir.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = GetLastError();
        detail::throw_folder_fault(dir, detail::write_fault_of(err), "mã lỗi " + std::to_string(err));
    }
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) detail::throw_folder_fault(dir, FileFault::link, {});
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) detail::throw_folder_fault(dir, FileFault::not_folder, {});
}

}  // namespace dovivi::platform
