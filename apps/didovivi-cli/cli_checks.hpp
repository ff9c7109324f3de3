#pragma once
// Checks every command makes before it writes or places anything, so that a wrong argument
// ends with a sentence saying what is wrong instead of a surprising file.

#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/geo/vn2000.hpp"
#include "core/model/features.hpp"

namespace dovivi::cli {

// Throws Error when output is the input drawing itself (by any path, link or hard link) or
// does not end in one of extensions (lower case, with the dot; compared in any case).
void check_output(const std::filesystem::path& input, const std::filesystem::path& output,
                  std::initializer_list<std::string_view> extensions);

// The features' centre in WGS84 (longitude, latitude). Throws Error "Lỗi tọa độ: …" when the
// drawing cannot be placed on the earth (dovivi::placed_centre; local: Drawing::local), or it
// has no extent at all.
Point placed_centre(std::span<const Feature> features, const Converter& conv, bool local);

// The layer names of a --layers value; throws Error for names the drawing does not have
// (listing the ones it has) and for a value without any name.
std::vector<std::string> checked_layers(const std::string& value, std::span<const std::string> layers);

// The listed name whose spelling matches typed without regard to case and diacritics
// ("nghe an" is "Nghệ An"), or "" when none does.
std::string match_name(std::string_view typed, std::span<const std::string_view> names);

}  // namespace dovivi::cli
