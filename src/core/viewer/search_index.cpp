/*
 * Normalises texts for searching and builds the index that text and area searches read. For each
 * scene text, build appends the original, the lower-cased and the diacritic-free form to three
 * shared buffers, records where each ends, and reads a parcel label if there is one. Only when the
 * buffers are complete does it fill the two token tables, whose keys are views into them. Queries
 * must go through the same search_lower and search_fold as the texts, or equal words would not
 * match.
 */
#include "core/viewer/search_index.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/model/utf8.hpp"

namespace dovivi::viewer {

namespace {

// The range is taken whole, so it also holds the combining marks from U+0300: a letter typed as
// base plus marks does not split its token.
constexpr char32_t TOKEN_FIRST = 0x00C0;  // À
constexpr char32_t TOKEN_LAST = 0x1EF9;   // ỹ

// Needs i < s.size(). It always advances i by at least one byte, an invalid byte counting as
// U+FFFD, so loops over any input end. For đ, bytes C4 91, the lead byte leaves 4 and the result
// is (4 << 6) | 0x11 = 0x111.
char32_t next_cp(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    const std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    return c;
}

bool all_ascii(std::string_view s) {
    for (const char ch : s)
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    return true;
}

bool is_mark(char32_t c) {
    return utf8proc_category(utf8proc_int32_t(c)) == UTF8PROC_CATEGORY_MN;
}

// Per code point of the token range: its diacritic-free lower-case form, 0 to drop it.
const std::array<char32_t, TOKEN_LAST - TOKEN_FIRST + 1>& fold_table() {
    // Built once, on the first call, because decomposing each character during every fold would be
    // slow.
    static const auto table = [] {
        std::array<char32_t, TOKEN_LAST - TOKEN_FIRST + 1> t{};
        for (char32_t c = TOKEN_FIRST; c <= TOKEN_LAST; ++c) {
            char32_t f = c;
            if (c == 0x0110 || c == 0x0111) {
                f = 'd';  // đ has no decomposition
            } else if (is_mark(c)) {
                f = 0;
            } else {
                utf8proc_int32_t parts[8];
                int boundclass = 0;
                const auto k = utf8proc_decompose_char(utf8proc_int32_t(c), parts, 8, UTF8PROC_DECOMPOSE, &boundclass);
                // Only an ASCII letter followed by nothing but marks is folded: ấ decomposes to a
                // and two marks, so k is 3 and it becomes "a". Other characters keep their own
                // value. k can exceed the buffer size when the parts do not fit, hence the upper
                // bound.
                if (k >= 2 && k <= 8 && parts[0] < 0x80 && std::isalpha(parts[0])) {
                    bool marks_only = true;
                    for (int j = 1; j < int(k); ++j) marks_only = marks_only && is_mark(char32_t(parts[j]));
                    if (marks_only) f = char32_t(utf8proc_tolower(parts[0]));
                }
            }
            t[c - TOKEN_FIRST] = f;
        }
        return t;
    }();
    return table;
}

// Calls fn with every token of a valid UTF-8 text, in order.
template <class Fn>
void for_each_token(std::string_view s, Fn&& fn) {
    std::size_t i = 0, start = 0;
    bool in = false;
    while (i < s.size()) {
        const std::size_t at = i;
        const char32_t c = next_cp(s, i);
        const bool tok = is_token_char(c);
        if (tok && !in) start = at;
        if (!tok && in) fn(s.substr(start, at - start));
        in = tok;
    }
    // A token that runs to the end of the text has no separator to close it.
    if (in) fn(s.substr(start));
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t skip_spaces(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        // j probes one character ahead, and i follows only if that was white space, so the result
        // is the first other character or s.size().
        std::size_t j = i;
        if (!is_space(next_cp(s, j))) break;
        i = j;
    }
    return i;
}

std::uint32_t code_points(std::string_view s) {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
        next_cp(s, i);
        ++n;
    }
    return n;
}

}  // namespace

char32_t next_code_point(std::string_view s, std::size_t& i) {
    return next_cp(s, i);
}

bool is_token_char(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= TOKEN_FIRST && c <= TOKEN_LAST);
}

