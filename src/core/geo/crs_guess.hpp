#pragma once
// Which coordinate system a drawing uses (from its extent) and which province it belongs to
// (from its texts), the tables mapping provinces and 6° zones to central meridians, and the
// provincial units in force since 1 July 2025 with the old provinces they joined.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/features.hpp"

namespace dovivi {

class Feedback;

struct MeridianEntry {
    std::string_view name;      // as shown and as stored in records
    std::string_view meridian;  // central meridian text, read with parse_degrees
};

// The 63 provinces in table order (the order breaks ties of guess_province). These are the
// provinces in force until 30 June 2025: VN-2000 meridians belong to them, so records keep
// storing them after the merger.
extern const std::array<MeridianEntry, 63> PROVINCE_MERIDIANS;
// The four 6° zones in table order.
extern const std::array<MeridianEntry, 4> ZONE6_MERIDIANS;

// Each province's mainland box in WGS84 degrees (xmin/xmax longitude, ymin/ymax latitude),
// in the order of PROVINCE_MERIDIANS.
extern const std::array<Box, 63> PROVINCE_BOXES;

// A provincial unit in force since 1 July 2025 and the old provinces it joined.
struct Unit2025 {
    std::string_view name;                  // as drawings write it after "tỉnh" ("Gia Lai", "Huế")
    std::string_view official_name;         // "Tỉnh Gia Lai", "Thành phố Huế"
    std::array<std::int8_t, 3> member_ids;  // indices into PROVINCE_MERIDIANS; -1 past member_count
    int member_count;
    bool mixed;  // the members have different central meridians: the name alone fixes none

    std::span<const std::int8_t> members() const { return {member_ids.data(), static_cast<std::size_t>(member_count)}; }
};
extern const std::array<Unit2025, 34> UNITS_2025;

// Central meridians of Vietnam's zones lie within these bounds (degrees): the 6° zones 47-50
// have 99° and 117°, every 3° zone of a province or of the islands lies between them.
inline constexpr double MERIDIAN_MIN = 99.0;
inline constexpr double MERIDIAN_MAX = 117.0;

// The meridian text of a listed province / zone, or no value.
std::optional<std::string_view> province_meridian(std::string_view name);
std::optional<std::string_view> zone6_meridian(std::string_view name);
// The row of a listed province in PROVINCE_MERIDIANS, or no value.
std::optional<std::size_t> province_index(std::string_view name);

// Why a meridian (degrees) cannot be used: not a number, or outside Vietnam's zones; no value
// when it can. The sentence names the value as text shows it.
std::optional<std::string> meridian_problem(double degrees, std::string_view text);

struct CrsGuess {
    std::optional<std::string> mode;  // "wgs84", "vn2000_3" or no value (not recognised)
    bool swap = false;
    std::string note;  // the sentence shown to the user
};

// Recognition from the drawing's extent; never proposes "vn2000_6".
CrsGuess guess_crs(double xmin, double ymin, double xmax, double ymax);

// One name the texts are searched for: every old province in table order, then the 2025
// units whose name is no old province's (Huế).
struct ProvinceName {
    std::string_view name;             // as the tables spell it
    std::string key;                   // folded, "tp. " removed: what the texts must hold
    bool city = false;                 // "thành phố", "TP" and "TP." also introduce it
    std::optional<std::size_t> unit;   // the 2025 unit of that name, if any
    std::vector<std::size_t> members;  // the old provinces the name may stand for, in order
};
const std::vector<ProvinceName>& province_names();

// What a drawing's texts say about its province, gathered in one pass over all of them.
struct ProvinceScan {
    // Per entry of province_names(): non-overlapping matches of the word "tỉnh" (an optional
    // ":") and the name, or for a city one of "thành phố", "TP", "TP." and the name.
    std::vector<int> hits;
    // Per entry: those of the "tỉnh" matches that follow the word "giáp" (a legend describing
    // the borders names the neighbours).
    std::vector<int> bordering;
    // Per old province: its name followed by "cũ" or "(cũ)" (an old unit named as such).
    std::array<int, 63> marked_old{};
};

// Texts are folded and joined with single spaces, then searched once for every name.
ProvinceScan scan_provinces(std::span<const std::string> texts);
// The same over the text of every "text" feature, without copying the texts. With extent,
// also the box over every point of every feature (as extent() gives it), gathered in the same
// walk: on a large drawing one walk over the features costs about as much as the scan.
// Throws Cancelled when the feedback is cancelled, which it looks at every megabyte of text.
ProvinceScan scan_provinces(std::span<const Feature> features, std::optional<Box>* extent = nullptr,
                            const Feedback* feedback = nullptr);

// What the names found may mean: names standing for the same old provinces count together
// (Huế and Thừa Thiên Huế). Most hits first; ties keep table order. Only names found.
struct ProvinceReading {
    std::string_view name;             // the first name of the group that was found
    std::optional<std::size_t> unit;   // the 2025 unit, when the name is one
    std::vector<std::size_t> members;  // the old provinces it may stand for
    int hits = 0;
};
std::vector<ProvinceReading> province_readings(const ProvinceScan& scan);

struct ProvinceGuess {
    std::optional<std::string> province;  // a key of PROVINCE_MERIDIANS
    int hits = 0;
};

// The province named after "tỉnh" (or "thành phố"/"TP" for the cities) most often in the
// texts; ties go to the earlier row. A 2025 unit's name gives its first member.
ProvinceGuess guess_province(std::span<const std::string> texts);
ProvinceGuess guess_province(const ProvinceScan& scan);

namespace detail {
// đ/Đ -> d/D, NFD without non-spacing marks, lower case, runs of white space -> one space.
std::string _fold(std::string_view text);
// _fold of text appended to out, in time linear in the text's length; throws Cancelled when
// the feedback is cancelled (looked at every megabyte).
void _fold_append(std::string& out, std::string_view text, const Feedback* feedback = nullptr);
// The scan of an already folded and joined search text; Cancelled as above.
ProvinceScan _scan_folded(std::string_view search, const Feedback* feedback = nullptr);
}  // namespace detail

}  // namespace dovivi
