#pragma once
// Repair of texts written in the legacy TCVN3 (VN3) encoding that reached us as
// Windows-1252/1258 or Latin-1 characters, as power-of-two fractions, or as DXF %% codes.
// Pure text processing over constant tables: any thread may call it at any time.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovivi::tcvn3 {

// The texts of one drawing repaired, same length and order. A drawing with enough clearly
// TCVN3 texts also converts its texts whose non-ASCII letters are all plain Latin-1.
// Taken by value so that callers can move their texts in; untouched texts keep their storage.
std::vector<std::string> convert_all(std::vector<std::string> texts);

// One text repaired (UTF-8 in, UTF-8 out). force: convert whenever every character could be TCVN3.
std::string to_unicode(std::string_view text, bool force = false);

// True when the text holds a character that only a TCVN3 text shows (a middle dot, a registered sign...).
bool is_tcvn3(std::string_view text);

namespace detail {

enum class FracKind { none, tcvn3, unicode };

struct Unfractioned {
    std::string text;
    FracKind kind = FracKind::none;
};

// True when every character is ASCII or one under which a TCVN3 byte may arrive.
bool _convertible(std::string_view text);

// The byte that the fraction a/b stands for (b a power of two up to 64, a odd, 0 < a < b).
std::optional<unsigned> _frac_byte(int a, int b);

// A text whose bytes 0x81-0xBF came out as " a/b " fractions, with those bytes restored.
Unfractioned _unfraction(std::string_view text);

// One converted line upper-cased when it was drawn in a capital-letter font.
std::string _fix_case(std::string_view line);

}  // namespace detail

}  // namespace dovivi::tcvn3