// One character outside the token set is enough to make text_search match by substring instead of
// through the token tables. Empty text is not a token.
bool is_single_token(std::string_view text) {
    if (text.empty()) return false;
    for (std::size_t i = 0; i < text.size();)
        if (!is_token_char(next_cp(text, i))) return false;
    return true;
}

std::optional<double> parse_double(std::string_view text) {
    // from_chars takes a minus sign but not a plus sign; Python's float takes both.
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        // Without this test "+-5" would lose its plus sign and read as -5.
        if (!text.empty() && (text[0] == '-' || text[0] == '+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double v = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Python reads 1e999 as inf and 1e-999 as 0; from_chars reports the range instead.
        const bool neg = text[0] == '-';
        const auto e = text.find_first_of("eE");
        // The sign of the exponent tells underflow from overflow: "-1e-999" gives -0.0 and "1e999"
        // gives infinity.
        const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        if (r.ptr != text.data() + text.size()) return std::nullopt;
        return tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
    }
    // The number must use up the whole text, so "12abc" has no value.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

std::string search_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (all_ascii(text)) {
        for (const char ch : text) out += (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch;
        return out;
    }
    // Composition is needed only when a combining mark was seen. It makes a letter typed as base
    // plus marks equal to its precomposed form, so both spellings match in the search; other texts
    // skip the cost.
    bool compose = false;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_cp(text, i);
        if (c < 0x80) {
            out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c);
            continue;
        }
        append_utf8(out, char32_t(utf8proc_tolower(utf8proc_int32_t(c))));
        if (utf8proc_get_property(utf8proc_int32_t(c))->combining_class != 0) compose = true;
    }
    if (!compose) return out;
    utf8proc_uint8_t* dst = nullptr;
    const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(out.data()), utf8proc_ssize_t(out.size()),
                                &dst, utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (n < 0) return out;  // cannot happen on valid UTF-8; the uncomposed text still searches
    std::string composed(reinterpret_cast<const char*>(dst), std::size_t(n));
    // utf8proc_map allocates the result with malloc and leaves freeing it to the caller.
    std::free(dst);
    return composed;
}

// Expects the output of search_lower, since ASCII capitals pass through unchanged. "trần" becomes
// "tran". text_search compares a query with its own fold to learn whether it carries diacritics.
std::string search_fold(std::string_view lowered) {
    if (all_ascii(lowered)) return std::string(lowered);
    const auto& table = fold_table();
    std::string out;
    out.reserve(lowered.size());
    for (std::size_t i = 0; i < lowered.size();) {
        const std::size_t at = i;
        const char32_t c = next_cp(lowered, i);
        if (c < 0x80) {
            out += char(c);
        } else if (c >= TOKEN_FIRST && c <= TOKEN_LAST) {
            // A zero entry is a combining mark, which is dropped.
            if (const char32_t f = table[c - TOKEN_FIRST]) append_utf8(out, f);
        } else if (!is_mark(c)) {
            out.append(lowered.substr(at, i - at));
        }
    }
    return out;
}

// Finds the first "number / area" in the text. In "Thửa 12 / 345,6 m²", i and j enclose "12", k
// stops at the 3 and e after the 6, giving number "12" and area 345.6. The returned number is a
// view into s, and build relies on that to work out its offset.
std::optional<ParcelLabel> parse_parcel(std::string_view s) {
    if (s.find('/') == std::string_view::npos) return std::nullopt;  // most texts: one memchr
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Starts only at the first digit of a run, so a failed "12" is not tried again as "2".
        if (!is_digit(s[i]) || (i > 0 && is_digit(s[i - 1]))) continue;
        std::size_t j = i;
        while (j < s.size() && is_digit(s[j])) ++j;
        std::size_t k = skip_spaces(s, j);
        if (k >= s.size() || s[k] != '/') continue;
        k = skip_spaces(s, k + 1);
        if (k >= s.size() || !is_digit(s[k])) continue;
        std::size_t e = k;
        while (e < s.size() && is_digit(s[e])) ++e;
        // A point or comma belongs to the area only if a digit follows, so "12/200." reads as 200.
        if (e + 1 < s.size() && (s[e] == '.' || s[e] == ',') && is_digit(s[e + 1])) {
            e += 1;
            while (e < s.size() && is_digit(s[e])) ++e;
        }
        std::string area(s.substr(k, e - k));
        std::replace(area.begin(), area.end(), ',', '.');
        const auto v = parse_double(area);
        if (!v) continue;  // digits always read; kept for safety
        return ParcelLabel{s.substr(i, j - i), *v};
    }
    return std::nullopt;
}

