#pragma once
// Small text helpers every layer shares: white space and trimming, ASCII letter case, and the
// Windows-1252 code page that legacy drawings store their texts in.

#include <cstdint>
#include <string>
#include <string_view>

namespace dovivi {

// White space: every character of Unicode category Zs or of bidirectional class WS, B or S,
// which takes in the information separators U+001C-U+001F and the no-break spaces, so that
// "trimmed" means the same wherever the program trims a user's text.
constexpr bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// UTF-8 text without white space at either end; a byte that is not UTF-8 is no white space.
std::string_view trim(std::string_view text);

constexpr bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// s without ASCII white space (space, \t, \n, \v, \f, \r) at either end: for the syntax of a
// file (a DXF group code, a command-line word), not for a user's text.
constexpr std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

// s with ASCII letters upper-cased or lower-cased; every other byte as it is.
std::string upper_ascii(std::string_view s);
std::string lower_ascii(std::string_view s);

// Windows-1252 for the bytes 0x80-0x9F; 0 for the five it leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D). Every other byte is the Latin-1 character of its value.
inline constexpr char32_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The character of a Windows-1252 byte, 0 when the code page leaves it undefined.
constexpr char32_t cp1252_char(std::uint8_t byte) {
    return byte >= 0x80 && byte < 0xA0 ? CP1252_HIGH[byte - 0x80] : byte;
}

}  // namespace dovivi
