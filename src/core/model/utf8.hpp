#pragma once
// The UTF-8 helpers every text path needs: encoding a code point, checking and repairing bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace dovivi {

// Appends c as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
inline void append_utf8(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Length of the well-formed UTF-8 sequence at s[i] (no overlongs, no surrogates, nothing
// past U+10FFFF), or 0 when the bytes there are not UTF-8. i must be < s.size().
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// True when every byte of s belongs to a well-formed sequence.
bool is_valid_utf8(std::string_view s);

// Appends s with every byte that is not UTF-8 replaced by U+FFFD.
void append_valid_utf8(std::string& out, std::string_view s);

// s with every byte that is not UTF-8 replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

}  // namespace dovivi
