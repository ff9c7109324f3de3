/*
 * Turns text that carries TCVN3 bytes in disguise into Unicode Vietnamese. The main path is
 * repair, which decodes a string to code points, undoes fractions, expands %% codes, maps
 * characters through the byte table and then settles letter case line by line. An earlier stage
 * can force the mapping: a restored fraction, or a numeric code naming a table byte, is evidence
 * enough. convert_all takes a vote over the whole list before it repairs anything, because the
 * vote must see the texts as they arrived. The only shared state is the lookup tables, built on
 * first use and read-only afterwards.
 */
#include "core/readers/tcvn3.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "core/model/text.hpp"
#include "core/model/utf8.hpp"

namespace dovivi::tcvn3 {

namespace {

using U32 = std::u32string;

// The VN3 code page (TCVN 5712:1993): byte -> Vietnamese letter. Capitals with a tone mark
// have no code; the capital-letter fonts draw the lowercase codes as capitals instead.
constexpr std::pair<unsigned, char32_t> TCVN3_ENTRIES[] = {
    {181, U'à'}, {182, U'ả'}, {183, U'ã'}, {184, U'á'}, {185, U'ạ'},               //
    {168, U'ă'}, {187, U'ằ'}, {188, U'ẳ'}, {189, U'ẵ'}, {190, U'ắ'}, {198, U'ặ'},  //
    {169, U'â'}, {199, U'ầ'}, {200, U'ẩ'}, {201, U'ẫ'}, {202, U'ấ'}, {203, U'ậ'},  //
    {204, U'è'}, {206, U'ẻ'}, {207, U'ẽ'}, {208, U'é'}, {209, U'ẹ'},               //
    {170, U'ê'}, {210, U'ề'}, {211, U'ể'}, {212, U'ễ'}, {213, U'ế'}, {214, U'ệ'},  //
    {215, U'ì'}, {216, U'ỉ'}, {220, U'ĩ'}, {221, U'í'}, {222, U'ị'},               //
    {223, U'ò'}, {225, U'ỏ'}, {226, U'õ'}, {227, U'ó'}, {228, U'ọ'},               //
    {171, U'ô'}, {229, U'ồ'}, {230, U'ổ'}, {231, U'ỗ'}, {232, U'ố'}, {233, U'ộ'},  //
    {172, U'ơ'}, {234, U'ờ'}, {235, U'ở'}, {236, U'ỡ'}, {237, U'ớ'}, {238, U'ợ'},  //
    {239, U'ù'}, {241, U'ủ'}, {242, U'ũ'}, {243, U'ú'}, {244, U'ụ'},               //
    {173, U'ư'}, {245, U'ừ'}, {246, U'ử'}, {247, U'ữ'}, {248, U'ứ'}, {249, U'ự'},  //
    {250, U'ỳ'}, {251, U'ỷ'}, {252, U'ỹ'}, {253, U'ý'}, {254, U'ỵ'},               //
    {174, U'đ'},                                                                   //
    {161, U'Ă'}, {162, U'Â'}, {163, U'Ê'}, {164, U'Ô'}, {165, U'Ơ'}, {166, U'Ư'}, {167, U'Đ'},
};
// The count catches an entry lost or doubled in an edit, which the constructor of Tables would
// accept silently.
static_assert(std::size(TCVN3_ENTRIES) == 74);

// Where Windows-1258 shows a table byte differently from Latin-1, a text read as 1258 carries
// that character instead; the diameter sign stands for 216 because "%%c" becomes it.
constexpr std::pair<char32_t, unsigned> EXTRA_KEYS[] = {
    {0x0300, 204}, {0x0110, 208}, {0x0309, 210}, {0x01A0, 213}, {0x01AF, 221}, {0x0303, 222}, {0x0103, 227},
    {0x0301, 236}, {0x0323, 242}, {0x01A1, 245}, {0x01B0, 253}, {0x20AB, 254}, {0x2205, 216},
};
static_assert(std::size(EXTRA_KEYS) == 13);

// The bytes whose Latin-1 form no Unicode Vietnamese text uses: one of them marks a text as TCVN3.
constexpr unsigned STRONG_BYTES[] = {
    161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 181, 182, 183,
    184, 185, 187, 188, 189, 190, 198, 199, 203, 206, 207, 208, 209, 214, 215, 216, 220,
    222, 223, 228, 229, 230, 231, 235, 238, 239, 241, 246, 247, 248, 251, 252, 254,
};
static_assert(std::size(STRONG_BYTES) == 50);

constexpr char32_t DIAMETER = 0x2205;
constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr char32_t BOM = 0xFEFF;

// The plain-segment rule of the fraction repair also inverts these bytes outside 160-191.
constexpr unsigned AMBIG_INVERT[] = {204, 208, 221, 226, 239};

// The letters of codes 161 to 167, the only capitals the table yields; fix_case looks for them
// inside words.
constexpr char32_t UPPER_CODES[] = {U'Ă', U'Â', U'Ê', U'Ô', U'Ơ', U'Ư', U'Đ'};

// Lookups built from the lists above, so that a test costs one array read. tcvn3 is indexed by
// byte, the other two by code point, so a caller must check that the character is below 256 before
// using them.
struct Tables {
    std::array<char32_t, 256> tcvn3{};    // byte -> letter, 0 = no entry
    std::array<std::int16_t, 256> low{};  // code point < 256 -> byte, -1 = not a key
    std::array<bool, 256> strong{};       // code point < 256 -> strong

