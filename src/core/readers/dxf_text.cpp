/*
 * Turns the raw text bytes of a DXF file into UTF-8. The constructor of TextDecoder prepares a
 * table with the UTF-8 of each byte, so that decode() on a single-byte code page is a lookup;
 * multibyte pages go through the system's converter on each call. decode() first settles the
 * character encoding and only then hands text that holds a backslash to resolve_escapes(), which
 * therefore works on UTF-8. codepage_number() is separate and turns a code page name into a number
 * of the kind the constructor takes.
 */
#include "core/readers/dxf_text.hpp"

#include <charconv>
#include <optional>

#include "core/model/text.hpp"
#include "core/platform/platform_codepage.hpp"
#include "core/readers/dxf_document.hpp"

namespace dovivi::dxf {

namespace {

// Windows-1258 for 0x80-0x9F.
constexpr char16_t CP1258_80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x008A, 0x2039, 0x0152, 0x008D, 0x008E, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x009A, 0x203A, 0x0153, 0x009D, 0x009E, 0x0178};

// Where Windows-1258 differs from Latin-1 above 0x9F. Built in rather than asked of the system:
// some converters compose the combining tone marks (0xCC, 0xD2, 0xDE, 0xEC, 0xF2) with the letter
// before them, and the TCVN3 repair needs every byte to stay one character.
constexpr std::pair<std::uint8_t, char16_t> CP1258_HIGH[] = {
    {0xC3, 0x0102}, {0xCC, 0x0300}, {0xD0, 0x0110}, {0xD2, 0x0309}, {0xD5, 0x01A0}, {0xDD, 0x01AF}, {0xDE, 0x0303},
    {0xE3, 0x0103}, {0xEC, 0x0301}, {0xF0, 0x0111}, {0xF2, 0x0323}, {0xF5, 0x01A1}, {0xFD, 0x01B0}, {0xFE, 0x20AB}};

// East Asian pages where a character may take two bytes, which a table of 256 entries cannot
// express.
bool is_multibyte(unsigned cp) {
    return cp == 932 || cp == 936 || cp == 949 || cp == 950 || cp == 1361;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Needs all four digits inside s; a short or non-hex run gives no value, which keeps it apart from
// a valid 0000.
std::optional<unsigned> hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        int h = hex(s[at + k]);
        if (h < 0) return std::nullopt;
        v = v * 16 + static_cast<unsigned>(h);
    }
    return v;
}

}  // namespace

TextDecoder::TextDecoder(unsigned cp, bool utf8) : m_cp(cp), m_utf8(utf8), m_multibyte(is_multibyte(cp)) {
    auto set = [this](unsigned b, char32_t c) {
        std::string s;
        append_utf8(s, c);
        m_len[b] = static_cast<std::uint8_t>(s.size());
        for (std::size_t k = 0; k < s.size(); ++k) m_bytes[b][k] = s[k];
    };
    // Each byte starts as the code point of the same number, and the steps below overwrite only
    // the upper half. Multibyte pages get a table too, as the fallback of decode_bytes().
    for (unsigned b = 0; b < 256; ++b) set(b, b);
    // The five bytes Windows-1252 leaves undefined keep their own value as code point, as the
    // TCVN3 repair expects.
    for (unsigned b = 0x80; b < 0xA0; ++b) {
        const char32_t c1252 = cp1252_char(static_cast<std::uint8_t>(b));
        set(b, cp == 1258 ? CP1258_80[b - 0x80] : c1252 != 0 ? c1252 : b);
    }
    if (cp == 1258) {
        for (auto [b, c] : CP1258_HIGH) set(b, c);
    } else if (cp != 1252 && !m_multibyte) {
        // Any other single-byte code page: one table from the system's converter, built once.
        auto table = platform::codepage_byte_table(cp);
        bool ok = table.has_value();
        for (unsigned b = 0x80; ok && b < 256; ++b) {
            const std::string& u = (*table)[b];
            // m_bytes has four slots per byte. U+FFFD keeps an unmapped byte visible in the text
            // instead of dropping it.
            if (u.empty() || u.size() > 4) {
                set(b, 0xFFFD);
                continue;
            }
            m_len[b] = static_cast<std::uint8_t>(u.size());
            for (std::size_t k = 0; k < u.size(); ++k) m_bytes[b][k] = u[k];
        }
        // Without a converter the texts read as Windows-1252, the most common case.
        if (!ok) *this = TextDecoder(1252, utf8);
    }
}

