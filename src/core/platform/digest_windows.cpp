#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <limits>

#include "core/model/error.hpp"
#include "core/platform/digest.hpp"

namespace dovivi::platform {

namespace {

// The provider is opened once and kept for the life of the process; a handle may be used by
// several threads at once.
BCRYPT_ALG_HANDLE md5_provider() {
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0))) h = nullptr;
        return h;
    }();
    return handle;
}

}  // namespace

Md5 md5(std::string_view bytes) {
    Md5 digest{};
    BCRYPT_ALG_HANDLE provider = md5_provider();
    // BCryptHash takes a 32-bit length; cache keys are paths, far below it.
    if (provider == nullptr || bytes.size() > std::numeric_limits<ULONG>::max() ||
        !BCRYPT_SUCCESS(BCryptHash(provider, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                   static_cast<ULONG>(bytes.size()), digest.data(), static_cast<ULONG>(digest.size()))))
        throw Error("Không tính được mã MD5.");
    return digest;
}

}  // namespace dovivi::platform
