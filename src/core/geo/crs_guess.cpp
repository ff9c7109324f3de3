#include "core/geo/crs_guess.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>

#include "core/model/feedback.hpp"

namespace dovivi {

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

bool is_ascii_word(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A letter, digit or underscore, as a regular-expression word boundary sees it.
bool is_word(utf8proc_int32_t c) {
    if (c < 0x80) return c >= 0 && is_ascii_word(static_cast<unsigned char>(c));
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

// The folded form of one code point appended to out; in_space carries a run of white space.
void fold_cp(std::string& out, utf8proc_int32_t c, bool& in_space) {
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
        const utf8proc_int32_t d = parts[j];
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

// Folding and scanning look at the cancel flag once per this many bytes: a drawing of a few
// long texts gives few texts to poll between.
constexpr std::size_t POLL_BYTES = std::size_t{1} << 20;

// Folding is context-free apart from white-space runs, so the code points of Vietnamese
// (Latin, Latin Extended, combining marks, Latin Extended Additional: all below U+2000) are
// folded once into a table; a 25-million-character text then costs one look-up a letter.
constexpr utf8proc_int32_t TABLE_END = 0x2000;

struct FoldEntry {
    char bytes[7] = {};
    std::uint8_t len = 0;
    bool white = false;
    bool slow = false;  // anything the table cannot say: fold it the long way
};

const std::array<FoldEntry, TABLE_END>& fold_table() {
    static const auto table = [] {
        std::array<FoldEntry, TABLE_END> t{};
        std::string tmp;
        for (utf8proc_int32_t c = 0; c < TABLE_END; ++c) {
            FoldEntry& e = t[static_cast<std::size_t>(c)];
            if (is_white(c)) {
                e.white = true;
                continue;
            }
            tmp.clear();
            bool in_space = false;
            fold_cp(tmp, c, in_space);
            if (in_space || tmp.size() > sizeof e.bytes || tmp.find(' ') != std::string::npos) {
                e.slow = true;
                continue;
            }
            std::memcpy(e.bytes, tmp.data(), tmp.size());
            e.len = static_cast<std::uint8_t>(tmp.size());
        }
        return t;
    }();
    return table;
}

// The code point of a well-formed two- or three-byte sequence at p (n bytes left), with its
// length; 0 when it is anything else.
std::size_t decode_short(const unsigned char* p, std::size_t n, utf8proc_int32_t& c) {
    const unsigned b0 = p[0];
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (n < 2 || (p[1] & 0xC0) != 0x80) return 0;
        c = static_cast<utf8proc_int32_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (n < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
        if (b0 == 0xE0 && p[1] < 0xA0) return 0;   // overlong
        if (b0 == 0xED && p[1] >= 0xA0) return 0;  // surrogate
        c = static_cast<utf8proc_int32_t>(((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
        return 3;
    }
    return 0;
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
    if (pos == 0) return true;
    const auto b = static_cast<unsigned char>(s[pos - 1]);
    if (b < 0x80) return !is_ascii_word(b);
    const auto c = cp_before(s, pos);
    return c < 0 || !is_word(c);
}

bool boundary_after(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return true;
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) return !is_ascii_word(b);
    const auto c = cp_at(s, pos);
    return c < 0 || !is_word(c);
}

bool holds(std::string_view s, std::size_t pos, std::string_view what) {
    return pos <= s.size() && s.size() - pos >= what.size() && s.compare(pos, what.size(), what) == 0;
}

bool starts_with_city_word(std::string_view official_name) {
    return official_name.starts_with("Thành phố");
}

// Keys by their first and by their last byte: a handful each, so every place the texts can
// name a province costs a few comparisons whatever the text.
struct KeyIndex {
    std::array<std::vector<std::size_t>, 256> by_first;
    std::array<std::vector<std::size_t>, 256> by_last;  // old provinces only
};

const KeyIndex& key_index() {
    static const KeyIndex index = [] {
        KeyIndex k;
        const auto& names = province_names();
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& key = names[i].key;
            if (key.empty()) continue;
            k.by_first[static_cast<unsigned char>(key.front())].push_back(i);
            if (i < PROVINCE_MERIDIANS.size()) k.by_last[static_cast<unsigned char>(key.back())].push_back(i);
        }
        return k;
    }();
    return index;
}

// Counts the non-overlapping matches of one pattern per name: a match that starts inside the
// previous match of the same name does not count, as with a regular-expression search.
struct Counter {
    std::vector<int>& hits;
    std::vector<int>* bordering = nullptr;  // also counts here the matches a bordering word precedes
    std::vector<std::size_t> last_end;

    explicit Counter(std::vector<int>& h, std::vector<int>* b = nullptr)
        : hits(h), bordering(b), last_end(h.size(), 0) {}

    // The names that s holds at q, each ending on a word boundary, found for a match from start.
    void names_at(std::string_view s, std::size_t start, std::size_t q, bool city_only, bool borders = false) {
        if (q >= s.size()) return;
        const auto& names = province_names();
        for (std::size_t i : key_index().by_first[static_cast<unsigned char>(s[q])]) {
            if (city_only && !names[i].city) continue;
            const std::string& key = names[i].key;
            if (!holds(s, q, key) || !boundary_after(s, q + key.size())) continue;
            if (start < last_end[i]) continue;
            ++hits[i];
            if (borders && bordering) ++(*bordering)[i];
            last_end[i] = q + key.size();
        }
    }
};

// An old province's name ending at end, starting on a word boundary: its "cũ" counts.
void mark_old(std::string_view s, std::size_t end, std::array<int, 63>& marked) {
    if (end == 0) return;
    const auto& names = province_names();
    for (std::size_t i : key_index().by_last[static_cast<unsigned char>(s[end - 1])]) {
        const std::string& key = names[i].key;
        if (end < key.size() || s.compare(end - key.size(), key.size(), key) != 0) continue;
        if (boundary_before(s, end - key.size())) ++marked[i];
    }
}

template <class ForEachText>
ProvinceScan scan_texts(ForEachText&& for_each_text, const Feedback* feedback) {
    std::string search;
    for_each_text([&](std::string_view t) {
        if (t.empty()) return;
        if (!search.empty()) search += ' ';
        detail::_fold_append(search, t, feedback);
    });
    return detail::_scan_folded(search, feedback);
}

}  // namespace

std::optional<std::string_view> province_meridian(std::string_view name) {
    return lookup(PROVINCE_MERIDIANS, name);
}
std::optional<std::string_view> zone6_meridian(std::string_view name) {
    return lookup(ZONE6_MERIDIANS, name);
}

std::optional<std::size_t> province_index(std::string_view name) {
    for (std::size_t i = 0; i < PROVINCE_MERIDIANS.size(); ++i)
        if (PROVINCE_MERIDIANS[i].name == name) return i;
    return std::nullopt;
}

std::optional<std::string> meridian_problem(double degrees, std::string_view text) {
    if (!std::isfinite(degrees)) return "Kinh tuyến trục không hợp lệ: '" + std::string(text) + "'.";
    if (degrees < MERIDIAN_MIN || degrees > MERIDIAN_MAX)
        return "Kinh tuyến trục " + std::string(text) + " nằm ngoài các múi của Việt Nam (99°–117°).";
    return std::nullopt;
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

const std::vector<ProvinceName>& province_names() {
    static const std::vector<ProvinceName> names = [] {
        std::vector<ProvinceName> out;
        auto key_of = [](std::string_view name) {
            std::string key = detail::_fold(name);
            for (std::size_t at; (at = key.find("tp. ")) != std::string::npos;) key.erase(at, 4);
            return key;
        };
        auto unit_named = [](std::string_view name) -> std::optional<std::size_t> {
            for (std::size_t u = 0; u < UNITS_2025.size(); ++u)
                if (UNITS_2025[u].name == name) return u;
            return std::nullopt;
        };
        auto members_of = [](std::size_t u) {
            std::vector<std::size_t> m;
            for (auto id : UNITS_2025[u].members()) m.push_back(static_cast<std::size_t>(id));
            return m;
        };
        for (std::size_t i = 0; i < PROVINCE_MERIDIANS.size(); ++i) {
            ProvinceName n;
            n.name = PROVINCE_MERIDIANS[i].name;
            n.key = key_of(n.name);
            n.unit = unit_named(n.name);
            n.city = n.name.starts_with("TP.") || (n.unit && starts_with_city_word(UNITS_2025[*n.unit].official_name));
            n.members = n.unit ? members_of(*n.unit) : std::vector<std::size_t>{i};
            out.push_back(std::move(n));
        }
        for (std::size_t u = 0; u < UNITS_2025.size(); ++u) {
            if (province_index(UNITS_2025[u].name)) continue;
            ProvinceName n;
            n.name = UNITS_2025[u].name;
            n.key = key_of(n.name);
            n.unit = u;
            n.city = starts_with_city_word(UNITS_2025[u].official_name);
            n.members = members_of(u);
            out.push_back(std::move(n));
        }
        return out;
    }();
    return names;
}

namespace detail {

namespace {

constexpr std::uint64_t EACH = 0x0101010101010101ULL;
constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
static_assert(std::endian::native == std::endian::little, "the first of eight bytes is the lowest");

template <class T>
T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Eight bytes lowered as the table lowers printable ASCII, written to d; returns how many of
// them, from the first, are printable ASCII other than the space (0x21..0x7F), which is all
// those bytes' folding is. Most texts of a drawing are parcel numbers and land-use codes made
// of nothing else.
std::size_t fold_plain8(std::uint64_t x, char* d) {
    const std::uint64_t low = x & ~HIGH;                          // no carry out of a byte below
    const std::uint64_t bad = (x | ~(low + 0x5F * EACH)) & HIGH;  // high bit, or below 0x21
    const std::uint64_t from_a = (low + 0x3F * EACH) & HIGH;      // byte >= 'A'
    const std::uint64_t past_z = (low + 0x25 * EACH) & HIGH;      // byte > 'Z'
    x |= (from_a & ~past_z) >> 2;                                 // + 0x20 on 'A'..'Z'
    std::memcpy(d, &x, 8);
    return bad == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(bad)) / 8;
}

// The n bytes (1 to 8) at p as the first of eight, the others 'a': read whole words, not byte
// by byte into memory and back, which stalls the read that follows.
std::uint64_t load_padded(const unsigned char* p, std::size_t n) {
    if (n == 8) return load<std::uint64_t>(p);
    std::uint64_t x;
    if (n >= 4) {  // two words of four that overlap in the middle
        x = load<std::uint32_t>(p) | static_cast<std::uint64_t>(load<std::uint32_t>(p + n - 4)) << (8 * (n - 4));
    } else {
        x = std::uint64_t{p[0]} | std::uint64_t{p[n / 2]} << (8 * (n / 2)) | std::uint64_t{p[n - 1]} << (8 * (n - 1));
    }
    return x | 0x6161616161616161ULL << (8 * n);
}

// The first "t" or "c" at or after from, or s.size().
std::size_t next_t_or_c(std::string_view s, std::size_t from) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = from;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t x = load<std::uint64_t>(p + i);
        const std::uint64_t t = x ^ ('t' * EACH), c = x ^ ('c' * EACH);
        // A zero byte of t or c: the lowest byte flagged is always a real one.
        const std::uint64_t found = (((t - EACH) & ~t) | ((c - EACH) & ~c)) & HIGH;
        if (found != 0) return i + static_cast<std::size_t>(std::countr_zero(found)) / 8;
    }
    for (; i < n; ++i)
        if (p[i] == 't' || p[i] == 'c') return i;
    return n;
}

}  // namespace

void _fold_append(std::string& out, std::string_view text, const Feedback* feedback) {
    const auto& table = fold_table();
    bool in_space = false;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t left = text.size();
    // Written through a pointer into room made beforehand: appending byte by byte costs more
    // than the folding. The fast paths write at most 4 bytes per byte read (an ASCII byte gives
    // one, a 2- or 3-byte character from the table at most 7), and eight at a time for plain
    // ASCII, of which only those read count; the long way appends on its own.
    constexpr std::size_t ROOM_PER_BYTE = 4;
    constexpr std::size_t SLACK = 8;
    static_assert(sizeof(FoldEntry::bytes) <= 2 * ROOM_PER_BYTE);
    std::size_t at = out.size();
    out.resize(at + left * ROOM_PER_BYTE + SLACK);
    char* d = out.data() + at;
    std::string slow;
    check_cancel(feedback);
    const unsigned char* poll = p + POLL_BYTES;
    while (left > 0) {
        if (p >= poll) {
            check_cancel(feedback);
            poll = p + POLL_BYTES;
        }
        {
            // Plain ASCII eight bytes at a time; a shorter end is padded with letters.
            const std::size_t n = std::min<std::size_t>(left, 8);
            const std::uint64_t x = load_padded(p, n);
            const std::size_t plain = std::min(fold_plain8(x, d), n);
            if (plain > 0) {
                d += plain;
                p += plain;
                left -= plain;
                in_space = false;
            }
            if (plain == n) continue;  // else the next byte is a space, a control or not ASCII
        }
        const unsigned b = *p;
        if (b < 0x80) {
            if (b == ' ' || (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x1F)) {
                if (!in_space) *d++ = ' ';
                in_space = true;
            } else {
                *d++ = static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
                in_space = false;
            }
            ++p;
            --left;
            continue;
        }
        utf8proc_int32_t c = 0;
        std::size_t n = decode_short(p, left, c);
        if (n > 0 && c < TABLE_END && !table[static_cast<std::size_t>(c)].slow) {
            const FoldEntry& e = table[static_cast<std::size_t>(c)];
            if (e.white) {
                if (!in_space) *d++ = ' ';
                in_space = true;
            } else if (e.len > 0) {
                std::memcpy(d, e.bytes, e.len);
                d += e.len;
                in_space = false;
            }
            p += n;
            left -= n;
            continue;
        }
        const utf8proc_ssize_t m = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(left), &c);
        if (m <= 0) {  // a stray byte is not part of any name: skip it
            ++p;
            --left;
            continue;
        }
        p += m;
        left -= static_cast<std::size_t>(m);
        // The long way may write more than the room made per byte: grow by doubling, never by
        // what is left to fold, which made a text of such characters cost its length squared.
        slow.clear();
        fold_cp(slow, c, in_space);
        const auto used = static_cast<std::size_t>(d - out.data());
        const std::size_t need = slow.size() + left * ROOM_PER_BYTE + SLACK;
        if (out.size() - used < need) {
            out.resize(std::max(2 * out.size(), used + need));
            d = out.data() + used;
        }
        std::memcpy(d, slow.data(), slow.size());
        d += slow.size();
    }
    out.resize(static_cast<std::size_t>(d - out.data()));
}

std::string _fold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    _fold_append(out, text);
    return out;
}

ProvinceScan _scan_folded(std::string_view s, const Feedback* feedback) {
    ProvinceScan scan;
    scan.hits.assign(province_names().size(), 0);
    scan.bordering.assign(scan.hits.size(), 0);
    Counter after_tinh(scan.hits, &scan.bordering);
    std::vector<int> city_hits(scan.hits.size(), 0);
    Counter after_city(city_hits);

    // The patterns all begin with "t" or "c" where a word begins: the walk goes from one such
    // letter to the next, eight bytes at a time. The folded text is well-formed UTF-8, so the
    // character before a letter tells whether a word begins there.
    const std::size_t n = s.size();
    std::size_t poll = POLL_BYTES;
    for (std::size_t p = next_t_or_c(s, 0); p < n; p = next_t_or_c(s, p + 1)) {
        if (p >= poll) {
            check_cancel(feedback);
            poll = p + POLL_BYTES;
        }
        if (!boundary_before(s, p)) continue;
        if (s[p] == 't') {
            if (holds(s, p, "tinh")) {
                std::size_t q = p + 4;
                if (q < n && s[q] == ':') ++q;
                if (q < n && s[q] == ' ') {
                    const bool borders = p >= 5 && s.compare(p - 5, 5, "giap ") == 0 && boundary_before(s, p - 5);
                    after_tinh.names_at(s, p, q + 1, false, borders);
                }
            }
            // "thanh pho", then "tp", then "tp.", as an alternation tries them.
            if (holds(s, p, "thanh pho ")) {
                after_city.names_at(s, p, p + 10, true);
            } else if (holds(s, p, "tp ")) {
                after_city.names_at(s, p, p + 3, true);
            } else if (holds(s, p, "tp. ")) {
                after_city.names_at(s, p, p + 4, true);
            }
        } else if (holds(s, p, "cu") && boundary_after(s, p + 2)) {
            if (p >= 1 && s[p - 1] == ' ') mark_old(s, p - 1, scan.marked_old);
            if (p >= 2 && s[p - 1] == '(' && s[p - 2] == ' ' && holds(s, p + 2, ")"))
                mark_old(s, p - 2, scan.marked_old);
        }
    }
    for (std::size_t i = 0; i < scan.hits.size(); ++i) scan.hits[i] += city_hits[i];
    return scan;
}

}  // namespace detail

