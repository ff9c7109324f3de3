/*
 * Trims white space from UTF-8 text and changes the case of ASCII letters. trim() measures and
 * decodes one character at a time, first from the start, then backwards from the end. Its result
 * is a view into the caller's bytes, which must outlive it; the case functions return new strings.
 */
#include "core/model/text.hpp"

#include "core/model/utf8.hpp"

namespace dovivi {

namespace {

// The code point of the well-formed UTF-8 sequence of length len at s[i].
char32_t code_point(std::string_view s, std::size_t i, std::size_t len) {
    // Without the cast to unsigned char, a signed char 0xC2 would widen to 0xFFFFFFC2.
    auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (len) {
        case 1:
            return b(0);
        case 2:
            return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3:
            return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default:
            return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

}  // namespace

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t len = utf8_sequence_length(text, begin);
        if (len == 0 || !is_space(code_point(text, begin, len))) break;
        begin += len;
    }
    // From the end: step back over continuation bytes to the start of the last character.
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const std::size_t len = utf8_sequence_length(text, start);
        // For 61 C2 A0, start steps back to 1, the length 2 matches and U+00A0 is cut off. After a
        // stray 0x80 the lengths differ, so it stays.
        if (len != end - start || !is_space(code_point(text, start, len))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string upper_ascii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string lower_ascii(std::string_view s) {
    std::string r(s);
    // Bytes from 0x80 up fail the range test, so multi-byte characters stay whole.
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

}  // namespace dovivi