    Tables() {
        // Callers take any value from 0 up as a byte. Left at zero, a character without an entry
        // would pass for byte 0 and be rewritten as a null character.
        low.fill(-1);
        for (auto [b, c] : TCVN3_ENTRIES) {
            tcvn3[b] = c;
            low[b] = static_cast<std::int16_t>(b);
        }
        for (unsigned b : STRONG_BYTES) strong[b] = true;
    }
};

// A function-local static is initialised once even when several threads arrive together, and
// nothing writes to it later, so readers need no lock.
const Tables& tables() {
    static const Tables t;
    return t;
}

// The byte that a character may stand for, or -1.
int char_to_byte(char32_t c) {
    if (c < 256) return tables().low[c];
    for (auto [k, b] : EXTRA_KEYS)
        if (k == c) return static_cast<int>(b);
    return -1;
}

bool strong_char(char32_t c) {
    return c < 256 ? tables().strong[c] : c == DIAMETER;
}

// The Windows-1252 byte behind a character, or nothing. ASCII and A0-FF stand for themselves; the
// 32 codes between are searched in CP1252_HIGH, where index i means byte 0x80 + i and a zero entry
// matches nothing.
std::optional<unsigned> cp1252_byte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c < 0x100)) return static_cast<unsigned>(c);
    for (unsigned i = 0; i < 32; ++i)
        if (CP1252_HIGH[i] != 0 && CP1252_HIGH[i] == c) return 0x80 + i;
    return std::nullopt;
}

// UTF-8 -> code points; a malformed sequence becomes one U+FFFD per maximal invalid subpart.
U32 decode(std::string_view s) {
    U32 out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned b = p[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int need = 0;
        // These bounds hold for the second byte only. E0 and F0 raise the lower one to bar
        // overlong forms, ED lowers the upper one to bar surrogates, and F4 lowers it to stop at
        // U+10FFFF; after that byte they return to 80-BF.
        unsigned lo = 0x80;
        unsigned hi = 0xBF;
        char32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            out.push_back(REPLACEMENT);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= n || p[j] < lo || p[j] > hi) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (p[j] & 0x3F);
            lo = 0x80;
            hi = 0xBF;
        }
        out.push_back(ok ? cp : REPLACEMENT);
        // After a failure j stands on the byte that did not fit, which is then read again as a
        // possible start: E1 BA 41 gives one U+FFFD and then "A".
        i = j;
    }
    return out;
}

