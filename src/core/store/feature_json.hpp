#pragma once
// One feature as one JSON object on one line, the form `didovivi-cli dump` prints and
// reader outputs are compared in. Numbers in the shortest form that reads back exactly; a
// non-finite number (NaN, ±infinity) is written as null.

#include <span>
#include <string>
#include <string_view>

#include "core/model/features.hpp"

namespace dovivi {

// {"kind": ..., "layer": ..., "coords": [[x, y], ...], "text": ..., "color": [r, g, b] or null,
//  "height": ..., "labels": [...], "source": ..., "angle": ..., "anchor": ..., "dash": [...] or null,
//  "dash_screen": ..., "holes": [[[x, y], ...], ...] or null, "hatch": null, [] or
//  [[angle, base_x, base_y, offset_x, offset_y, [dash items]], ...]} without a line feed.
std::string feature_json(const Feature& f);

// Appends the same to out (for writers of many features).
void append_feature_json(std::string& out, const Feature& f);

// The shortest decimal text that reads back to the same double, positional for decimal
// exponents in [-4, 16) and d.ddde±XX otherwise, integral values with ".0"; non-finite values
// as NaN, Infinity, -Infinity.
void append_json_number(std::string& out, double v);

// How a writer puts NaN and the infinities, which JSON has no numbers for.
enum class NonFinite {
    null,     // as null: every JSON reader takes the line (the dump)
    spelled,  // as NaN, Infinity, -Infinity, which read back as the same values (the .ztd members)
};

// Numbers as [a, b, ...].
void append_json_numbers(std::string& out, std::span<const double> values, NonFinite non_finite);

// Hatch lines as [[angle, base_x, base_y, offset_x, offset_y, [dash items]], ...].
void append_hatch_json(std::string& out, std::span<const HatchLine> lines, NonFinite non_finite);

// A JSON string literal; non-ASCII kept as UTF-8 when ascii is false, else \uXXXX escaped.
void append_json_string(std::string& out, std::string_view s, bool ascii = false);

}  // namespace dovivi
