/*
 * Computes MD5 with libcrypto's one-shot call; a failed call or a length other than 16 bytes
 * throws.
 */
#include <openssl/evp.h>

#include "core/model/error.hpp"
#include "core/platform/digest.hpp"

namespace dovivi::platform {

Md5 md5(std::string_view bytes) {
    Md5 digest{};
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_md5(), nullptr) != 1 || len != digest.size())
        throw Error("Không tính được mã MD5.");
    return digest;
}

}  // namespace dovivi::platform