std::string encode(const U32& s) {
    std::string out;
    out.reserve(s.size() + s.size() / 2);
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

bool is_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

bool is_lower(char32_t c) {
    return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_LL ||
           utf8proc_islower(static_cast<utf8proc_int32_t>(c));
}

// Letters, numbers and the underscore form words. The ranges rely on the order of utf8proc's
// category constants and leave out combining marks, so a detached tone mark ends a word.
bool is_word_char(char32_t c) {
    if (c == U'_') return true;
    if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || is_digit(c);
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
           (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
}

// Full Unicode upper-casing: the one-to-many mappings first, then the simple ones.
void append_upper(U32& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(c >= U'a' && c <= U'z' ? c - 32 : c);
        return;
    }
    switch (c) {
        case U'ß':
            out += U"SS";
            return;
        case U'ŉ':
            out += U"ʼN";
            return;
        case U'ǰ':
            out += U"J\u030C";
            return;
        case U'ẖ':
            out += U"H\u0331";
            return;
        case U'ẗ':
            out += U"T\u0308";
            return;
        case U'ẘ':
            out += U"W\u030A";
            return;
        case U'ẙ':
            out += U"Y\u030A";
            return;
        case U'ẚ':
            out += U"Aʾ";
            return;
        case U'ﬀ':
            out += U"FF";
            return;
        case U'ﬁ':
            out += U"FI";
            return;
        case U'ﬂ':
            out += U"FL";
            return;
        case U'ﬃ':
            out += U"FFI";
            return;
        case U'ﬄ':
            out += U"FFL";
            return;
        case U'ﬅ':
        case U'ﬆ':
            out += U"ST";
            return;
        case U'և':
            out += U"ԵՒ";
            return;
        default:
            out.push_back(static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
    }
}

// The result can be longer than the input, as one character may become two or three, so positions
// in the two strings need not agree.
U32 upper(const U32& s) {
    U32 out;
    out.reserve(s.size());
    for (char32_t c : s) append_upper(out, c);
    return out;
}

bool is_upper_code(char32_t c) {
    return std::find(std::begin(UPPER_CODES), std::end(UPPER_CODES), c) != std::end(UPPER_CODES);
}

// Expects a line already mapped through the table. It returns either the line untouched or the
// whole line in capitals, never a mixture, because one telling word is taken to show the font of
// the entire line.
U32 fix_case(const U32& line) {
    U32 up = upper(line);
    if (up == line) return line;

    int ascii_letters = 0;
    bool ascii_lower = false;
    for (char32_t c : line) {
        if (c >= U'a' && c <= U'z') {
            ++ascii_letters;
            ascii_lower = true;
        } else if (c >= U'A' && c <= U'Z') {
            ++ascii_letters;
        }
    }
    // Plain capitals around lowercase Vietnamese letters betray a capital-letter font: "MặT BằNG"
    // has five ASCII capitals and no ASCII lowercase, so it becomes "MẶT BẰNG". A single ASCII
    // letter is too little to decide on.
    if (ascii_letters >= 2 && !ascii_lower) return up;

    std::size_t i = 0;
    while (i < line.size()) {
        if (!is_word_char(line[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < line.size() && is_word_char(line[j])) ++j;
        // A capital code inside a word (not as its initial) only happens when a capital-letter
        // font stored a lowercase word; "Đường" keeps its case.
        bool inner_upper_code = false;
        bool any_lower = false;
        int w_ascii_upper = 0;
        bool w_ascii_lower = false;
        bool w_other_lower = false;
        for (std::size_t k = i; k < j; ++k) {
            char32_t c = line[k];
            if (k > i && is_upper_code(c)) inner_upper_code = true;
            if (c >= U'A' && c <= U'Z') {
                ++w_ascii_upper;
            } else if (c >= U'a' && c <= U'z') {
                w_ascii_lower = true;
                any_lower = true;
            } else if (c >= 0x80 && is_lower(c)) {
                w_other_lower = true;
                any_lower = true;
            }
        }
        // "tÊng" has a capital code after its first letter and lowercase letters around it, so the
        // line becomes "TÊNG".
        if (inner_upper_code && any_lower) return up;
        // Catches a capital word in a line that the test on the whole line let through: in "BằNG
        // m2" the "m" is lowercase, but "BằNG" alone has three ASCII capitals and a lowercase "ằ",
        // giving "BẰNG M2".
        if (w_ascii_upper >= 2 && !w_ascii_lower && w_other_lower) return up;
        i = j;
    }
    return line;
}

// Denominator b covers the bytes from 128 + b/2 to 127 + b, one for each odd numerator, so no two
// fractions share a byte: 1/2 gives 129, 1/4 and 3/4 give 130 and 131, and 63/64 gives 128 + 32 +
// 31 = 191.
std::optional<unsigned> frac_byte(int a, int b) {
    switch (b) {
        case 2:
        case 4:
        case 8:
        case 16:
        case 32:
        case 64:
            break;
        default:
            return std::nullopt;
    }
    if (a <= 0 || a >= b || a % 2 == 0) return std::nullopt;
    return 128u + static_cast<unsigned>(b / 2 + (a - 1) / 2);
}

// The range [start, end) includes the leading space and the trailing one if it was taken, so
// cutting it out removes the padding along with the fraction.
struct Token {
    std::size_t start;
    std::size_t end;
    int num;
    int den;
};

// " a/b" followed by a space or the end, taking at most one following space; left to right,
// without overlap. Digit runs longer than two never match (no shorter split of them can be
// followed by "/" or by a space).
std::vector<Token> find_tokens(const U32& t) {
    std::vector<Token> out;
    std::size_t n = t.size();
    std::size_t i = 0;
    while (i < n) {
        if (t[i] != U' ') {
            ++i;
            continue;
        }
        // Up to three digits are counted, just enough to recognise a run that is too long. An
        // accepted run has one or two, which keeps num and den below 100.
        std::size_t j = i + 1;
        while (j < n && j - (i + 1) < 3 && is_digit(t[j])) ++j;
        std::size_t nd = j - (i + 1);
        if (nd == 0 || nd > 2 || j >= n || t[j] != U'/') {
            ++i;
            continue;
        }
        std::size_t k = j + 1;
        while (k < n && k - (j + 1) < 3 && is_digit(t[k])) ++k;
        std::size_t dd = k - (j + 1);
        if (dd == 0 || dd > 2 || (k < n && t[k] != U' ')) {
            ++i;
            continue;
        }
        int num = 0;
        for (std::size_t q = i + 1; q < j; ++q) num = num * 10 + static_cast<int>(t[q] - U'0');
        int den = 0;
        for (std::size_t q = j + 1; q < k; ++q) den = den * 10 + static_cast<int>(t[q] - U'0');
        // A space taken here cannot open the next token, so neighbouring fractions need two spaces
        // between them: " 1/2 3/4" yields only 1/2.
        std::size_t end = (k < n && t[k] == U' ') ? k + 1 : k;
        out.push_back({i, end, num, den});
        i = end;
    }
    return out;
}

bool cp1252_has(char32_t c) {
    return cp1252_byte(c).has_value();
}

// Decodes bytes given as code points < 256 (or UTF-8 runs) as UTF-8.
U32 decode_bytes_as_utf8(const U32& s) {
    std::string bytes;
    bytes.reserve(s.size());
    for (char32_t c : s) {
        if (c == 0xB7) {
            bytes.push_back(static_cast<char>(0xC3));
        } else if (c == 0xB8) {
            bytes.push_back(static_cast<char>(0xE1));
        } else if (c == 0xA9) {
            bytes.push_back(static_cast<char>(0xE2));
        } else if (c < 0x100) {
            bytes.push_back(static_cast<char>(c));
        } else if (auto b = cp1252_byte(c)) {
            bytes.push_back(static_cast<char>(*b));
        } else {
            // A character with no Windows-1252 byte cannot have come from one, so it goes in as
            // its own UTF-8 sequence and survives the decoding below.
            append_utf8(bytes, c);
        }
    }
    U32 out = decode(bytes);
    // The mark that led unfraction here decodes to U+FEFF, which is no part of the text.
    std::size_t lead = 0;
    while (lead < out.size() && out[lead] == BOM) ++lead;
    out.erase(0, lead);
    return out;
}

struct UnfracU32 {
    U32 text;
    detail::FracKind kind;
};

// Puts bytes back where fractions stand; any doubt returns the text as it came, with kind none.
// For example, in "m 43/64 u" the token gives 128 + 32 + 21 = 181, the text becomes "mµu", and
// repair later maps it to "màu".
UnfracU32 unfraction(const U32& t) {
    using detail::FracKind;
    if (t.find(U'/') == U32::npos) return {t, FracKind::none};
    auto tokens = find_tokens(t);
    if (tokens.empty()) return {t, FracKind::none};
    std::vector<unsigned> bytes;
    bytes.reserve(tokens.size());
    for (const auto& tok : tokens) {
        auto b = frac_byte(tok.num, tok.den);
        // One fraction that stands for no byte, such as 1/3 or 2/4, shows that the text holds real
        // fractions, so none of them is replaced.
        if (!b) return {t, FracKind::none};
        bytes.push_back(*b);
    }
    // A lone fraction with nothing but space after it is kept as a real measure, as in "D 3/4".
    // With two or more tokens this test does not apply.
    if (tokens.size() == 1) {
        std::size_t stripped = t.size();
        while (stripped > 0 && is_space(t[stripped - 1])) --stripped;
        if (tokens[0].end >= stripped) return {t, FracKind::none};
    }

    // The UTF-8 byte order mark EF BB BF in its fraction form: ï is EF, 55/64 gives 187 (BB) and
    // 63/64 gives 191 (BF). A text that opens with it is treated as UTF-8 bytes instead of TCVN3.
    static const U32 UTF8_MARK = U"ï 55/64  63/64";
    bool utf8 = t.compare(0, UTF8_MARK.size(), UTF8_MARK) == 0;

    U32 out;
    out.reserve(t.size());
    std::size_t pos = 0;
    const auto& tb = tables();
    // Copies the text between tokens. For TCVN3, a character whose byte is in 160-191 or in
    // AMBIG_INVERT first becomes that byte's letter, if Windows-1252 has it, since repair will map
    // the result again: ¸ (184) becomes á, whose own code 225 then gives ỏ.
    auto plain = [&](std::size_t from, std::size_t to) {
        for (std::size_t q = from; q < to; ++q) {
            char32_t c = t[q];
            if (!utf8) {
                int b = char_to_byte(c);
                bool invert = b >= 160 && b <= 191;
                if (!invert && b >= 0)
                    invert = std::find(std::begin(AMBIG_INVERT), std::end(AMBIG_INVERT), static_cast<unsigned>(b)) !=
                             std::end(AMBIG_INVERT);
                if (invert && cp1252_has(tb.tcvn3[static_cast<unsigned>(b)])) c = tb.tcvn3[static_cast<unsigned>(b)];
            }
            out.push_back(c);
        }
    };
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        plain(pos, tokens[k].start);
        if (utf8) {
            out.push_back(bytes[k]);
        } else {
            // The byte is stored as the character Windows-1252 shows for it, the form in which
            // char_to_byte expects it. Where cp1252_char returns 0, the byte's own number serves
            // as the code point.
            char32_t c = cp1252_char(static_cast<std::uint8_t>(bytes[k]));
            out.push_back(c != 0 ? c : static_cast<char32_t>(bytes[k]));
        }
        pos = tokens[k].end;
    }
    plain(pos, t.size());
    if (utf8) return {decode_bytes_as_utf8(out), FracKind::unicode};
    return {std::move(out), FracKind::tcvn3};
}

// Every occurrence replaced, scanning left to right; a replacement is never searched again
// and occurrences do not overlap.
bool replace_all(U32& s, std::u32string_view from, std::u32string_view to) {
    std::size_t pos = s.find(from);
    if (pos == U32::npos) return false;
    U32 out;
    out.reserve(s.size());
    std::size_t last = 0;
    while (pos != U32::npos) {
        out.append(s, last, pos - last);
        out.append(to);
        last = pos + from.size();
        pos = s.find(from, last);
    }
    out.append(s, last, U32::npos);
    s = std::move(out);
    return true;
}

// The DXF %% control codes. Returns true when a code named a TCVN3 byte.
bool apply_percent_codes(U32& s) {
    {
        U32 out;
        out.reserve(s.size());
        // The switches go first, so that the later searches see the text without them.
        for (std::size_t i = 0; i < s.size();) {
            if (s[i] == U'%' && i + 2 < s.size() && s[i + 1] == U'%' &&
                std::u32string_view(U"UuOoKk").find(s[i + 2]) != std::u32string_view::npos) {
                i += 3;  // underline, overline and strike-through switches draw nothing
                continue;
            }
            out.push_back(s[i++]);
        }
        s = std::move(out);
    }
    replace_all(s, U"%%c", U"\u2205");
    replace_all(s, U"%%C", U"\u2205");
    replace_all(s, U"%%d", U"°");
    replace_all(s, U"%%D", U"°");
    replace_all(s, U"%%p", U"±");
    replace_all(s, U"%%P", U"±");
    // This comes after the letter codes, and the order shows in "%%%c": the last three characters
    // become the diameter sign and one % stays, whereas collapsing first would leave "%c".
    replace_all(s, U"%%%", U"%");

    bool forced = false;
    if (s.find(U"%%") == U32::npos) return false;
    U32 out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == U'%' && i + 4 < s.size() && s[i + 1] == U'%' && is_digit(s[i + 2]) && is_digit(s[i + 3]) &&
            is_digit(s[i + 4])) {
            // "%%181" gives µ, the Windows-1252 form of byte 181, and sets forced because the
            // table has à there; "%%065" gives a plain A and forces nothing. Numbers from 256 to
            // 999 name no byte and are copied as written.
            unsigned v = (s[i + 2] - U'0') * 100 + (s[i + 3] - U'0') * 10 + (s[i + 4] - U'0');
            if (v < 256) {
                char32_t c = cp1252_char(static_cast<std::uint8_t>(v));
                out.push_back(c != 0 ? c : REPLACEMENT);
                if (tables().tcvn3[v] != 0) forced = true;
            } else {
                out.append(s, i, 5);
            }
            i += 5;
            continue;
        }
        out.push_back(s[i++]);
    }
    s = std::move(out);
    return forced;
}

bool any_strong(const U32& s) {
    return std::any_of(s.begin(), s.end(), strong_char);
}

// Much weaker than any_strong: ordinary Unicode such as "á" passes too, as 225 is also a table
// byte. Hence repair relies on it only under force.
bool convertible(const U32& s) {
    return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80 || char_to_byte(c) >= 0; });
}

