#include "core/platform/platform_codepage.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>

#include <cerrno>
#endif

#include <string>
#include <vector>

namespace dovivi::platform {

#ifdef _WIN32

std::optional<std::string> codepage_to_utf8(unsigned cp, std::string_view bytes) {
    if (!IsValidCodePage(cp)) return std::nullopt;
    if (bytes.empty()) return std::string();
    if (bytes.size() > 0x3FFFFFFF) return std::nullopt;
    const int in_len = static_cast<int>(bytes.size());
    // Without MB_ERR_INVALID_CHARS undefined sequences become U+FFFD, which is what we want.
    int wlen = MultiByteToWideChar(cp, 0, bytes.data(), in_len, nullptr, 0);
    if (wlen <= 0) return std::nullopt;
    std::wstring w(static_cast<std::size_t>(wlen), L'\0');
    MultiByteToWideChar(cp, 0, bytes.data(), in_len, w.data(), wlen);
    int ulen = WideCharToMultiByte(CP_UTF8, 0, w.data(), wlen, nullptr, 0, nullptr, nullptr);
    if (ulen <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(ulen), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), wlen, out.data(), ulen, nullptr, nullptr);
    return out;
}

std::optional<std::array<std::string, 256>> codepage_byte_table(unsigned cp) {
    if (!IsValidCodePage(cp)) return std::nullopt;
    std::array<std::string, 256> t;
    for (unsigned b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        auto u = codepage_to_utf8(cp, std::string_view(&c, 1));
        t[b] = u && !u->empty() ? *u : std::string("\xEF\xBF\xBD");
    }
    return t;
}

#else

namespace {

// glibc's names for the Windows code pages that it does not also know as "CP<n>".
std::vector<std::string> iconv_names(unsigned cp) {
    std::vector<std::string> names{"CP" + std::to_string(cp)};
    switch (cp) {
        case 874:
            names.push_back("TIS-620");
            break;
        case 932:
            names.push_back("SHIFT_JIS");
            break;
        case 936:
            names.push_back("GBK");
            break;
        case 949:
            names.push_back("UHC");
            break;
        case 950:
            names.push_back("BIG5");
            break;
        case 1361:
            names.push_back("JOHAB");
            break;
        case 10000:
            names.push_back("MACINTOSH");
            break;
        default:
            if (cp > 28590 && cp < 28606) names.push_back("ISO-8859-" + std::to_string(cp - 28590));
            break;
    }
    return names;
}

iconv_t open_converter(unsigned cp) {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    for (const std::string& name : iconv_names(cp)) {
        cd = iconv_open("UTF-8", name.c_str());
        if (cd != reinterpret_cast<iconv_t>(-1)) break;
    }
    return cd;
}

std::string convert(iconv_t cd, std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2 + 8);
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char buf[1024];
    while (in_left > 0) {
        char* o = buf;
        std::size_t o_left = sizeof buf;
        std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buf, static_cast<std::size_t>(o - buf));
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) continue;
            // An undefined or cut-off sequence: one replacement character, then go on after it.
            out.append("\xEF\xBF\xBD");
            ++in;
            --in_left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // Flush a sequence that was started but not finished.
    char* o = buf;
    std::size_t o_left = sizeof buf;
    if (iconv(cd, nullptr, nullptr, &o, &o_left) != static_cast<std::size_t>(-1))
        out.append(buf, static_cast<std::size_t>(o - buf));
    return out;
}

}  // namespace

std::optional<std::string> codepage_to_utf8(unsigned cp, std::string_view bytes) {
    iconv_t cd = open_converter(cp);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out = convert(cd, bytes);
    iconv_close(cd);
    return out;
}

std::optional<std::array<std::string, 256>> codepage_byte_table(unsigned cp) {
    iconv_t cd = open_converter(cp);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::array<std::string, 256> t;
    for (unsigned b = 0; b < 256; ++b) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char c = static_cast<char>(b);
        t[b] = convert(cd, std::string_view(&c, 1));
        if (t[b].empty()) t[b] = "\xEF\xBF\xBD";
    }
    iconv_close(cd);
    return t;
}

#endif

}  // namespace dovivi::platform
