#pragma once
// MD5 digests for cache names (not for security): Windows' own CNG on Windows, libcrypto
// elsewhere, so the Windows build needs no OpenSSL.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dovivi::platform {

using Md5 = std::array<std::uint8_t, 16>;

// The MD5 digest of bytes. Throws Error when the system's hashing fails.
Md5 md5(std::string_view bytes);

// The digest's first `bytes` bytes (at most 16) as lower-case hexadecimal.
std::string md5_hex(std::string_view bytes, std::size_t digest_bytes = 16);

}  // namespace dovivi::platform
