#pragma once
// The coordinate-system state of an open drawing, how a stored record is applied to it, and
// the decision made for a freshly loaded file. Qt-free: the window and the command-line tool
// share it; neither this module nor its callers' decision touches the settings file.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/geo/crs_guess.hpp"
#include "core/geo/vn2000.hpp"
#include "core/imagery/autoalign.hpp"
#include "core/model/cleaning.hpp"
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
    // Throws ValueError from parse_degrees when the meridian text cannot be read.
    Converter converter() const;
    // The record as remembered in settings: dx, dy rounded to 3 decimals.
    CrsRecord to_record() const;
    // The line printed pages name it by: "{mode}, {province}, KTT {meridian}", the province
    // only when one is chosen, no meridian for "WGS84 (độ)", which has none. local: the
    // drawing's coordinates are local (CrsDecision::local), and the line says that no
    // meridian applies, whatever the state holds.
    std::string line(bool local = false) const;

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

// What the decision reads of every feature: the extent, what the texts say of the province,
// and the box its place is judged by.
struct DrawingScan {
    std::optional<Box> extent;  // extent(features)
    ProvinceScan provinces;     // scan_provinces(features)
    // The robust box of a large drawing's even sample of first vertices, as the decision takes
    // it; no value: the decision takes it from the features.
    std::optional<Box> place;
};

// Gathers a DrawingScan while a load's cleaning visits the features anyway, so that a large
// drawing is not walked a second time for the decision.
class DrawingScanner final : public KeptFeatures {
  public:
    // With a feedback, folding the texts and scanning them throw Cancelled once it is
    // cancelled: a drawing of very long texts is stopped inside them, not after.
    explicit DrawingScanner(const Feedback* feedback = nullptr) : m_feedback(feedback) {}
    void text(std::size_t index, std::string_view text) override;
    std::size_t sample_stride(std::size_t count) override;
    void sample(Point first) override;
    void done(const std::vector<bool>& keep) override;
    // The scan of the kept features; extent: extent() of the same features.
    DrawingScan finish(std::optional<Box> extent) &&;

  private:
    // A drawing holds far fewer than 4 G features and far less than 4 GB of text.
    struct Folded {
        std::uint32_t index = 0;  // the text feature's, in the input
        std::uint32_t from = 0;   // its folded text in m_search, up to the next one's joining space
    };
    const Feedback* m_feedback;
    std::string m_search;          // the folded texts joined as scan_provinces joins them
    std::vector<Folded> m_folded;  // one per non-empty text
    std::vector<double> m_xs;      // the place sample's first vertices
    std::vector<double> m_ys;
};

// scan_provinces and extent over the features in one walk (no place: the decision takes it).
DrawingScan scan_drawing(std::span<const Feature> features);

struct CrsDecisionInput {
    std::optional<CrsRecord> file_record = {};  // the loaded .ztd project's record, if any
    std::span<const Feature> features = {};     // after cleaning
    std::optional<CrsRecord> remembered = {};   // remembered_crs(path).for_file
    std::optional<CrsRecord> last = {};         // remembered_crs(path).last ("last_crs")
    CrsState current = {};                      // the state before the load
    // What a DrawingScanner gathered of the features (or scan_drawing); no value: the decision
    // walks them itself.
    std::optional<DrawingScan> gathered = {};
};

// Whether _apply_crs reads the features at all (their scan): not when this file's remembered
// choice can be used.
bool decision_reads_features(const CrsDecisionInput& in);

// One old province a drawing may belong to, and what each settling step found for it.
struct ProvinceCandidate {
    std::string province;              // a key of PROVINCE_MERIDIANS
    std::string meridian;              // its meridian text
    std::optional<Point> centre;       // the robust extent's centre converted with that meridian (lon, lat)
    bool in_box = false;               // the centre lies in the province's mainland box
    int mentions = 0;                  // texts naming this old province alone, or as "… cũ"
    std::optional<Alignment> imagery;  // the coarse alignment pass with that meridian, when it ran
};

// The step that settled the province: the name alone (it fixes one meridian), then, for a
// name standing for old provinces with different meridians, the drawing's place against their
// boxes, other texts naming one of them, satellite imagery, or, failing all, the user.
enum class SettleStep { none, name, boxes, mentions, imagery, ask };

// How the province was settled, for the log, the tool's report and the province dialog.
struct ProvinceSettling {
    std::string named;       // what the texts name ("tỉnh Gia Lai (từ 1/7/2025) gồm …"), empty when nothing
    int hits = 0;            // how often
    bool ambiguous = false;  // the names found stand for old provinces with different meridians
    // Ambiguous: the old provinces the names may stand for, in the units' order. No name: the
    // old provinces whose box holds the drawing's centre converted with their own meridian.
    std::vector<ProvinceCandidate> candidates;
    std::vector<std::string> remaining;  // candidates still possible after the steps that ran
    SettleStep step = SettleStep::none;
    bool imagery_pending = false;  // settle_by_imagery may still decide
    std::string reason;            // one Vietnamese sentence: why this province, or why none
};

// What the province dialog shows when the decision is not settled.
struct ProvinceDialog {
    std::vector<std::string> offered;  // old provinces to put forward, in order; empty: none in particular
    std::string preselect;             // the province selected when it opens; empty: the current one
    std::string note;                  // shown under the heading; empty: none
};

struct CrsDecision {
    std::optional<CrsRecord> record;  // what was applied with _set_crs, or no value when nothing was
    CrsState state;                   // the state after the decision (== current when nothing applied)
    CrsLine guess;                    // the guess line; empty text when the decision leaves it alone
    std::vector<CrsLine> log;         // window log lines, in order
    bool settled = true;              // false: the window opens the province dialog
    bool remember = false;            // true: store state for this file (remember_crs)
    bool local = false;               // the coordinates are local: no meridian applies to them
    ProvinceSettling settling;
    ProvinceDialog dialog;
    std::optional<ProvinceScan> scan;  // the names in the texts, kept for settle_by_imagery
};

// The coordinate-system decision for a freshly loaded file, steps in order: this file's remembered
// choice, the project's record (repaired from the texts' province when saved without one),
// empty drawing, recognition from the extent, province from the texts, the last province used,
// and otherwise the unsure fallback. A remembered or project record naming an unlisted
// province, a meridian outside Vietnam's zones or a shift beyond the earth counts as absent,
// with a warning. A name standing for old provinces with different meridians is settled by
// the drawing's place and its other texts; imagery is left to settle_by_imagery. Fast: no
// files, no network.
CrsDecision _apply_crs(const CrsDecisionInput& in);

// The imagery step of settling: when d.settling.imagery_pending, the coarse alignment pass
// against basemap with each remaining candidate's meridian; the decision is then made again
// with those scores (one candidate clearly best and reliable settles it). Blocks on tile
// downloads; never throws for imagery that cannot be had (the decision stays unsettled).
// in must be the input that gave d. Cancelled (from the feedback) is the one error it throws.
CrsDecision settle_by_imagery(const CrsDecisionInput& in, const CrsDecision& d, Basemap& basemap,
                              const ProgressFn& progress = {}, Feedback* feedback = nullptr);

// All texts of the "text" features, for guess_province.
std::vector<std::string> feature_texts(std::span<const Feature> features);

}  // namespace dovivi
