/*
 * Converts paths to and from UTF-8, describes the build's toolchain and screens addresses for
 * open_url; the functions share no state.
 */
#include "core/platform/platform.hpp"

#include <string_view>

#include "core/model/text.hpp"

namespace dovivi::platform {

std::filesystem::path path_from_utf8(const std::string& s) {
    // A char8_t string is read as UTF-8; plain char would be taken in Windows' ANSI code page.
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::string path_to_utf8(const std::filesystem::path& p) {
    auto u = p.u8string();
    return std::string(u.begin(), u.end());
}

std::string runtime_name() {
    std::string out;
#if defined(_MSC_VER) && !defined(__clang__)
    out = "MSVC " + std::to_string(_MSC_FULL_VER);
#elif defined(__clang__)
    out = "clang " __clang_version__;
#elif defined(__GNUC__)
    out = "g++ " __VERSION__;
#else
    out = "C++";
#endif
#if defined(_LIBCPP_VERSION)
    out += ", libc++ " + std::to_string(_LIBCPP_VERSION);
#elif defined(_GLIBCXX_RELEASE)
    out += ", libstdc++ " + std::to_string(_GLIBCXX_RELEASE);
#endif
#if defined(_MSVC_LANG)
    // MSVC keeps __cplusplus at 199711L unless told otherwise, so its own macro goes first.
    const long lang = _MSVC_LANG;
#else
    const long lang = __cplusplus;
#endif
    out += lang >= 202002L ? ", C++20" : ", C++17";
    // Clang appends a blank to its version text.
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

namespace detail {

bool is_web_url(const std::string& url) {
    auto starts = [&](std::string_view prefix) {
        return url.size() > prefix.size() && lower_ascii(std::string_view(url).substr(0, prefix.size())) == prefix;
    };
    if (!starts("http://") && !starts("https://")) return false;
    if (url.size() > 8192) return false;  // no browser takes more; a longer text is not a link we made
    // Unsigned, so UTF-8 bytes from 0x80 up pass instead of comparing as negative.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace detail

}  // namespace dovivi::platform
