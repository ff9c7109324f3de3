#include "core/platform/platform_codepage.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <string>
#include <vector>

#include "core/model/utf8.hpp"

namespace dovivi::platform {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// The double-byte code pages: which bytes begin a two-byte character. Fixed here rather than
// asked of the system, so that both systems cut a text into the same characters.
bool is_lead_byte(unsigned cp, unsigned char b) {
    switch (cp) {
        case 932:
            return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        case 936:
        case 949:
        case 950:
            return b >= 0x81 && b <= 0xFE;
        case 1361:
            return (b >= 0x84 && b <= 0xD3) || (b >= 0xD8 && b <= 0xDE) || (b >= 0xE0 && b <= 0xF9);
        default:
            return false;
    }
}

// What a code page's table gives for a byte it leaves undefined differs between systems: Windows
// answers a C1 control or a private-use character, glibc refuses it. Both are read as undefined,
// and so are private-use characters for two-byte codes (user-defined areas, which mean nothing
// without the font they were made for). Only the ISO 8859 pages define C1 controls.
bool is_undefined_answer(unsigned cp, char32_t c, std::size_t unit_bytes) {
    if (c >= 0xE000 && c <= 0xF8FF) return true;
    const bool iso8859 = cp >= 28591 && cp <= 28606;
    return unit_bytes == 1 && !iso8859 && c >= 0x80 && c <= 0x9F;
}

#ifdef _WIN32

// One code page's conversion of single characters, refusing what the code page does not define.
class CharConverter {
  public:
    explicit CharConverter(unsigned cp) : m_cp(cp), m_ok(IsValidCodePage(cp) != 0) {}
    bool ok() const { return m_ok; }

    // The code points of one character's bytes, or false when the code page does not define them.
    bool convert(std::string_view unit, std::u32string& out) {
        wchar_t w[8];
        int n = MultiByteToWideChar(m_cp, MB_ERR_INVALID_CHARS, unit.data(), static_cast<int>(unit.size()), w, 8);
        if (n <= 0) return false;
        out.clear();
        for (int k = 0; k < n; ++k) {
            char32_t c = static_cast<char16_t>(w[k]);
            if (c >= 0xD800 && c <= 0xDBFF && k + 1 < n) {
                char32_t lo = static_cast<char16_t>(w[k + 1]);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                    ++k;
                }
            }
            out.push_back(c);
        }
        return true;
    }

  private:
    unsigned m_cp;
    bool m_ok;
};

#else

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

// Single bytes whose meaning glibc's tables give otherwise than Windows' own (newer editions of
// ISO 8859-7 and -8, IBM's rather than Microsoft's 864, a Hebrew point 1255 gained later, the won
// sign for a backslash in Johab, Mac Roman's Greek letters for math signs). Drawings come from
// Windows programs, so Windows' meaning holds; 0 marks a byte Windows leaves undefined.
struct ByteMeaning {
    unsigned cp;
    unsigned char byte;
    char32_t c;
};
constexpr ByteMeaning WINDOWS_MEANING[] = {
    {864, 0x25, 0x0025},   {1255, 0xCA, 0x05BA},  {1361, 0x5C, 0x005C}, {10000, 0xBD, 0x2126}, {10000, 0xC6, 0x2206},
    {28597, 0xA1, 0x02BD}, {28597, 0xA2, 0x02BC}, {28597, 0xA4, 0},     {28597, 0xA5, 0},      {28597, 0xAA, 0},
    {28598, 0xAF, 0x203E}, {28598, 0xFD, 0},      {28598, 0xFE, 0},
};

class CharConverter {
  public:
    explicit CharConverter(unsigned cp) : m_cp(cp) {
        for (const std::string& name : iconv_names(cp)) {
            m_cd = iconv_open("UTF-32LE", name.c_str());
            if (m_cd != INVALID) break;
        }
    }
    ~CharConverter() {
        if (m_cd != INVALID) iconv_close(m_cd);
    }
    CharConverter(const CharConverter&) = delete;
    CharConverter& operator=(const CharConverter&) = delete;
    bool ok() const { return m_cd != INVALID; }

    // The code points of one character's bytes, or false when the code page does not define them.
    // Each character is converted on its own, with the state reset before and flushed after:
    // glibc's converters for 1255 and 1258 otherwise hold a letter back to compose it with a
    // following combining mark, which Windows never does.
    bool convert(std::string_view unit, std::u32string& out) {
        if (unit.size() == 1) {
            for (const auto& m : WINDOWS_MEANING) {
                if (m.cp != m_cp || m.byte != static_cast<unsigned char>(unit[0])) continue;
                out.assign(1, m.c);
                return m.c != 0;
            }
        }
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char buf[64];
        char* in = const_cast<char*>(unit.data());
        std::size_t in_left = unit.size();
        char* o = buf;
        std::size_t o_left = sizeof buf;
        if (iconv(m_cd, &in, &in_left, &o, &o_left) == static_cast<std::size_t>(-1) || in_left != 0) return false;
        if (iconv(m_cd, nullptr, nullptr, &o, &o_left) == static_cast<std::size_t>(-1)) return false;
        out.clear();
        for (char* p = buf; p + 4 <= o; p += 4) {
            auto byte = [&](int k) { return static_cast<char32_t>(static_cast<unsigned char>(p[k])); };
            out.push_back(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
        }
        return !out.empty();
    }

  private:
    static inline const iconv_t INVALID = reinterpret_cast<iconv_t>(-1);
    unsigned m_cp;
    iconv_t m_cd = INVALID;
};

#endif

// Appends the character at bytes[i] and returns how many bytes it took: a double-byte code's
// lead byte with the byte after it when the two make a defined character, else one byte,
// undefined ones as U+FFFD (the byte after a lead byte is then read again on its own).
std::size_t append_char(CharConverter& conv, unsigned cp, std::string_view bytes, std::size_t i, std::string& out,
                        std::u32string& scratch) {
    auto emit = [&](std::size_t len) {
        for (char32_t c : scratch)
            if (is_undefined_answer(cp, c, len)) return false;
        for (char32_t c : scratch) append_utf8(out, c);
        return true;
    };
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (is_lead_byte(cp, b)) {
        if (i + 1 < bytes.size() && conv.convert(bytes.substr(i, 2), scratch) && emit(2)) return 2;
        append_utf8(out, REPLACEMENT);
        return 1;
    }
    if (!conv.convert(bytes.substr(i, 1), scratch) || !emit(1)) append_utf8(out, REPLACEMENT);
    return 1;
}

}  // namespace

std::optional<std::string> codepage_to_utf8(unsigned cp, std::string_view bytes) {
    CharConverter conv(cp);
    if (!conv.ok()) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() * 2);
    std::u32string scratch;
    for (std::size_t i = 0; i < bytes.size();) i += append_char(conv, cp, bytes, i, out, scratch);
    return out;
}

std::optional<std::array<std::string, 256>> codepage_byte_table(unsigned cp) {
    CharConverter conv(cp);
    if (!conv.ok()) return std::nullopt;
    std::array<std::string, 256> t;
    std::u32string scratch;
    for (unsigned b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        append_char(conv, cp, std::string_view(&c, 1), 0, t[b], scratch);
    }
    return t;
}

}  // namespace dovivi::platform
