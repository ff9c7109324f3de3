#include "core/geo/crs_guess.hpp"

#include <utf8proc.h>

#include <cstdint>

namespace dovivi {

const std::array<MeridianEntry, 63> PROVINCE_MERIDIANS = {{
    {"An Giang", "104°45'"},   {"Bà Rịa - Vũng Tàu", "107°45'"},
    {"Bạc Liêu", "105°00'"},   {"Bắc Giang", "107°00'"},
    {"Bắc Kạn", "106°30'"},    {"Bắc Ninh", "105°30'"},
    {"Bến Tre", "105°45'"},    {"Bình Dương", "105°45'"},
    {"Bình Định", "108°15'"},  {"Bình Phước", "106°15'"},
    {"Bình Thuận", "108°30'"}, {"Cà Mau", "104°30'"},
    {"Cao Bằng", "105°45'"},   {"Cần Thơ", "105°00'"},
    {"Đà Nẵng", "107°45'"},    {"Đắk Lắk", "108°30'"},
    {"Đắk Nông", "108°30'"},   {"Điện Biên", "103°00'"},
    {"Đồng Nai", "107°45'"},   {"Đồng Tháp", "105°00'"},
    {"Gia Lai", "108°30'"},    {"Hà Giang", "105°30'"},
    {"Hà Nam", "105°00'"},     {"Hà Nội", "105°00'"},
    {"Hà Tĩnh", "105°30'"},    {"Hải Dương", "105°30'"},
    {"Hải Phòng", "105°45'"},  {"Hậu Giang", "105°00'"},
    {"Hòa Bình", "106°00'"},   {"Hưng Yên", "105°30'"},
    {"Khánh Hòa", "108°15'"},  {"Kiên Giang", "104°30'"},
    {"Kon Tum", "107°30'"},    {"Lai Châu", "103°00'"},
    {"Lạng Sơn", "107°15'"},   {"Lào Cai", "104°45'"},
    {"Lâm Đồng", "107°45'"},   {"Long An", "105°45'"},
    {"Nam Định", "105°30'"},   {"Nghệ An", "104°45'"},
    {"Ninh Bình", "105°00'"},  {"Ninh Thuận", "108°15'"},
    {"Phú Thọ", "104°45'"},    {"Phú Yên", "108°30'"},
    {"Quảng Bình", "106°00'"}, {"Quảng Nam", "107°45'"},
    {"Quảng Ngãi", "108°00'"}, {"Quảng Ninh", "107°45'"},
    {"Quảng Trị", "106°15'"},  {"Sóc Trăng", "105°30'"},
    {"Sơn La", "104°00'"},     {"Tây Ninh", "105°30'"},
    {"Thái Bình", "105°30'"},  {"Thái Nguyên", "106°30'"},
    {"Thanh Hóa", "105°00'"},  {"Thừa Thiên Huế", "107°00'"},
    {"Tiền Giang", "105°45'"}, {"TP. Hồ Chí Minh", "105°45'"},
    {"Trà Vinh", "105°30'"},   {"Tuyên Quang", "106°00'"},
    {"Vĩnh Long", "105°30'"},  {"Vĩnh Phúc", "105°00'"},
    {"Yên Bái", "104°45'"},
}};

const std::array<MeridianEntry, 4> ZONE6_MERIDIANS = {{
    {"Múi 47 (99°)", "99"},
    {"Múi 48 (105°)", "105"},
    {"Múi 49 (111°)", "111"},
    {"Múi 50 (117°)", "117"},
}};

namespace {

template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<MeridianEntry, N>& table, std::string_view name) {
    for (const auto& e : table)
        if (e.name == name) return e.meridian;
    return std::nullopt;
}

bool is_white(utf8proc_int32_t c) {
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85) return true;
    if (c < 0x80) return false;
    const auto cat = utf8proc_category(c);
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

void append_utf8(std::string& out, utf8proc_int32_t c) {
    utf8proc_uint8_t buf[4];
    const auto n = utf8proc_encode_char(c, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// A letter, digit or underscore, as a regular-expression word boundary sees it.
bool is_word(utf8proc_int32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    switch (utf8proc_category(c)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

// The code point that ends just before pos, or -1 at the start.
utf8proc_int32_t cp_before(std::string_view s, std::size_t pos) {
    if (pos == 0) return -1;
    std::size_t b = pos - 1;
    while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && pos - b < 4) --b;
    utf8proc_int32_t c = -1;
    utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + b), static_cast<utf8proc_ssize_t>(pos - b),
                     &c);
    return c;
}

utf8proc_int32_t cp_at(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return -1;
    utf8proc_int32_t c = -1;
    utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                     static_cast<utf8proc_ssize_t>(s.size() - pos), &c);
    return c;
}

bool boundary_before(std::string_view s, std::size_t pos) {
    const auto c = cp_before(s, pos);
    return c < 0 || !is_word(c);
}

bool boundary_after(std::string_view s, std::size_t pos) {
    const auto c = cp_at(s, pos);
    return c < 0 || !is_word(c);
}

// Non-overlapping matches of: boundary, one of the prefixes, [":" when colon], " ", key, boundary.
// Prefixes are tried in order at each position, like an alternation would.
int count_after(std::string_view text, std::span<const std::string_view> prefixes, bool colon, std::string_view key) {
    int count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = std::string_view::npos;
        if (boundary_before(text, pos)) {
            for (auto prefix : prefixes) {
                if (text.compare(pos, prefix.size(), prefix) != 0) continue;
                std::size_t i = pos + prefix.size();
                if (colon && i < text.size() && text[i] == ':') ++i;
                if (i >= text.size() || text[i] != ' ') continue;
                ++i;
                if (text.compare(i, key.size(), key) != 0) continue;
                i += key.size();
                if (!boundary_after(text, i)) continue;
                end = i;
                break;
            }
        }
        if (end != std::string_view::npos) {
            ++count;
            pos = end;
        } else {
            ++pos;
        }
    }
    return count;
}

}  // namespace

