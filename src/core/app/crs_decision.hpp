#pragma once
// The coordinate-system state of an open drawing, how a stored record is applied to it, and
// the decision made for a freshly loaded file. Qt-free: the window and the command-line tool
// share it; neither this module nor its callers' decision touches the settings file.

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/geo/vn2000.hpp"
#include "core/model/features.hpp"

namespace dovivi {

struct ModeEntry {
    std::string_view label;
    std::string_view code;
};

// Label shown in the lists and stored in every record, and the converter's code, in list order.
inline constexpr std::array<ModeEntry, 3> MODES = {{
    {"VN-2000 múi 3°", "vn2000_3"},
    {"VN-2000 múi 6°", "vn2000_6"},
    {"WGS84 (độ)", "wgs84"},
}};

// The code of a mode label, or no value for anything that is not one of the three labels.
std::optional<std::string_view> mode_code(std::string_view label);
// The label of a mode code, or no value.
std::optional<std::string_view> mode_label(std::string_view code);

// A stored coordinate-system record: a JSON object with "mode", "province", "meridian",
// "swap_xy", "dx", "dy", "checked" (any of them possibly missing or of the wrong type).
using CrsRecord = nlohmann::ordered_json;

// The window's coordinate-system state.
struct CrsState {
    std::string mode = "VN-2000 múi 3°";  // a label of MODES
    std::string province;                 // as listed, or empty
    std::string meridian = "105°00'";     // the meridian field's text as shown
    bool swap_xy = false;
    double dx = 0.0;  // shift, drawing units
    double dy = 0.0;
    bool checked = false;  // the background alignment check has run for this choice

    // The mode's code ("vn2000_3" when the label is unknown, as the list then shows the first).
    std::string_view code() const;
    // A fresh converter; the meridian text is not read in "wgs84" (meridian 0).
    // Throws ValueError from parse_degrees when the meridian text holds no number.
    Converter converter() const;
    // The record as remembered in settings: dx, dy rounded to 3 decimals.
    CrsRecord to_record() const;
    // The line printed pages name it by: "{mode}, {province}, KTT {meridian}", the province
    // only when one is chosen, no meridian for "WGS84 (độ)", which has none.
    std::string line() const;

    friend bool operator==(const CrsState&, const CrsState&) = default;
};

// Applies a record to the state the way the window does (its _set_crs): a record with an
// unknown mode changes nothing; a province not listed for the mode is dropped; a listed
// province's meridian wins over the stored one; unreadable "dx"/"dy" give a shift of (0, 0).
void _set_crs(CrsState& state, const CrsRecord& record);

struct CrsLine {
    std::string text;
    std::string kind;  // "info", "ok", "warn", "err"
};

struct CrsDecisionInput {
    std::optional<CrsRecord> file_record = {};  // the loaded .ztd project's record, if any
    std::span<const Feature> features = {};     // after cleaning
    std::optional<CrsRecord> remembered = {};   // remembered_crs(path).for_file
    std::optional<CrsRecord> last = {};         // remembered_crs(path).last ("last_crs")
    CrsState current = {};                      // the state before the load
};

struct CrsDecision {
    std::optional<CrsRecord> record;  // what was applied with _set_crs, or no value when nothing was
    CrsState state;                   // the state after the decision (== current when nothing applied)
    CrsLine guess;                    // the guess line; empty text when the decision leaves it alone
    std::vector<CrsLine> log;         // window log lines, in order
    bool settled = true;              // false: the window opens the province dialog
    bool remember = false;            // true: store state for this file (remember_crs)
};

// The coordinate-system decision for a freshly loaded file, steps in order: this file's remembered
// choice, the project's record (repaired from the texts' province when saved without one),
// empty drawing, recognition from the extent, province from the texts, the last province used,
// and otherwise the unsure fallback.
CrsDecision _apply_crs(const CrsDecisionInput& in);

// All texts of the "text" features, for guess_province.
std::vector<std::string> feature_texts(std::span<const Feature> features);

}  // namespace dovivi