ProvinceScan scan_provinces(std::span<const std::string> texts) {
    return scan_texts(
        [&](auto&& add) {
            for (const auto& t : texts) add(t);
        },
        nullptr);
}

ProvinceScan scan_provinces(std::span<const Feature> features, std::optional<Box>* extent, const Feedback* feedback) {
    if (extent) extent->reset();
    return scan_texts(
        [&](auto&& add) {
            for (const Feature& f : features) {
                if (extent && !f.coords.empty()) {
                    const Box b = bbox(f.coords);
                    if (!*extent) {
                        *extent = b;
                    } else {
                        Box& e = **extent;
                        e.xmin = std::min(e.xmin, b.xmin);
                        e.ymin = std::min(e.ymin, b.ymin);
                        e.xmax = std::max(e.xmax, b.xmax);
                        e.ymax = std::max(e.ymax, b.ymax);
                    }
                }
                if (f.kind == Kind::text) add(f.text);
            }
        },
        feedback);
}

std::vector<ProvinceReading> province_readings(const ProvinceScan& scan) {
    const auto& names = province_names();
    std::vector<ProvinceReading> out;
    std::map<std::vector<std::size_t>, std::size_t> group;  // members -> index in out
    for (std::size_t i = 0; i < names.size() && i < scan.hits.size(); ++i) {
        if (scan.hits[i] <= 0) continue;
        auto [it, fresh] = group.try_emplace(names[i].members, out.size());
        if (fresh) out.push_back({names[i].name, names[i].unit, names[i].members, 0});
        out[it->second].hits += scan.hits[i];
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.hits > b.hits; });
    return out;
}

ProvinceGuess guess_province(const ProvinceScan& scan) {
    const auto readings = province_readings(scan);
    if (readings.empty()) return {};
    return {std::string(PROVINCE_MERIDIANS[readings.front().members.front()].name), readings.front().hits};
}

ProvinceGuess guess_province(std::span<const std::string> texts) {
    return guess_province(scan_provinces(texts));
}

}  // namespace dovivi
