#pragma once
// Which coordinate system a drawing uses (from its extent) and which province it belongs to
// (from its texts), and the tables mapping provinces and 6° zones to central meridians.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace dovivi {

struct MeridianEntry {
    std::string_view name;      // as shown and as stored in records
    std::string_view meridian;  // central meridian text, read with parse_degrees
};

// The 63 provinces in table order (the order breaks ties of guess_province).
extern const std::array<MeridianEntry, 63> PROVINCE_MERIDIANS;
// The four 6° zones in table order.
extern const std::array<MeridianEntry, 4> ZONE6_MERIDIANS;

// The meridian text of a listed province / zone, or no value.
std::optional<std::string_view> province_meridian(std::string_view name);
std::optional<std::string_view> zone6_meridian(std::string_view name);

struct CrsGuess {
    std::optional<std::string> mode;  // "wgs84", "vn2000_3" or no value (not recognised)
    bool swap = false;
    std::string note;  // the sentence shown to the user
};

// Recognition from the drawing's extent; never proposes "vn2000_6".
CrsGuess guess_crs(double xmin, double ymin, double xmax, double ymax);

struct ProvinceGuess {
    std::optional<std::string> province;  // a key of PROVINCE_MERIDIANS
    int hits = 0;
};

// The province named after "tỉnh" (or "thành phố"/"TP" for the city) most often in the texts;
// ties go to the earlier row.
ProvinceGuess guess_province(std::span<const std::string> texts);

namespace detail {
// đ/Đ -> d/D, NFD without non-spacing marks, lower case, runs of white space -> one space.
std::string _fold(std::string_view text);
}  // namespace detail

}  // namespace dovivi