bool has_double_percent(std::string_view s) {
    return s.find("%%") != std::string_view::npos;
}

// Repairs s in place; a text that needs nothing keeps its bytes and storage.
void repair(std::string& s, bool force) {
    if (s.empty()) return;
    bool high = false;
    bool slash = false;
    // Looking at single bytes is enough, since "/" and "%" never occur inside a multi-byte UTF-8
    // sequence.
    for (char ch : s) {
        auto b = static_cast<unsigned char>(ch);
        high |= b >= 0x80;
        slash |= b == '/';
    }
    bool percent = has_double_percent(s);
    // Pure ASCII converts to itself and no case rule fires on it.
    if (!high && !slash && !percent) return;
    // Spares the decoding when there is nothing to undo and no sign of TCVN3. Texts with a slash
    // or %% must go on, because their evidence may appear only after those are resolved.
    if (!slash && !percent && !is_tcvn3(s) && !force) return;

    U32 t = decode(s);
    bool modified = false;
    bool forced = false;
    if (slash) {
        auto r = unfraction(t);
        if (r.kind == detail::FracKind::unicode) {
            // These bytes were UTF-8 and the text is finished; mapping it through the table would
            // turn correct letters into others.
            s = encode(r.text);
            return;
        }
        if (r.kind == detail::FracKind::tcvn3) {
            t = std::move(r.text);
            forced = true;
            modified = true;
        }
    }
    if (percent) {
        forced |= apply_percent_codes(t);
        modified = true;
    }
    // Under force alone every character must have a byte, so a text holding a real Unicode letter
    // such as ả, which has none, is left as it is.
    bool convert = forced || any_strong(t) || (force && convertible(t));
    if (!convert) {
        // Without a modification the original bytes stay, even malformed ones that decode has
        // turned into U+FFFD in t.
        if (modified) s = encode(t);
        return;
    }
    const auto& tb = tables();
    // Each character is mapped exactly once. A second pass would do harm: ¸ becomes á, and á would
    // then become ỏ.
    for (char32_t& c : t) {
        int b = char_to_byte(c);
        if (b >= 0) c = tb.tcvn3[static_cast<unsigned>(b)];
    }
    U32 out;
    out.reserve(t.size());
    std::size_t start = 0;
    // Case is judged for each line separately, so a heading in capitals does not affect the line
    // below it. The piece after the last line break ends the loop and may be empty.
    while (true) {
        std::size_t nl = t.find(U'\n', start);
        U32 line = t.substr(start, nl == U32::npos ? U32::npos : nl - start);
        out += fix_case(line);
        if (nl == U32::npos) break;
        out.push_back(U'\n');
        start = nl + 1;
    }
    s = encode(out);
}

