#pragma once
// UTF-8 to and from the UTF-16 that Windows' wide-character calls take (Windows only): the one
// place where the platform layer converts between them.

#ifdef _WIN32
#include <string>
#include <string_view>

namespace dovivi::platform {

// s as UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring widen(std::string_view s);

// s as UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view s);

}  // namespace dovivi::platform
#endif
