/*
 * Turns features into JSON text by appending to a string the caller owns, so a writer of many
 * features can keep using one buffer. append_feature_json writes the keys in a fixed order and
 * hands the values to helpers for strings, numbers, rings and hatch lines. Numbers take one of two
 * routes: append_json_number spells NaN and the infinities as words, append_value puts null in
 * their place, and append_number picks between the two by its NonFinite argument. No state is kept
 * between calls.
 */
#include "core/store/feature_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace dovivi {

namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t unit) {
    char buf[6] = {'\\', 'u', HEX[(unit >> 12) & 0xF], HEX[(unit >> 8) & 0xF], HEX[(unit >> 4) & 0xF], HEX[unit & 0xF]};
    out.append(buf, 6);
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not well formed.
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
    auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as not well formed, and this test keeps the
    // loop below inside s.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // min is the smallest code point that needs this many bytes, so a longer spelling of a small
    // one is refused: E0 80 80 decodes to 0, which is below 0x800. Surrogates are refused because
    // UTF-8 has no encoding for them.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

// Shortest round-trip digits, positional when the decimal exponent lies in [-4, 16), else
// d.ddde±XX; integral values keep ".0".
void append_json_number(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-Infinity" : "Infinity";
        return;
    }
    if (v == 0.0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    // buf: [-]d[.ddd]e±XX
    const char* p = buf;
    const char* end = res.ptr;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[24];
    int nd = 0;
    const char* q = p;
    for (; q < end && *q != 'e'; ++q)
        if (*q != '.') digits[nd++] = *q;
    int exp10 = 0;
    // from_chars takes no leading plus sign, so the one in e+03 is stepped over, while a minus
    // sign is left for it to read.
    std::from_chars(q + 1 + (q[1] == '+' ? 1 : 0), end, exp10);
    int decpt = exp10 + 1;  // digits are 0.d1d2... x 10^decpt
    // The test is on decpt, one more than the exponent: 0.0001 has decpt -3 and stays positional,
    // 0.00001 has -4 and gets an exponent, as does 1e16 with decpt 17.
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            // 0.00012 has the digits 12 and decpt -3, which gives "0.", three zeros and then 12.
            out += "0.";
            out.append(static_cast<std::size_t>(-decpt), '0');
            out.append(digits, static_cast<std::size_t>(nd));
        } else if (decpt >= nd) {
            // 1500 has the digits 15 and decpt 4, so two zeros fill the places up to the point and
            // the result is 1500.0.
            out.append(digits, static_cast<std::size_t>(nd));
            out.append(static_cast<std::size_t>(decpt - nd), '0');
            out += ".0";
        } else {
            // 1234.5 has the digits 12345 and decpt 4, so the point goes in after the fourth
            // digit.
            out.append(digits, static_cast<std::size_t>(decpt));
            out += '.';
            out.append(digits + decpt, static_cast<std::size_t>(nd - decpt));
        }
        return;
    }
    out += digits[0];
    if (nd > 1) {
        out += '.';
        out.append(digits + 1, static_cast<std::size_t>(nd - 1));
    }
    out += 'e';
    out += exp10 < 0 ? '-' : '+';
    int a = exp10 < 0 ? -exp10 : exp10;
    // The exponent has at least two digits: 1.5e-7 becomes 1.5e-07.
    if (a < 10) out += '0';
    out += std::to_string(a);
}

// Escapes control characters, quote and backslash always (\n, \r, \t, \b, \f by name, the
// rest as \u00XX); with ascii, everything beyond 0x7E as \uXXXX (surrogate pairs above the
// BMP). A byte that is not well-formed UTF-8 becomes U+FFFD in ASCII output.
void append_json_string(std::string& out, std::string_view s, bool ascii) {
    out += '"';
    std::size_t i = 0;
    std::size_t plain = 0;  // start of the pending run copied as is
    // Copies the bytes from plain up to upto in one go. Each branch that writes an escape calls it
    // first and then moves plain past the escaped bytes; missing either step would lose text or
    // write it twice.
    auto flush = [&](std::size_t upto) { out.append(s.data() + plain, upto - plain); };
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        const char* esc = nullptr;
        switch (c) {
            case '"':
                esc = "\\\"";
                break;
            case '\\':
                esc = "\\\\";
                break;
            case '\n':
                esc = "\\n";
                break;
            case '\r':
                esc = "\\r";
                break;
            case '\t':
                esc = "\\t";
                break;
            case '\b':
                esc = "\\b";
                break;
            case '\f':
                esc = "\\f";
                break;
            default:
                break;
        }
        if (esc) {
            flush(i);
            out += esc;
            plain = ++i;
        } else if (c < 0x20) {
            flush(i);
            append_u_escape(out, c);
            plain = ++i;
        } else if (ascii && c >= 0x7F) {
            flush(i);
            std::uint32_t cp = 0xFFFD;
            // The byte 0x7F is a whole character by itself, so it skips the decoder, and the next
            // line supplies its code point.
            std::size_t len = c == 0x7F ? 1 : decode_utf8(s, i, cp);
            if (c == 0x7F) cp = 0x7F;
            // decode_utf8 may have left a half-built value in cp, so it is set again. One byte is
            // consumed, which gives each bad byte its own U+FFFD and lets decoding start afresh at
            // the next one.
            if (len == 0) {
                cp = 0xFFFD;
                len = 1;
            }
            if (cp >= 0x10000) {
                std::uint32_t v = cp - 0x10000;
                append_u_escape(out, 0xD800 + (v >> 10));
                append_u_escape(out, 0xDC00 + (v & 0x3FF));
            } else {
                append_u_escape(out, cp);
            }
            i += len;
            plain = i;
        } else {
            // With ascii false, bytes from 0x7F up also come here and stay in the run unchanged,
            // without any check of their encoding.
            ++i;
        }
    }
    flush(i);
    out += '"';
}