std::shared_ptr<const TextIndex> TextIndex::build(const Scene& scene) {
    auto ix = std::make_shared<TextIndex>();
    const SceneTexts& texts = scene.texts();
    const std::size_t n = texts.count();
    ix->m_texts = scene.texts_ptr();
    ix->m_low_at.reserve(n + 1);
    ix->m_fold_at.reserve(n + 1);
    ix->m_len.reserve(n);
    ix->m_text_at.reserve(n + 1);
    // Each offset table starts with 0 and gains one end per text, so text i lies between entries i
    // and i + 1.
    ix->m_text_at.push_back(0);
    ix->m_low_at.push_back(0);
    ix->m_fold_at.push_back(0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& t = texts.texts[i]->text;
        const std::string low = search_lower(t);
        ix->m_text += t;
        ix->m_text_at.push_back(ix->m_text.size());
        ix->m_low += low;
        ix->m_fold += search_fold(low);
        ix->m_low_at.push_back(ix->m_low.size());
        ix->m_fold_at.push_back(ix->m_fold.size());
        // Counted in code points, not bytes: "Trần" with a precomposed ầ has length 4, although it
        // takes 6 bytes.
        ix->m_len.push_back(code_points(t));
        // Lower-casing and composing leave digits, "/", "," "." and white space alone, so the
        // label reads the same in the lowered text, whose buffer then holds the number.
        if (const auto p = parse_parcel(ix->lowered(i))) {
            // Entries are added in rising text order, which the binary searches in parcel_area and
            // parcel_number need. m_parcel_number gets its entry at the same time, so both vectors
            // share one position per label.
            ix->m_parcels.push_back({std::uint32_t(i), p->area});
            // Kept as an offset, not a view, because m_low still grows in this loop and may move.
            ix->m_parcel_number.emplace_back(std::size_t(p->number.data() - ix->m_low.data()),
                                             std::uint32_t(p->number.size()));
        }
    }
    // Tokens are views into the buffers, which no longer grow.
    ix->m_tokens.reserve(n);
    ix->m_ftokens.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto id = std::uint32_t(i);
        auto add = [id](auto& table) {
            return [&table, id](std::string_view tok) {
                auto& v = table[tok];
                // Texts are visited in rising order, so comparing with the last id is enough to
                // list a text once per token, even when "trần trấn" folds to "tran" twice. Each
                // list is therefore sorted in scene order.
                if (v.empty() || v.back() != id) v.push_back(id);
            };
        };
        for_each_token(ix->lowered(i), add(ix->m_tokens));
        for_each_token(ix->folded(i), add(ix->m_ftokens));
    }
    return ix;
}

std::optional<double> TextIndex::parcel_area(std::size_t i) const {
    const auto it = std::lower_bound(m_parcels.begin(), m_parcels.end(), i,
                                     [](const ParcelEntry& e, std::size_t t) { return e.text < t; });
    // lower_bound stops at the first entry not below i, which may belong to a later text when i
    // has no label.
    if (it == m_parcels.end() || it->text != i) return std::nullopt;
    return it->area;
}

std::string_view TextIndex::parcel_number(std::size_t i) const {
    const auto it = std::lower_bound(m_parcels.begin(), m_parcels.end(), i,
                                     [](const ParcelEntry& e, std::size_t t) { return e.text < t; });
    if (it == m_parcels.end() || it->text != i) return {};
    const auto& [at, len] = m_parcel_number[std::size_t(it - m_parcels.begin())];
    return std::string_view(m_low).substr(at, len);
}

// An unknown token gives an empty span. Otherwise the span points into this index and is valid
// only as long as the index lives.
std::span<const std::uint32_t> TextIndex::with_token(std::string_view token, bool folded) const {
    const auto& table = folded ? m_ftokens : m_tokens;
    const auto it = table.find(token);
    if (it == table.end()) return {};
    return it->second;
}

}  // namespace dovivi::viewer
