#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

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

}  // namespace dovivi::platform