std::optional<std::string_view> province_meridian(std::string_view name) {
    return lookup(PROVINCE_MERIDIANS, name);
}
std::optional<std::string_view> zone6_meridian(std::string_view name) {
    return lookup(ZONE6_MERIDIANS, name);
}

CrsGuess guess_crs(double xmin, double ymin, double xmax, double ymax) {
    auto easting = [](double lo, double hi) { return lo >= 100000.0 && hi <= 900000.0; };
    auto northing = [](double lo, double hi) { return lo >= 900000.0 && hi <= 2700000.0; };
    if (-180 <= xmin && xmin <= xmax && xmax <= 180 && -90 <= ymin && ymin <= ymax && ymax <= 90 && 100 <= xmin &&
        xmin <= 120 && 5 <= ymin && ymin <= 25)
        return {"wgs84", false, "Tọa độ dạng độ (WGS84), kinh độ/vĩ độ."};
    if (-90 <= xmin && xmin <= xmax && xmax <= 90 && -180 <= ymin && ymin <= ymax && ymax <= 180 && 100 <= ymin &&
        ymin <= 120 && 5 <= xmin && xmin <= 25)
        return {"wgs84", true, "Tọa độ dạng độ nhưng bị đảo (vĩ độ, kinh độ)."};
    if (easting(xmin, xmax) && northing(ymin, ymax))
        return {"vn2000_3", false, "Có vẻ là VN-2000 (X = Đông, Y = Bắc). Hãy chọn đúng tỉnh."};
    if (northing(xmin, xmax) && easting(ymin, ymax))
        return {"vn2000_3", true, "Có vẻ là VN-2000 nhưng X/Y bị đảo (X = Bắc). Đã bật Đảo X/Y."};
    return {std::nullopt, false,
            "Không nhận ra hệ tọa độ: tọa độ có thể là hệ giả định/cục bộ hoặc đơn vị mm. Cần kiểm tra lại bản vẽ."};
}

namespace detail {

std::string _fold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_space = false;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t c;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
        if (n <= 0) {  // a stray byte is not part of any name: skip it
            ++p;
            --left;
            continue;
        }
        p += n;
        left -= n;
        if (c == 0x0111) c = 'd';  // đ does not decompose
        if (c == 0x0110) c = 'D';
        utf8proc_int32_t parts[8];
        int last_boundclass = 0;
        utf8proc_ssize_t k = utf8proc_decompose_char(c, parts, 8, UTF8PROC_DECOMPOSE, &last_boundclass);
        if (k < 0 || k > 8) {
            parts[0] = c;
            k = 1;
        }
        for (utf8proc_ssize_t j = 0; j < k; ++j) {
            utf8proc_int32_t d = parts[j];
            if (utf8proc_category(d) == UTF8PROC_CATEGORY_MN) continue;
            if (is_white(d)) {
                if (!in_space) out += ' ';
                in_space = true;
                continue;
            }
            in_space = false;
            append_utf8(out, utf8proc_tolower(d));
        }
    }
    return out;
}

}  // namespace detail

ProvinceGuess guess_province(std::span<const std::string> texts) {
    std::string search;
    for (const auto& t : texts) {
        if (t.empty()) continue;
        if (!search.empty()) search += ' ';
        search += detail::_fold(t);
    }
    static constexpr std::string_view TINH[] = {"tinh"};
    static constexpr std::string_view CITY[] = {"thanh pho", "tp", "tp."};
    ProvinceGuess best;
    if (search.empty()) return best;
    for (const auto& e : PROVINCE_MERIDIANS) {
        std::string key = detail::_fold(e.name);
        for (std::size_t at; (at = key.find("tp. ")) != std::string::npos;) key.erase(at, 4);
        int hits = count_after(search, TINH, true, key);
        if (e.name.starts_with("TP.")) hits += count_after(search, CITY, false, key);
        if (hits > best.hits) {
            best.province = std::string(e.name);
            best.hits = hits;
        }
    }
    return best;
}

}  // namespace dovivi