bool non_ascii(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
}

}  // namespace

bool is_tcvn3(std::string_view text) {
    // Scans the UTF-8 bytes directly: lead bytes never occur as continuation bytes, so a
    // two-byte Latin-1 sequence or the diameter sign cannot be matched out of step.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    const auto& tb = tables();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        unsigned b = p[i];
        if (b == 0xC2 || b == 0xC3) {
            // C2 and C3 leave 2 or 3 as the upper bits, so c stays within 128-255 and inside the
            // table: C2 B7 gives 183, the middle dot. For well-formed text the answer agrees with
            // any_strong.
            unsigned c = ((b & 0x1F) << 6) | (p[i + 1] & 0x3F);
            if ((p[i + 1] & 0xC0) == 0x80 && tb.strong[c]) return true;
        } else if (b == 0xE2 && i + 2 < n && p[i + 1] == 0x88 && p[i + 2] == 0x85) {
            return true;
        }
    }
    return false;
}

std::string to_unicode(std::string_view text, bool force) {
    std::string s(text);
    repair(s, force);
    return s;
}

std::vector<std::string> convert_all(std::vector<std::string> texts) {
    std::size_t non_ascii_count = 0;
    std::size_t marked = 0;
    // Only texts with non-ASCII bytes vote, so the many plain numbers and labels of a drawing
    // cannot dilute the share.
    for (const auto& t : texts) {
        if (t.empty() || !non_ascii(t)) continue;
        ++non_ascii_count;
        if (is_tcvn3(t) || has_double_percent(t)) ++marked;
    }
    // At least three marked texts are needed, and at least 30 percent of the non-ASCII ones: 3 out
    // of 5 or out of 10 is enough, while 20 need 6. The result must be fixed before the loop
    // below, which rewrites the texts it was counted from.
    bool force =
        non_ascii_count > 0 && static_cast<double>(marked) >= std::max(3.0, 0.3 * static_cast<double>(non_ascii_count));
    for (auto& t : texts) repair(t, force);
    return texts;
}

namespace detail {

bool _convertible(std::string_view text) {
    return convertible(decode(text));
}

std::optional<unsigned> _frac_byte(int a, int b) {
    return frac_byte(a, b);
}

Unfractioned _unfraction(std::string_view text) {
    U32 t = decode(text);
    auto r = unfraction(t);
    // Hands back the input itself, because a round trip through decode and encode would alter
    // malformed bytes.
    if (r.kind == FracKind::none) return {std::string(text), FracKind::none};
    return {encode(r.text), r.kind};
}

std::string _fix_case(std::string_view line) {
    return encode(fix_case(decode(line)));
}

}  // namespace detail

}  // namespace dovivi::tcvn3
