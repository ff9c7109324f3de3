#pragma once
// The lowest layer of our DXF reading: the file as a flat sequence of (group code, value) tags.
// Tags point into the file's bytes (no copy, no allocation per tag); numbers are parsed only
// when asked for, so a drawing's millions of coordinates cost nothing until they are used.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/model/error.hpp"
#include "core/model/text.hpp"

namespace dovivi::dxf {

// The file is not a DXF file, or its tag stream or section structure is broken. The strict read
// throws it; the recovering read then keeps what it can.
struct StructureError : Error {
    using Error::Error;
};

// A tag value that should be a number but is not (or is out of range). Thrown by the value
// accessors below; the entity that holds it is dropped by whoever reads it.
struct BadValue : Error {
    using Error::Error;
};

// trim_ascii, with a shortcut for the usual value that has nothing to trim.
constexpr std::string_view trim_value(std::string_view s) {
    constexpr auto edge = [](char c) { return c == ' ' || static_cast<unsigned char>(c) - 9u <= 4u; };
    return s.empty() || (!edge(s.front()) && !edge(s.back())) ? s : trim_ascii(s);
}

// How a tag's bytes are stored: text in ASCII files and for string codes of binary files,
// little-endian binary numbers otherwise.
enum class ValueType : std::uint8_t { text, f64, i16, i32, i64, boolean, chunk };

// One group code and its value. 16 bytes; the bytes live in the buffer the tag was read from.
struct Tag {
    const char* data = nullptr;  // value bytes (an ASCII value without its line end)
    std::uint32_t size = 0;
    std::int16_t code = 0;
    ValueType type = ValueType::text;

    // The value's bytes as stored: for text, exactly the line (trailing CR removed), not decoded.
    std::string_view raw() const { return {data, size}; }
    // The text value without surrounding blanks; empty for binary numbers.
    std::string_view trimmed() const { return type == ValueType::text ? trim_value(raw()) : std::string_view(); }
    // The value as a number. Text is parsed with std::from_chars after trimming blanks.
    // Throws BadValue when it is not a finite number.
    double as_double() const;
    // Integer value; an ASCII value such as "1.0" is accepted when it is a whole number.
    // Throws BadValue when it is not an integer in range.
    std::int64_t as_int() const;
    // The same without throwing: no value when the tag does not hold a valid number.
    std::optional<double> to_double() const noexcept;
    std::optional<std::int64_t> to_int() const noexcept;
    // True when the (trimmed) text equals s exactly.
    bool is(std::string_view s) const { return type == ValueType::text && trimmed() == s; }
};

// Tokenizing mode: strict throws StructureError at the first fault; recovering skips stray lines,
// resynchronises on the next line that reads as a group code and drops an incomplete last tag.
enum class Mode : std::uint8_t { strict, recovering };

// The sentinel that opens a binary DXF file.
inline constexpr std::string_view BINARY_SENTINEL{"AutoCAD Binary DXF\r\n\x1a\0", 22};

// True when bytes begin with the binary DXF sentinel.
bool is_binary_dxf(std::string_view bytes);

// All tags of an ASCII DXF text (LF or CR/LF line ends, an optional UTF-8 byte order mark),
// appended to out, apart from the ones the reader never uses: comments (999), handles (5),
// subclass markers (100) and owner references (330). May use a second thread on large inputs.
// Throws StructureError in strict mode on a line that is not a group code or a missing value.
void tokenize_ascii(std::string_view bytes, Mode mode, std::vector<Tag>& out);

// All tags of a binary DXF file (bytes include the sentinel), appended to out, apart from the
// same unused ones. Group codes are
// one byte (R12 and older, 255 escaping a two-byte code) or two bytes, told apart by the first
// tag. Throws StructureError in strict mode on truncation or an unknown code; recovering mode
// stops at the first such fault and keeps the tags before it.
void tokenize_binary(std::string_view bytes, Mode mode, std::vector<Tag>& out);

namespace detail {

// The most tags bytes can hold: the capacity the two functions below need at out.
std::size_t max_tags(std::string_view bytes);
// The same tokenizers writing into memory the caller provides; they return the tag count.
std::size_t tokenize_ascii_into(std::string_view bytes, Mode mode, Tag* out);
std::size_t tokenize_binary_into(std::string_view bytes, Mode mode, Tag* out);

}  // namespace detail

}  // namespace dovivi::dxf