namespace {

// A number of a feature as JSON knows it: NaN and the infinities are no JSON numbers, and
// a reader meeting them in a dump would refuse the whole line, so they are written as null.
void append_value(std::string& out, double v) {
    if (std::isfinite(v))
        append_json_number(out, v);
    else
        out += "null";
}

void append_points(std::string& out, const Ring& ring) {
    out += '[';
    for (std::size_t i = 0; i < ring.size(); ++i) {
        if (i) out += ", ";
        out += '[';
        append_value(out, ring[i].x);
        out += ", ";
        append_value(out, ring[i].y);
        out += ']';
    }
    out += ']';
}

void append_number(std::string& out, double v, NonFinite non_finite) {
    if (non_finite == NonFinite::null)
        append_value(out, v);
    else
        append_json_number(out, v);
}

}  // namespace

void append_json_numbers(std::string& out, std::span<const double> values, NonFinite non_finite) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        append_number(out, values[i], non_finite);
    }
    out += ']';
}

void append_hatch_json(std::string& out, std::span<const HatchLine> lines, NonFinite non_finite) {
    out += '[';
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const HatchLine& h = lines[i];
        if (i) out += ", ";
        out += '[';
        // The separator after each of the five numbers is right because the dash list always
        // follows, even when it is empty and comes out as [].
        for (double v : {h.angle, h.base_x, h.base_y, h.offset_x, h.offset_y}) {
            append_number(out, v, non_finite);
            out += ", ";
        }
        append_json_numbers(out, h.dashes, non_finite);
        out += ']';
    }
    out += ']';
}

void append_feature_json(std::string& out, const Feature& f) {
    out += "{\"kind\": ";
    append_json_string(out, kind_name(f.kind));
    out += ", \"layer\": ";
    append_json_string(out, f.layer);
    out += ", \"coords\": ";
    append_points(out, f.coords);
    out += ", \"text\": ";
    append_json_string(out, f.text);
    out += ", \"color\": ";
    if (f.color) {
        out += '[' + std::to_string(f.color->r) + ", " + std::to_string(f.color->g) + ", " +
               std::to_string(f.color->b) + ']';
    } else {
        out += "null";
    }
    out += ", \"height\": ";
    append_value(out, f.height);
    out += ", \"labels\": [";
    for (std::size_t i = 0; i < f.labels.size(); ++i) {
        if (i) out += ", ";
        append_json_string(out, f.labels[i]);
    }
    out += "], \"source\": ";
    append_json_string(out, f.source);
    out += ", \"angle\": ";
    append_value(out, f.angle);
    out += ", \"anchor\": ";
    append_json_string(out, f.anchor);
    out += ", \"dash\": ";
    // An unset optional and an empty list stay distinct: null for the first, [] for the second.
    // The holes and the hatch below follow the same rule.
    if (f.dash)
        append_json_numbers(out, *f.dash, NonFinite::null);
    else
        out += "null";
    out += f.dash_screen ? ", \"dash_screen\": true" : ", \"dash_screen\": false";
    out += ", \"holes\": ";
    if (f.holes) {
        out += '[';
        for (std::size_t i = 0; i < f.holes->size(); ++i) {
            if (i) out += ", ";
            append_points(out, (*f.holes)[i]);
        }
        out += ']';
    } else {
        out += "null";
    }
    out += ", \"hatch\": ";
    if (f.hatch) {
        append_hatch_json(out, *f.hatch, NonFinite::null);
    } else {
        out += "null";
    }
    out += '}';
}

std::string feature_json(const Feature& f) {
    std::string out;
    append_feature_json(out, f);
    return out;
}

}  // namespace dovivi
