/*
 * Writes the leading bytes of an MD5 digest as hexadecimal text, two characters per byte.
 */
#include "core/platform/digest.hpp"

#include <algorithm>

namespace dovivi::platform {

std::string md5_hex(std::string_view bytes, std::size_t digest_bytes) {
    static constexpr char HEX[] = "0123456789abcdef";
    const Md5 digest = md5(bytes);
    std::string out;
    for (std::size_t i = 0; i < std::min<std::size_t>(digest_bytes, digest.size()); ++i) {
        // High half first, so 0x3A gives "3a".
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 0xF];
    }
    return out;
}

}  // namespace dovivi::platform
