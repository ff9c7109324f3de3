#include "core/readers/dxf_tokens.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "core/model/byte_reader.hpp"
#include "core/model/text.hpp"
#include "core/platform/side_thread.hpp"
#include "core/readers/dxf_buffer.hpp"

namespace dovivi::dxf {

namespace {

// Tags the reader never looks at, left out as they are read: comments (999), handles (5),
// subclass markers (100) and owner references (330). The last three are a quarter of a
// drawing's tags, and every tag kept costs memory and a step in each lookup of its entity.
constexpr bool unused_code(int code) {
    return code == 999 || code == 5 || code == 100 || code == 330;
}

// The next line feed in [p, e), or nullptr. The lines of a DXF file are mostly a few bytes
// long, where a plain loop finds the end sooner than a call to memchr; longer ones go to it.
const char* next_line_feed(const char* p, const char* e) {
    const char* const near = e - p > 24 ? p + 24 : e;
    for (; p != near; ++p)
        if (*p == '\n') return p;
    return p == e ? nullptr : static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
}

// Line feeds in [p, e), eight bytes at a time: a byte of w ^ LF is zero exactly where w holds
// a line feed, and ~(((x & 0x7F..) + 0x7F..) | x | 0x7F..) has bit 7 set in exactly the zero
// bytes of x (no carry crosses a byte). Those bits are summed per byte lane, at most 255 words
// at a time so that a lane cannot overflow.
std::size_t count_line_feeds(const char* p, const char* e) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t LF = ONES * '\n';
    constexpr std::uint64_t LOW7 = ONES * 0x7F;
    constexpr std::uint64_t EVEN_BYTES = 0x00FF00FF00FF00FFULL;
    std::size_t n = 0;
    while (e - p >= 8) {
        std::uint64_t lanes = 0;
        for (int k = 0; k < 255 && e - p >= 8; ++k, p += 8) {
            std::uint64_t w = 0;
            std::memcpy(&w, p, 8);
            const std::uint64_t x = w ^ LF;
            lanes += (~(((x & LOW7) + LOW7) | x | LOW7)) >> 7;
        }
        lanes = (lanes & EVEN_BYTES) + ((lanes >> 8) & EVEN_BYTES);  // four lanes of at most 510
        n += static_cast<std::size_t>((lanes * 0x0001000100010001ULL) >> 48);
    }
    for (; p != e; ++p) n += *p == '\n';
    return n;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Powers of ten that a double holds exactly.
constexpr double EXACT_POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The plain decimals drawings are full of ("-12.5", "556916.312345"), read without the general
// parser: when the digits as a whole number stay below 2^53 and at most 22 of them follow the
// point, both that number and the power of ten are exact doubles and one division rounds
// correctly, so the result is the general parser's to the bit. Anything else (an exponent,
// more digits, a stray character) gets no value here and goes to the general parser.
std::optional<double> plain_decimal(std::string_view s) {
    const char* p = s.data();
    const char* const e = p + s.size();
    const bool neg = p != e && *p == '-';
    if (neg) ++p;
    // Wraps past 19 digits, which the count below then refuses.
    std::uint64_t m = 0;
    const char* const whole = p;
    while (p != e && static_cast<unsigned>(*p - '0') <= 9) m = m * 10 + static_cast<unsigned>(*p++ - '0');
    const auto whole_digits = p - whole;
    std::ptrdiff_t after_point = 0;
    if (p != e && *p == '.') {
        const char* const frac = ++p;
        while (p != e && static_cast<unsigned>(*p - '0') <= 9) m = m * 10 + static_cast<unsigned>(*p++ - '0');
        after_point = p - frac;
    }
    const auto digits = whole_digits + after_point;
    if (p != e || digits == 0 || digits > 19 || after_point > 22 || m > (std::uint64_t{1} << 53)) return std::nullopt;
    double v = static_cast<double>(m);
    if (after_point > 0) v /= EXACT_POW10[after_point];
    return neg ? -v : v;
}

std::optional<double> parse_double(std::string_view s) {
    s = trim_value(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    if (auto v = plain_decimal(s)) return v;
    double v = 0.0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<std::int64_t> whole(double d) {
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!std::isfinite(d) || d != std::floor(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(d);
}

// The code on a group-code line: optional blanks, optional '-', digits, optional blanks.
// Group codes run from -5 to 1071; anything outside int16 is not a code.
bool parse_code(const char* b, const char* e, std::int16_t& out) {
    while (b < e && is_blank(*b)) ++b;
    while (e > b && is_blank(e[-1])) --e;
    if (b == e) return false;
    bool neg = false;
    if (*b == '-') {
        neg = true;
        ++b;
        if (b == e) return false;
    }
    if (e - b > 5) return false;
    int v = 0;
    for (; b < e; ++b) {
        unsigned d = static_cast<unsigned>(*b) - '0';
        if (d > 9) return false;
        v = v * 10 + static_cast<int>(d);
    }
    if (neg) v = -v;
    if (v < std::numeric_limits<std::int16_t>::min() || v > std::numeric_limits<std::int16_t>::max()) return false;
    out = static_cast<std::int16_t>(v);
    return true;
}

std::size_t line_number(std::string_view bytes, std::size_t pos) {
    std::size_t n = 1;
    for (std::size_t i = 0; i < pos && i < bytes.size(); ++i) n += bytes[i] == '\n';
    return n;
}

[[noreturn]] void fail_line(std::string_view bytes, std::size_t pos) {
    throw StructureError("File DXF bị hỏng: dòng " + std::to_string(line_number(bytes, pos)) +
                         " không phải là mã nhóm.");
}

[[noreturn]] void fail_truncated() {
    throw StructureError("File DXF bị cắt cụt: thiếu giá trị của mã nhóm cuối cùng.");
}

// Tokenizes bytes[pos, limit) (a tag may run past limit to finish its value line) and returns
// the position after the last tag. In both modes a code-0 "EOF" ends the stream.
// `stop` is set when an EOF tag was met or, in recovering mode, when the data ran out mid-tag.
// At most max_count tags are written (the caller's stretch of out); the scan then returns the
// position of the next one.
std::size_t scan_ascii(std::string_view bytes, std::size_t pos, std::size_t limit, Mode mode, Tag* out,
                       std::size_t& count, bool& stop, std::size_t max_count) {
    const char* base = bytes.data();
    const std::size_t n = bytes.size();
    stop = false;
    while (pos < limit) {
        if (count == max_count) return pos;
        const char* code_b = base + pos;
        const char* nl = next_line_feed(code_b, base + n);
        const char* code_e = nl ? nl : base + n;
        std::int16_t code = 0;
        if (!parse_code(code_b, code_e, code)) {
            // A blank last line is what many writers leave behind; it is no fault.
            if (!nl && trim_ascii(std::string_view(code_b, static_cast<std::size_t>(code_e - code_b))).empty())
                return n;
            if (mode == Mode::strict) fail_line(bytes, pos);
            if (!nl) return n;
            pos = static_cast<std::size_t>(code_e - base) + 1;
            continue;
        }
        if (!nl) {
            if (mode == Mode::strict) fail_truncated();
            stop = true;
            return n;
        }
        std::size_t vpos = static_cast<std::size_t>(code_e - base) + 1;
        const char* val_b = base + vpos;
        const char* nl2 = vpos < n ? next_line_feed(val_b, base + n) : nullptr;
        const char* val_e = nl2 ? nl2 : base + n;
        if (!nl2 && vpos >= n) {
            if (mode == Mode::strict) fail_truncated();
            stop = true;
            return n;
        }
        pos = nl2 ? static_cast<std::size_t>(val_e - base) + 1 : n;
        if (val_e > val_b && val_e[-1] == '\r') --val_e;
        if (unused_code(code)) continue;
        std::size_t len = static_cast<std::size_t>(val_e - val_b);
        if (len > std::numeric_limits<std::uint32_t>::max()) len = std::numeric_limits<std::uint32_t>::max();
        out[count++] = Tag{val_b, static_cast<std::uint32_t>(len), code, ValueType::text};
        if (code == 0 && out[count - 1].trimmed() == "EOF") {
            stop = true;
            return pos;
        }
    }
    return pos;
}

// A place at or after `from` where a code-0 line ("  0") starts, followed by an entity name line:
// the likely start of a tag. Whether it really is one is checked by the first half's tokenizer.
std::size_t find_split(std::string_view bytes, std::size_t from) {
    const std::size_t n = bytes.size();
    std::size_t pos = from;
    while (pos < n) {
        const void* nl = std::memchr(bytes.data() + pos, '\n', n - pos);
        if (!nl) return n;
        std::size_t line = static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data()) + 1;
        std::size_t e = line;
        while (e < n && bytes[e] != '\n') ++e;
        if (trim_ascii(bytes.substr(line, e - line)) == "0" && e + 1 < n) {
            std::size_t v = e + 1;
            std::size_t ve = v;
            while (ve < n && bytes[ve] != '\n') ++ve;
            std::string_view name = trim_ascii(bytes.substr(v, ve - v));
            bool entity_like = name.size() >= 3 && name.size() <= 20;
            for (char c : name)
                if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) entity_like = false;
            if (entity_like && name != "EOF" && name != "ENDSEC") return line;
        }
        pos = line;
    }
    return n;
}

// Below this size a second thread costs more than it saves. The fuzzing build lowers it so
// that small inputs reach the two-thread path too.
#ifdef DOVIVI_DXF_PARALLEL_MIN_BYTES
constexpr std::size_t PARALLEL_MIN_BYTES = DOVIVI_DXF_PARALLEL_MIN_BYTES;
#else
constexpr std::size_t PARALLEL_MIN_BYTES = 4u << 20;
#endif

// The most tags bytes[from, to) can yield: every tag takes a code line, its line end and at
// least one byte or line end of value.
std::size_t tags_in(std::size_t from, std::size_t to) {
    return (to - from) / 3 + 1;
}

}  // namespace

std::optional<double> Tag::to_double() const noexcept {
    switch (type) {
        case ValueType::text:
            return parse_double(raw());
        case ValueType::f64: {
            if (size != 8) return std::nullopt;
            double d = ByteReader(data, size).f64(0);
            if (!std::isfinite(d)) return std::nullopt;
            return d;
        }
        default: {
            auto i = to_int();
            if (!i) return std::nullopt;
            return static_cast<double>(*i);
        }
    }
}

std::optional<std::int64_t> Tag::to_int() const noexcept {
    switch (type) {
        case ValueType::text: {
            std::string_view s = trim_value(raw());
            if (!s.empty() && s.front() == '+') s.remove_prefix(1);
            std::int64_t v = 0;
            auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
            if (!s.empty() && ec == std::errc() && p == s.data() + s.size()) return v;
            auto d = parse_double(s);
            if (!d) return std::nullopt;
            return whole(*d);
        }
        case ValueType::f64: {
            if (size != 8) return std::nullopt;
            return whole(ByteReader(data, size).f64(0));
        }
        case ValueType::i16:
            if (size != 2) return std::nullopt;
            return ByteReader(data, size).i16(0);
        case ValueType::i32:
            if (size != 4) return std::nullopt;
            return ByteReader(data, size).i32(0);
        case ValueType::i64:
            if (size != 8) return std::nullopt;
            return ByteReader(data, size).i64(0);
        case ValueType::boolean:
            if (size != 1) return std::nullopt;
            return static_cast<unsigned char>(data[0]);
        case ValueType::chunk:
            return std::nullopt;
    }
    return std::nullopt;
}

double Tag::as_double() const {
    auto v = to_double();
    if (!v) throw BadValue("Giá trị số không hợp lệ trong file DXF (mã nhóm " + std::to_string(code) + ").");
    return *v;
}

std::int64_t Tag::as_int() const {
    auto v = to_int();
    if (!v) throw BadValue("Giá trị số nguyên không hợp lệ trong file DXF (mã nhóm " + std::to_string(code) + ").");
    return *v;
}

bool is_binary_dxf(std::string_view bytes) {
    return bytes.substr(0, BINARY_SENTINEL.size()) == BINARY_SENTINEL;
}

std::size_t detail::max_tags(std::string_view bytes) {
    // An ASCII tag takes at least three bytes ("0\n\n"), a binary one at least two.
    return is_binary_dxf(bytes) ? bytes.size() / 2 + 8 : bytes.size() / 3 + 8;
}

std::size_t detail::tokenize_ascii_into(std::string_view bytes, Mode mode, Tag* out) {
    const std::size_t capacity = max_tags(bytes);
    std::size_t start = 0;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") start = 3;
    std::size_t count = 0;
    bool stop = false;
    if (bytes.size() < PARALLEL_MIN_BYTES) {
        scan_ascii(bytes, start, bytes.size(), mode, out, count, stop, capacity);
        return count;
    }
    // Two halves on two threads. The second half starts at a guessed tag boundary; the first
    // half's tokenizer must arrive exactly there, else the guess was a value line and the
    // first half simply carries on alone. Each writer has its own stretch of out and may not
    // pass its end: the first writes [0, second_at), the second [second_at, capacity). The
    // first half holds at most one tag per two of its lines, so the second half usually
    // starts where the first half's tags end and nothing has to be moved afterwards; when
    // the first half is mostly blank lines, the second stretch is moved down so that it
    // still fits the whole second half.
    std::size_t split = find_split(bytes, start + (bytes.size() - start) / 2);
    if (split >= bytes.size()) {
        scan_ascii(bytes, start, bytes.size(), mode, out, count, stop, capacity);
        return count;
    }
    const std::size_t first_lines = count_line_feeds(bytes.data() + start, bytes.data() + split);
    const std::size_t second_need = tags_in(split, bytes.size());
    const std::size_t second_at = std::min({first_lines / 2, tags_in(start, split), capacity - second_need});
    std::size_t second_count = 0;
    std::size_t second_end = 0;
    std::exception_ptr second_error;
    bool second_stop = false;
    SideThread worker([&] {
        try {
            second_end = scan_ascii(bytes, split, bytes.size(), mode, out + second_at, second_count, second_stop,
                                    capacity - second_at);
        } catch (...) {
            second_error = std::current_exception();
        }
    });
    // A failure here waits for the second half as the worker goes out of scope.
    const std::size_t pos = scan_ascii(bytes, start, split, mode, out, count, stop, second_at);
    worker.join();
    if (stop) return count;
    const bool second_whole = second_error || second_stop || second_end >= bytes.size();
    if (pos == split && second_whole) {
        if (second_error) std::rethrow_exception(second_error);
        // Fewer tags than lines / 2 (comments, stray lines): close the gap.
        if (count != second_at) std::memmove(out + count, out + second_at, second_count * sizeof(Tag));
        return count + second_count;
    }
    // The guess was wrong, or a stretch was too small: the first half's tokenizer goes on
    // alone, over the second's output.
    if (pos < bytes.size()) scan_ascii(bytes, pos, bytes.size(), mode, out, count, stop, capacity);
    return count;
}

void tokenize_ascii(std::string_view bytes, Mode mode, std::vector<Tag>& out) {
    // Scratch sized for the worst case costs only the pages actually written.
    detail::BigBuffer scratch(detail::max_tags(bytes) * sizeof(Tag));
    Tag* tags = reinterpret_cast<Tag*>(scratch.data());
    out.insert(out.end(), tags, tags + detail::tokenize_ascii_into(bytes, mode, tags));
}

namespace {

enum class BinKind : std::uint8_t { unknown, text, f64, i16, i32, i64, boolean, chunk };

BinKind binary_kind(int c) {
    if (c >= 0 && c <= 9) return BinKind::text;
    if (c >= 10 && c <= 59) return BinKind::f64;
    if (c >= 60 && c <= 79) return BinKind::i16;
    if (c >= 90 && c <= 99) return BinKind::i32;
    if (c == 100 || c == 101 || c == 102 || c == 105) return BinKind::text;
    if (c >= 110 && c <= 149) return BinKind::f64;
    if (c >= 160 && c <= 169) return BinKind::i64;
    if (c >= 170 && c <= 179) return BinKind::i16;
    if (c >= 210 && c <= 239) return BinKind::f64;
    if (c >= 270 && c <= 289) return BinKind::i16;
    if (c >= 290 && c <= 299) return BinKind::boolean;
    if (c >= 300 && c <= 309) return BinKind::text;
    if (c >= 310 && c <= 319) return BinKind::chunk;
    if (c >= 320 && c <= 369) return BinKind::text;
    if (c >= 370 && c <= 389) return BinKind::i16;
    if (c >= 390 && c <= 399) return BinKind::text;
    if (c >= 400 && c <= 409) return BinKind::i16;
    if (c >= 410 && c <= 419) return BinKind::text;
    if (c >= 420 && c <= 429) return BinKind::i32;
    if (c >= 430 && c <= 439) return BinKind::text;
    if (c >= 440 && c <= 459) return BinKind::i32;
    if (c >= 460 && c <= 469) return BinKind::f64;
    if (c >= 470 && c <= 481) return BinKind::text;
    if (c == 999) return BinKind::text;
    if (c >= 1000 && c <= 1003) return BinKind::text;
    if (c == 1004) return BinKind::chunk;
    if (c >= 1005 && c <= 1009) return BinKind::text;
    if (c >= 1010 && c <= 1059) return BinKind::f64;
    if (c >= 1060 && c <= 1070) return BinKind::i16;
    if (c == 1071) return BinKind::i32;
    return BinKind::unknown;
}

}  // namespace

std::size_t detail::tokenize_binary_into(std::string_view bytes, Mode mode, Tag* out) {
    const std::size_t n = bytes.size();
    std::size_t pos = BINARY_SENTINEL.size();
    std::size_t count = 0;
    if (!is_binary_dxf(bytes) || n < pos + 2) {
        if (mode == Mode::strict) throw StructureError("File DXF nhị phân bị hỏng: thiếu phần mở đầu.");
        return 0;
    }
    // The first tag is (0, "SECTION"): a zero byte then text means one-byte codes (R12 and
    // older), two zero bytes mean two-byte codes.
    const bool wide = bytes[pos] == 0 && bytes[pos + 1] == 0;
    const char* d = bytes.data();
    const ByteReader r(bytes);
    auto fail = [&]() {
        if (mode == Mode::strict) throw StructureError("File DXF nhị phân bị hỏng hoặc bị cắt cụt.");
        return count;
    };
    while (pos < n) {
        int code = 0;
        if (wide) {
            if (!r.has(pos, 2)) return fail();
            code = r.i16(pos);
            pos += 2;
        } else {
            code = r.u8(pos);
            pos += 1;
            if (code == 255) {
                if (!r.has(pos, 2)) return fail();
                code = r.i16(pos);
                pos += 2;
            }
        }
        Tag t;
        t.code = static_cast<std::int16_t>(code);
        std::size_t width = 0;
        switch (binary_kind(code)) {
            case BinKind::unknown:
                return fail();
            case BinKind::text: {
                const void* z = std::memchr(d + pos, '\0', n - pos);
                if (!z) return fail();
                std::size_t len = static_cast<std::size_t>(static_cast<const char*>(z) - (d + pos));
                t.data = d + pos;
                t.size =
                    static_cast<std::uint32_t>(std::min<std::size_t>(len, std::numeric_limits<std::uint32_t>::max()));
                t.type = ValueType::text;
                pos += len + 1;
                if (!unused_code(code)) out[count++] = t;
                if (code == 0 && t.raw() == "EOF") return count;
                continue;
            }
            case BinKind::chunk: {
                if (!r.has(pos, 1)) return fail();
                std::size_t len = r.u8(pos);
                pos += 1;
                if (!r.has(pos, len)) return fail();
                t.data = d + pos;
                t.size = static_cast<std::uint32_t>(len);
                t.type = ValueType::chunk;
                pos += len;
                out[count++] = t;
                continue;
            }
            case BinKind::f64:
                width = 8;
                t.type = ValueType::f64;
                break;
            case BinKind::i16:
                width = 2;
                t.type = ValueType::i16;
                break;
            case BinKind::i32:
                width = 4;
                t.type = ValueType::i32;
                break;
            case BinKind::i64:
                width = 8;
                t.type = ValueType::i64;
                break;
            case BinKind::boolean:
                width = 1;
                t.type = ValueType::boolean;
                break;
        }
        if (!r.has(pos, width)) return fail();
        t.data = d + pos;
        t.size = static_cast<std::uint32_t>(width);
        pos += width;
        out[count++] = t;
    }
    // Ran out without an EOF tag.
    return fail();
}

void tokenize_binary(std::string_view bytes, Mode mode, std::vector<Tag>& out) {
    detail::BigBuffer scratch(detail::max_tags(bytes) * sizeof(Tag));
    Tag* tags = reinterpret_cast<Tag*>(scratch.data());
    out.insert(out.end(), tags, tags + detail::tokenize_binary_into(bytes, mode, tags));
}

}  // namespace dovivi::dxf
