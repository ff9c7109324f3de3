/*
 * Checks UTF-8 and repairs what is not. utf8_sequence_length() holds the rules; the other
 * functions walk the text by the lengths it returns and treat 0 as a bad byte.
 */
#include "core/model/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace dovivi {

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    // Past the end this gives 0, which is no continuation byte, so a sequence cut short is
    // rejected.
    auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
    unsigned b1 = at(1);
    // 0xC0 and 0xC1 are left out because they could only encode values below U+0080.
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(b1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        // E0 9F BF would be an overlong U+07FF, and ED A0 80 the surrogate U+D800.
        bool ok1 = b0 == 0xE0 ? (b1 >= 0xA0 && b1 <= 0xBF) : b0 == 0xED ? (b1 >= 0x80 && b1 <= 0x9F) : cont(b1);
        return ok1 && cont(at(2)) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        // F0 90 80 80 is U+10000 and F4 8F BF BF is U+10FFFF, the two ends of the range.
        bool ok1 = b0 == 0xF0 ? (b1 >= 0x90 && b1 <= 0xBF) : b0 == 0xF4 ? (b1 >= 0x80 && b1 <= 0x8F) : cont(b1);
        return ok1 && cont(at(2)) && cont(at(3)) ? 4 : 0;
    }
    return 0;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // Plain ASCII runs dominate: check eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            // A set top bit marks a non-ASCII byte, whatever the byte order.
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        std::size_t len = utf8_sequence_length(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

void append_valid_utf8(std::string& out, std::string_view s) {
    if (is_valid_utf8(s)) {
        out += s;
        return;
    }
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = utf8_sequence_length(s, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Moves on one byte only, so E2 82 41 gives U+FFFD twice, then "A".
            ++i;
        } else {
            out.append(s.data() + i, len);
            i += len;
        }
    }
}

std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_valid_utf8(out, s);
    return out;
}

}  // namespace dovivi