// out must come in empty: the converter's result replaces it, while the table loop appends to it.
// A multibyte text the converter refuses falls through to the table.
void TextDecoder::decode_bytes(std::string_view raw, std::string& out) const {
    if (m_multibyte) {
        if (auto u = platform::codepage_to_utf8(m_cp, raw)) {
            out = std::move(*u);
            return;
        }
    }
    out.reserve(raw.size() + raw.size() / 2);
    for (char ch : raw) {
        auto b = static_cast<unsigned char>(ch);
        out.append(m_bytes[b].data(), m_len[b]);
    }
}

std::string TextDecoder::decode(std::string_view raw) const {
    bool plain = true;
    for (char ch : raw)
        if (static_cast<unsigned char>(ch) >= 0x80 || ch == '\\') {
            plain = false;
            break;
        }
    if (plain) return std::string(raw);
    std::string out;
    // Checked for each text, so one value that is not valid UTF-8 falls back to the code page
    // without affecting the others.
    if (m_utf8 && is_valid_utf8(raw))
        out.assign(raw);
    else
        decode_bytes(raw, out);
    // Searched after conversion because the second byte of a character in pages such as 932 can be
    // 0x5C, the same as a backslash.
    if (out.find('\\') != std::string::npos) out = resolve_escapes(out);
    return out;
}

std::string resolve_escapes(std::string_view s) {
    static constexpr unsigned MBCS_CODEPAGES[] = {0, 932, 950, 949, 1361, 936};
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c != '\\' || i + 1 >= s.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        char kind = s[i + 1];
        // Both are consumed together, so the second backslash cannot start an escape with what
        // follows it.
        if (kind == '\\') {
            out.append("\\\\");
            i += 2;
            continue;
        }
        if ((kind == 'U' || kind == 'u') && i + 2 < s.size() && s[i + 2] == '+') {
            if (auto v = hex4(s, i + 3)) {
                char32_t cp = *v;
                std::size_t used = 7;
                // hex4 succeeded, so i + 7 is at most s.size() and substr cannot throw. Example:
                // \U+D83D\U+DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600 and uses 14 characters.
                if (cp >= 0xD800 && cp <= 0xDBFF && s.substr(i + 7, 3) == "\\U+") {
                    if (auto lo = hex4(s, i + 10); lo && *lo >= 0xDC00 && *lo <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                        used = 14;
                    }
                }
                append_utf8(out, cp);
                i += used;
                continue;
            }
        }
        // The digit indexes MBCS_CODEPAGES, so the range 1 to 5 keeps it in bounds; entry 0 is
        // filler.
        if ((kind == 'M' || kind == 'm') && i + 3 < s.size() && s[i + 2] == '+' && s[i + 3] >= '1' && s[i + 3] <= '5') {
            if (auto v = hex4(s, i + 4)) {
                char bytes[2] = {static_cast<char>(*v >> 8), static_cast<char>(*v & 0xFF)};
                // A zero high byte means a one-byte character. Example: \M+182A0 passes 0x82 0xA0
                // to code page 932.
                std::string_view sv = bytes[0] == 0 ? std::string_view(bytes + 1, 1) : std::string_view(bytes, 2);
                auto u = platform::codepage_to_utf8(MBCS_CODEPAGES[s[i + 3] - '0'], sv);
                if (u && !u->empty()) {
                    out += *u;
                    i += 8;
                    continue;
                }
            }
        }
        // Only the backslash is copied; the rest follows as ordinary characters, so a failed
        // escape comes out unchanged.
        out.push_back(c);
        ++i;
    }
    return out;
}

unsigned codepage_number(std::string_view name) {
    std::string u;
    for (char c : name)
        if (c != ' ' && c != '\t' && c != '\r') u.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    // Digits must run to the end of the name; trailing characters or overflow give no value, and
    // the name then ends up as 1252.
    auto number_after = [&](std::string_view prefix) -> std::optional<unsigned> {
        if (u.size() <= prefix.size() || std::string_view(u).substr(0, prefix.size()) != prefix) return std::nullopt;
        unsigned v = 0;
        auto [p, ec] = std::from_chars(u.data() + prefix.size(), u.data() + u.size(), v);
        if (ec != std::errc() || p != u.data() + u.size()) return std::nullopt;
        return v;
    };
    if (auto v = number_after("ANSI_")) return *v;
    if (auto v = number_after("DOS")) return *v;
    // Windows numbers these pages from 28591, so ISO8859-1 becomes 28590 + 1.
    if (auto v = number_after("ISO8859-")) return 28590 + *v;
    if (auto v = number_after("ISO8859_")) return 28590 + *v;
    if (u == "BIG5") return 950;
    if (u == "GB2312") return 936;
    if (u == "JOHAB") return 1361;
    if (u == "KSC5601") return 949;
    if (u == "MAC-ROMAN") return 10000;
    return 1252;
}

}  // namespace dovivi::dxf
