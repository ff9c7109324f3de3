#include "core/model/numfmt.hpp"

#include <charconv>

namespace dovivi {

std::string fmt_fixed(double v, int decimals) {
    // Fixed notation of 1e308 needs 309 integer digits.
    char buf[420];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

namespace {

// s with "," between groups of three in the run of digits it starts with (after a "-").
std::string group_leading_digits(const std::string& s) {
    const std::size_t start = (!s.empty() && s[0] == '-') ? 1 : 0;
    std::size_t end = start;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    const std::size_t digits = end - start;
    if (digits <= 3) return s;
    std::string out;
    out.reserve(s.size() + digits / 3);
    out.append(s, 0, start);
    for (std::size_t i = 0; i < digits; ++i) {
        if (i > 0 && (digits - i) % 3 == 0) out += ',';
        out += s[start + i];
    }
    out.append(s, end, std::string::npos);
    return out;
}

}  // namespace

std::string fmt_grouped(double v, int decimals) {
    return group_leading_digits(fmt_fixed(v, decimals));
}

std::string group_thousands(std::size_t n) {
    return group_leading_digits(std::to_string(n));
}

}  // namespace dovivi
