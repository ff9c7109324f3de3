#include "core/app/crs_decision.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/geo/crs_guess.hpp"
#include "core/imagery/basemap.hpp"
#include "core/model/error.hpp"
#include "core/model/text.hpp"

namespace dovivi {

namespace {

constexpr std::string_view MODE_3 = "VN-2000 múi 3°";
constexpr std::string_view MODE_WGS84 = "WGS84 (độ)";

// The text of a record value as the panel would show it; empty for null and absent values.
std::string text_of(const CrsRecord& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// Truthiness of a stored flag: false when absent, null, false, 0 or empty.
bool flag_of(const CrsRecord& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    if (it->is_string() || it->is_array() || it->is_object()) return !it->empty();
    return false;
}

// A shift component: absent or empty counts as 0; no value when it cannot be read as a number.
std::optional<double> shift_of(const CrsRecord& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return 0.0;
    double v;
    if (it->is_number()) {
        v = it->get<double>();
    } else if (it->is_boolean()) {
        v = it->get<bool>() ? 1.0 : 0.0;
    } else if (it->is_string()) {
        const std::string s = it->get<std::string>();
        const std::string t(trim_ascii(s));
        if (t.empty()) return 0.0;
        try {
            std::size_t used = 0;
            v = std::stod(t, &used);
            if (used != t.size()) return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    // A shift of NaN or infinity would put every converted point at NaN; treat it as unreadable.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<std::string> valid_mode(const std::optional<CrsRecord>& record) {
    if (!record || !record->is_object()) return std::nullopt;
    auto it = record->find("mode");
    if (it == record->end() || !it->is_string()) return std::nullopt;
    std::string m = it->get<std::string>();
    if (!mode_code(m)) return std::nullopt;
    return m;
}

}  // namespace

std::optional<std::string_view> mode_code(std::string_view label) {
    for (const auto& m : MODES)
        if (m.label == label) return m.code;
    return std::nullopt;
}

std::optional<std::string_view> mode_label(std::string_view code) {
    for (const auto& m : MODES)
        if (m.code == code) return m.label;
    return std::nullopt;
}

std::string_view CrsState::code() const {
    return mode_code(mode).value_or(MODES[0].code);
}

std::string CrsState::line(bool local) const {
    if (local) return "cục bộ, không có kinh tuyến trục";
    std::string s = mode;
    if (!province.empty()) s += ", " + province;
    if (code() != "wgs84") s += ", KTT " + meridian;
    return s;
}

Converter CrsState::converter() const {
    const std::string_view c = code();
    if (c == "wgs84") return Converter(c, 0.0, swap_xy, dx, dy);
    return Converter(c, parse_degrees(meridian), swap_xy, dx, dy);
}

CrsRecord CrsState::to_record() const {
    auto round3 = [](double v) {
        const double r = std::round(v * 1000.0) / 1000.0;
        return std::isfinite(r) ? r : 0.0;
    };
    CrsRecord r = CrsRecord::object();
    r["mode"] = mode;
    r["province"] = province;
    r["meridian"] = meridian;
    r["swap_xy"] = swap_xy;
    r["dx"] = round3(dx);
    r["dy"] = round3(dy);
    r["checked"] = checked;
    return r;
}

void _set_crs(CrsState& state, const CrsRecord& record) {
    const auto mode = valid_mode(record);
    if (!mode) return;
    state.mode = *mode;
    state.province.clear();

    std::string province = text_of(record, "province");
    const bool listed =
        *mode == MODE_3 ? province_meridian(province).has_value() : zone6_meridian(province).has_value();
    if (!listed) province.clear();
    state.province = province;

    // A listed province's meridian wins over whatever meridian the record stored.
    std::string meridian;
    if (!province.empty()) {
        if (auto m = province_meridian(province))
            meridian = *m;
        else if (auto z = zone6_meridian(province))
            meridian = *z;
    }
    if (meridian.empty()) meridian = text_of(record, "meridian");
    if (!meridian.empty()) state.meridian = meridian;

    state.swap_xy = flag_of(record, "swap_xy");
    const auto dx = shift_of(record, "dx");
    const auto dy = shift_of(record, "dy");
    if (dx && dy) {
        state.dx = *dx;
        state.dy = *dy;
    } else {
        state.dx = 0.0;
        state.dy = 0.0;
    }
    state.checked = flag_of(record, "checked");
}

std::vector<std::string> feature_texts(std::span<const Feature> features) {
    std::vector<std::string> out;
    for (const Feature& f : features)
        if (f.kind == Kind::text) out.push_back(f.text);
    return out;
}

namespace {

// A drawing whose centre converts this close outside a province's box still counts as inside:
// the boxes agree with other boundary sets only to a few hundredths of a degree, while the
// wrong meridian moves a drawing by a quarter of a degree or more.
constexpr double BOX_MARGIN_DEG = 0.02;

// The boxes test one point, the drawing's centre: the robust extent of an even sample of this
// many features places it within metres, without a second walk over every feature of a large
// drawing (their vertices lie scattered in memory).
constexpr std::size_t PLACE_SAMPLE = 8192;

// Every place_stride-th feature is in the sample of a drawing of count features.
std::size_t place_stride(std::size_t count) {
    return (count + PLACE_SAMPLE - 1) / PLACE_SAMPLE;
}

// robust_extent's box (1st to 99th percentile per axis) of the sample's first vertices (not
// empty); the vectors are reordered.
Box sampled_place(std::vector<double>& xs, std::vector<double>& ys) {
    const std::size_t n = xs.size();
    const std::size_t lo = std::min(static_cast<std::size_t>(std::floor(double(n) * 0.01)), n - 1);
    const std::size_t hi = std::min(static_cast<std::size_t>(std::max(std::floor(double(n) * 0.99) - 1, 0.0)), n - 1);
    const auto at = [](std::vector<double>& v, std::size_t k) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
        return v[k];
    };
    return Box{at(xs, lo), at(ys, lo), at(xs, hi), at(ys, hi)};
}

// robust_extent's box of first vertices, from at most about PLACE_SAMPLE features evenly
// spaced through the list; exactly robust_extent below that.
std::optional<Box> place_extent(std::span<const Feature> features) {
    if (features.size() <= PLACE_SAMPLE) return robust_extent(features);
    const std::size_t stride = place_stride(features.size());
    std::vector<double> xs, ys;
    for (std::size_t i = 0; i < features.size(); i += stride)
        if (!features[i].coords.empty()) {
            xs.push_back(features[i].coords.front().x);
            ys.push_back(features[i].coords.front().y);
        }
    if (xs.empty()) return robust_extent(features);
    return sampled_place(xs, ys);
}

// The box the drawing's place is judged by: gathered by the load, else from the features.
std::optional<Box> place_of(const CrsDecisionInput& in) {
    if (in.gathered && in.gathered->place) return in.gathered->place;
    return place_extent(in.features);
}

// Imagery settles only when the best candidate's peak beats the next one's by this much.
constexpr double IMAGERY_CLEAR_RATIO = 1.4;
// A shift beyond the earth's circumference (metres) or a full turn (degrees) is not a shift.
constexpr double MAX_SHIFT_M = 40'075'017.0;
constexpr double MAX_SHIFT_DEG = 360.0;

// Why a stored record cannot be used although its mode is known, or no value.
std::optional<std::string> record_problem(const CrsRecord& record, std::string_view mode) {
    const std::string code(*mode_code(mode));
    const std::string province = text_of(record, "province");
    if (!province.empty()) {
        if (code == "vn2000_3" && !province_meridian(province))
            return "Không có tỉnh \"" + province + "\" trong danh sách.";
        if (code == "vn2000_6" && !zone6_meridian(province))
            return "Không có múi \"" + province + "\" trong danh sách.";
    }
    // A listed province's meridian wins over the stored one, so only a bare meridian matters.
    const std::string meridian = text_of(record, "meridian");
    if (code != "wgs84" && province.empty() && !meridian.empty()) {
        double deg = 0.0;
        try {
            deg = parse_degrees(meridian);
        } catch (const Error& e) {
            return std::string(e.what()) + ".";
        }
        if (auto p = meridian_problem(deg, meridian)) return p;
    }
    const double limit = code == "wgs84" ? MAX_SHIFT_DEG : MAX_SHIFT_M;
    const auto dx = shift_of(record, "dx");
    const auto dy = shift_of(record, "dy");
    if (dx && dy && (std::abs(*dx) > limit || std::abs(*dy) > limit))
        return "Độ dời vị trí vượt quá kích thước Trái Đất.";
    return std::nullopt;
}

// The record's mode when the record can be used; a warning line when it names a mode but
// holds values that cannot be (the record then counts as absent).
std::optional<std::string> usable_mode(const std::optional<CrsRecord>& record, const char* what,
                                       std::vector<CrsLine>& log) {
    auto mode = valid_mode(record);
    if (!mode) return std::nullopt;
    if (auto problem = record_problem(*record, *mode)) {
        log.push_back({std::string("Bỏ qua ") + what + ": " + *problem, "warn"});
        return std::nullopt;
    }
    return mode;
}

std::string province_name(std::size_t i) {
    return std::string(PROVINCE_MERIDIANS[i].name);
}
std::string province_meridian_text(std::size_t i) {
    return std::string(PROVINCE_MERIDIANS[i].meridian);
}

// "a", "a và b", "a, b và c" (or with "hoặc").
std::string list_vi(const std::vector<std::string>& items, const char* last = " và ") {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? last : ", ";
        out += items[i];
    }
    return out;
}

// "tỉnh Gia Lai (từ 1/7/2025) gồm Gia Lai cũ (108°30') và Bình Định cũ (108°15')", "Nghệ An
// (104°45')", "Huế, tức Thừa Thiên Huế cũ (107°00')".
std::string describe(const ProvinceReading& r) {
    if (r.unit && UNITS_2025[*r.unit].member_count > 1) {
        const Unit2025& u = UNITS_2025[*r.unit];
        std::string official(u.official_name);
        if (!official.empty() && official[0] == 'T') official[0] = 't';  // "Tỉnh", "Thành phố" mid-sentence
        std::vector<std::string> members;
        for (auto id : u.members()) {
            const auto i = static_cast<std::size_t>(id);
            members.push_back(province_name(i) + " cũ (" + province_meridian_text(i) + ")");
        }
        return official + " (từ 1/7/2025) gồm " + list_vi(members);
    }
    const std::size_t m = r.members.front();
    if (r.name != PROVINCE_MERIDIANS[m].name)
        return std::string(r.name) + ", tức " + province_name(m) + " cũ (" + province_meridian_text(m) + ")";
    return province_name(m) + " (" + province_meridian_text(m) + ")";
}

// The drawing's centre converted with a province's meridian, when it is a position.
std::optional<Point> centre_with(std::size_t i, const Box& ext, bool swap) {
    const Converter conv("vn2000_3", parse_degrees(PROVINCE_MERIDIANS[i].meridian), swap);
    const Point c = conv((ext.xmin + ext.xmax) / 2.0, (ext.ymin + ext.ymax) / 2.0);
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) return std::nullopt;
    return c;
}

bool inside(const Box& box, Point lonlat) {
    return lonlat.x >= box.xmin - BOX_MARGIN_DEG && lonlat.x <= box.xmax + BOX_MARGIN_DEG &&
           lonlat.y >= box.ymin - BOX_MARGIN_DEG && lonlat.y <= box.ymax + BOX_MARGIN_DEG;
}

ProvinceCandidate candidate(std::size_t i, const std::optional<Box>& ext, bool swap) {
    ProvinceCandidate c;
    c.province = province_name(i);
    c.meridian = province_meridian_text(i);
    if (ext) c.centre = centre_with(i, *ext, swap);
    c.in_box = c.centre && inside(PROVINCE_BOXES[i], *c.centre);
    return c;
}

// Whether the drawing has enough lines for an alignment pass; stops counting there.
bool enough_align_lines(std::span<const Feature> features) {
    std::size_t n = 0;
    for (const Feature& f : features)
        if ((f.kind == Kind::line || f.kind == Kind::polygon) && f.coords.size() >= 2 && f.source != "HATCH_PATTERN" &&
            ++n >= std::size_t(MIN_LINES))
            return true;
    return false;
}

// What imagery said of each meridian among the remaining candidates (by meridian text), and
// why a pass could not be made; meridians absent were not tried.
struct ImageryRun {
    std::vector<std::pair<std::string, Alignment>> results;
    std::vector<std::string> errors;
};

struct Settled {
    ProvinceSettling s;
    std::optional<std::size_t> province;  // decided
};

std::string fixed1(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// The province the names found stand for, settled step by step when they stand for old
// provinces with different meridians. readings: the scan's, most hits first (not empty).
Settled settle(const std::vector<ProvinceReading>& readings, const ProvinceScan& scan, const CrsDecisionInput& in,
               bool swap, const ImageryRun* imagery) {
    Settled out;
    ProvinceSettling& s = out.s;
    const int top = readings.front().hits;
    std::vector<std::size_t> ids;
    for (const ProvinceReading& r : readings) {
        if (r.hits != top) break;
        if (!s.named.empty()) s.named += "; ";
        s.named += describe(r);
        for (std::size_t m : r.members)
            if (std::find(ids.begin(), ids.end(), m) == ids.end()) ids.push_back(m);
    }
    s.hits = top;
    for (std::size_t i : ids)
        if (PROVINCE_MERIDIANS[i].meridian != PROVINCE_MERIDIANS[ids.front()].meridian) s.ambiguous = true;
    if (!s.ambiguous) {
        // The name fixes the meridian; ties between such names go to the earlier row.
        out.province = readings.front().members.front();
        s.step = SettleStep::name;
        s.remaining = {province_name(*out.province)};
        return out;
    }

    // 1. The drawing's place: converted with each candidate's meridian, which boxes hold it.
    const auto ext = place_of(in);
    for (std::size_t i : ids) s.candidates.push_back(candidate(i, ext, swap));
    std::vector<std::size_t> left;
    for (std::size_t k = 0; k < ids.size(); ++k)
        if (s.candidates[k].in_box) left.push_back(k);
    const bool placed = !left.empty();
    if (!placed) {
        // Outside every candidate's box: the place says nothing, the other steps may.
        for (std::size_t k = 0; k < ids.size(); ++k) left.push_back(k);
    }
    auto remaining = [&] {
        s.remaining.clear();
        for (std::size_t k : left) s.remaining.push_back(s.candidates[k].province);
    };
    auto decide = [&](std::size_t k, SettleStep step, std::string reason) {
        out.province = ids[k];
        s.step = step;
        s.reason = std::move(reason);
        left = {k};
        remaining();
    };
    // Candidates sharing one meridian are as good as one: the meridian is what matters.
    auto one_meridian = [&](const std::vector<std::size_t>& ks) {
        for (std::size_t k : ks)
            if (s.candidates[k].meridian != s.candidates[ks.front()].meridian) return false;
        return true;
    };
    if (placed && one_meridian(left)) {
        std::vector<std::string> in;
        for (std::size_t k : left) in.push_back(s.candidates[k].province + " cũ");
        const std::size_t k = left.front();
        decide(k, SettleStep::boxes,
               left.size() == 1 ? "Theo tọa độ, tâm bản vẽ chỉ nằm trong khung tỉnh " + in.front() + "."
                                : "Theo tọa độ, bản vẽ thuộc " + list_vi(in) + ", cùng kinh tuyến trục " +
                                      s.candidates[k].meridian + ".");
        return out;
    }

    // 2. Other texts naming one of them on its own: an old unit marked "cũ" first, then an
    // old title or legend; a legend's "giáp tỉnh …" names a neighbour and does not count.
    const auto& names = province_names();
    std::vector<int> marked(ids.size(), 0);
    for (std::size_t k = 0; k < ids.size(); ++k) {
        marked[k] = scan.marked_old[ids[k]];
        int plain = 0;
        for (std::size_t e = 0; e < names.size() && e < scan.hits.size(); ++e)
            if (names[e].members.size() == 1 && names[e].members.front() == ids[k])
                plain += scan.hits[e] - (e < scan.bordering.size() ? scan.bordering[e] : 0);
        s.candidates[k].mentions = marked[k] + plain;
    }
    auto most_named = [&](auto count) -> std::optional<std::size_t> {
        int most = 0;
        for (std::size_t k : left) most = std::max(most, count(k));
        std::vector<std::size_t> best;
        for (std::size_t k : left)
            if (count(k) == most) best.push_back(k);
        if (most > 0 && one_meridian(best)) return best.front();
        return std::nullopt;
    };
    const bool any_marked = std::any_of(left.begin(), left.end(), [&](std::size_t k) { return marked[k] > 0; });
    const auto named_k = any_marked ? most_named([&](std::size_t k) { return marked[k]; })
                                    : most_named([&](std::size_t k) { return s.candidates[k].mentions; });
    if (named_k) {
        const std::size_t k = *named_k;
        decide(k, SettleStep::mentions,
               any_marked
                   ? "Chữ trong bản vẽ ghi " + s.candidates[k].province + " cũ (" + std::to_string(marked[k]) + " lần)."
                   : "Chữ trong bản vẽ còn ghi riêng " + s.candidates[k].province + " (" +
                         std::to_string(s.candidates[k].mentions) + " lần).");
        return out;
    }
    remaining();

    std::vector<std::string> left_names;
    for (std::size_t k : left) left_names.push_back(s.candidates[k].province + " cũ");
    std::string why = "Chưa đủ căn cứ để chọn giữa " + list_vi(left_names) + ".";
    if (!placed) why += " Tâm bản vẽ không nằm trong khung tỉnh cũ nào trong số này.";

    // 3. Satellite imagery, when the caller ran it.
    if (placed && imagery) {
        bool complete = true;
        for (std::size_t k : left) {
            auto& c = s.candidates[k];
            for (const auto& [meridian, result] : imagery->results)
                if (meridian == c.meridian) c.imagery = result;
            if (!c.imagery) complete = false;
        }
        if (!complete) {
            why +=
                " " + (imagery->errors.empty() ? std::string("Không có ảnh vệ tinh để so.") : imagery->errors.front());
        } else {
            // Candidates of one meridian share one pass: the rival is the best other meridian.
            std::size_t best = left.front();
            for (std::size_t k : left)
                if (s.candidates[k].imagery->score > s.candidates[best].imagery->score) best = k;
            double second = 0.0;
            for (std::size_t k : left)
                if (s.candidates[k].meridian != s.candidates[best].meridian)
                    second = std::max(second, s.candidates[k].imagery->score);
            const Alignment& b = *s.candidates[best].imagery;
            const double ratio = second > 0 ? b.score / second : 99.0;
            if (b.ok && ratio >= IMAGERY_CLEAR_RATIO) {
                decide(best, SettleStep::imagery,
                       "Ảnh vệ tinh khớp với " + s.candidates[best].province + " cũ (điểm " + fixed1(b.score) +
                           ", gấp " + fixed1(ratio) + " lần kinh tuyến trục kế tiếp).");
                return out;
            }
            why += " Ảnh vệ tinh không phân biệt rõ (điểm cao nhất " + fixed1(b.score) + ").";
        }
    } else if (placed && enough_align_lines(in.features)) {
        s.imagery_pending = true;
    }

    // 4. The user.
    s.step = SettleStep::ask;
    s.reason = why;
    return out;
}

// How deep inside its box a point lies, as a fraction of the box's size (negative outside).
double depth(const Box& b, Point p) {
    const double w = b.xmax - b.xmin, h = b.ymax - b.ymin;
    return std::min({(p.x - b.xmin) / w, (b.xmax - p.x) / w, (p.y - b.ymin) / h, (b.ymax - p.y) / h});
}

// The old provinces whose box holds the drawing's centre converted with their own meridian,
// deepest inside first: with another province's meridian a drawing moves by the difference,
// and often lands just inside a neighbour's box, near its edge.
std::vector<ProvinceCandidate> placed_provinces(const CrsDecisionInput& in, bool swap) {
    std::vector<std::pair<double, ProvinceCandidate>> found;
    const auto ext = place_of(in);
    if (!ext) return {};
    for (std::size_t i = 0; i < PROVINCE_MERIDIANS.size(); ++i) {
        ProvinceCandidate c = candidate(i, ext, swap);
        if (c.in_box) found.emplace_back(depth(PROVINCE_BOXES[i], *c.centre), std::move(c));
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<ProvinceCandidate> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

// Preselection and note of the dialog for a drawing whose texts name no province.
void preselect_by_place(CrsDecision& d, const CrsDecisionInput& in, bool swap, const std::string& provisional) {
    ProvinceSettling& s = d.settling;
    s.candidates = placed_provinces(in, swap);
    for (const auto& c : s.candidates) s.remaining.push_back(c.province);
    s.step = SettleStep::ask;
    d.dialog.offered = s.remaining;
    if (s.remaining.empty()) {
        s.reason = "Không thấy tên tỉnh trong bản vẽ, và theo tọa độ tâm bản vẽ không nằm trong khung tỉnh nào.";
        d.dialog.preselect = provisional;
        return;
    }
    s.reason =
        "Không thấy tên tỉnh trong bản vẽ; theo tọa độ, tâm bản vẽ nằm trong khung tỉnh " + list_vi(s.remaining) + ".";
    const bool keep = std::find(s.remaining.begin(), s.remaining.end(), provisional) != s.remaining.end();
    d.dialog.preselect = keep ? provisional : s.remaining.front();
    d.dialog.note =
        "Bản vẽ không ghi tên tỉnh. Theo tọa độ, bản vẽ có thể thuộc: " + list_vi(s.remaining, " hoặc ") + ".";
}

// The dialog and the provisional province for a name that left several old provinces.
void ask_between(CrsDecision& d) {
    const ProvinceSettling& s = d.settling;
    d.dialog.offered = s.remaining;
    d.dialog.preselect = s.remaining.empty() ? std::string() : s.remaining.front();
    d.dialog.note = "Bản vẽ ghi " + s.named + ". Mỗi tỉnh cũ có kinh tuyến trục riêng – hãy chọn tỉnh cũ chứa bản vẽ.";
}

CrsDecision decide(const CrsDecisionInput& in, const ProvinceScan* known_scan, const ImageryRun* imagery) {
    CrsDecision d;
    d.state = in.current;
    auto apply = [&](const CrsRecord& record) {
        d.record = record;
        _set_crs(d.state, record);
    };
    auto province_or_mode = [](const std::string& province, const std::string& mode) {
        return province.empty() ? mode : province;
    };

    // 1. The choice remembered for this file.
    if (usable_mode(in.remembered, "hệ tọa độ đã nhớ cho file này", d.log)) {
        apply(*in.remembered);
        d.guess = {"✔ Dùng lại hệ tọa độ đã chọn cho file này: " + province_or_mode(d.state.province, d.state.mode) +
                       " · " + d.state.meridian,
                   "ok"};
        return d;
    }

    std::optional<Box> ext;
    if (in.gathered) {
        ext = in.gathered->extent;
        d.scan = known_scan ? *known_scan : in.gathered->provinces;
    } else if (known_scan) {
        d.scan = *known_scan;
        ext = extent(in.features);
    } else {
        d.scan = scan_provinces(in.features, &ext);
    }
    const std::vector<ProvinceReading> readings = province_readings(*d.scan);

    // 2. The project's own record.
    if (auto mode = usable_mode(in.file_record, "hệ tọa độ lưu trong file .ztd", d.log)) {
        const CrsRecord& rec = *in.file_record;
        const std::string rec_province = text_of(rec, "province");
        const std::string rec_meridian = text_of(rec, "meridian");
        if (*mode == MODE_3 && rec_province.empty() && !readings.empty()) {
            Settled st = settle(readings, *d.scan, in, flag_of(rec, "swap_xy"), imagery);
            d.settling = std::move(st.s);
            if (st.province) {
                const std::string province = province_name(*st.province);
                if (province_meridian_text(*st.province) != rec_meridian) {
                    CrsRecord fixed = rec;
                    fixed["province"] = province;
                    apply(fixed);
                    d.guess = {"⚠ File lưu khi chưa chọn tỉnh (kinh tuyến " + rec_meridian + "). Bản vẽ ghi " +
                                   province + " → đã đổi sang " + d.state.meridian + ". Sai thì chọn lại.",
                               "warn"};
                    d.log.push_back({"Đã sửa kinh tuyến trục theo tỉnh ghi trong bản vẽ: " + province + " (" +
                                         d.state.meridian + ").",
                                     "warn"});
                    if (d.settling.ambiguous)
                        d.log.push_back({"Bản vẽ ghi " + d.settling.named + ". " + d.settling.reason, "info"});
                    d.remember = true;
                    return d;
                }
                d.dialog.preselect = province;
            } else {
                ask_between(d);
            }
        }
        apply(rec);
        d.guess = {"✔ Đã khôi phục: " + province_or_mode(rec_province, *mode) + " · " + d.state.meridian, "ok"};
        d.settled = !rec_province.empty() || *mode == MODE_WGS84;
        return d;
    }

    // 3. Nothing to place.
    if (!ext) return d;

    // 4. Recognition from the extent.
    const CrsGuess g = guess_crs(ext->xmin, ext->ymin, ext->xmax, ext->ymax);
    if (!g.mode) {
        d.local = true;
        d.guess = {g.note, "warn"};
        return d;
    }
    if (*g.mode == "wgs84") {
        apply(CrsRecord{{"mode", MODE_WGS84}, {"swap_xy", g.swap}});
        d.guess = {g.note, "ok"};
        return d;
    }

    // 5. The province named in the drawing's texts.
    const std::string fallback = in.current.mode == MODE_WGS84 ? std::string(MODE_3) : in.current.mode;
    if (!readings.empty()) {
        Settled st = settle(readings, *d.scan, in, g.swap, imagery);
        d.settling = std::move(st.s);
        const ProvinceSettling& s = d.settling;
        if (st.province) {
            const std::string province = province_name(*st.province);
            apply(CrsRecord{{"mode", MODE_3}, {"province", province}, {"swap_xy", g.swap}});
            if (!s.ambiguous) {
                d.guess = {"✔ Tự nhận tỉnh từ chữ trong bản vẽ: " + province + " (kinh tuyến trục " + d.state.meridian +
                               "). Sai thì chọn lại.",
                           "ok"};
                const std::string said = std::string(readings.front().name) == province
                                             ? "chữ \"tỉnh " + province + "\""
                                             : "tên \"" + std::string(readings.front().name) + "\"";
                d.log.push_back({"Tự nhận tỉnh " + province + " (thấy " + std::to_string(s.hits) + " lần " + said +
                                     " trong bản vẽ).",
                                 "ok"});
                d.settling.reason = "Bản vẽ ghi " + s.named + ".";
            } else {
                d.guess = {"✔ Tự nhận tỉnh " + province + " (kinh tuyến trục " + d.state.meridian + "). Bản vẽ ghi " +
                               s.named + ". " + s.reason + " Sai thì chọn lại.",
                           "ok"};
                d.log.push_back({"Tự nhận tỉnh " + province + " (kinh tuyến trục " + d.state.meridian +
                                     "): bản vẽ ghi " + s.named + ". " + s.reason,
                                 "ok"});
            }
            d.remember = true;
            return d;
        }
        // Several old provinces remain: the first stands in until the user chooses.
        const std::string first = s.remaining.front();
        apply(CrsRecord{{"mode", MODE_3}, {"province", first}, {"swap_xy", g.swap}});
        d.guess = {"⚠ Bản vẽ ghi " + s.named + " – chưa rõ thuộc tỉnh cũ nào, tạm dùng " + first + " (" +
                       d.state.meridian + "). Chọn tỉnh ở trên.",
                   "warn"};
        d.log.push_back(
            {"Chưa rõ tỉnh: " + s.reason + " Hãy chọn tỉnh, nếu không bản đồ có thể lệch vài chục km.", "warn"});
        ask_between(d);
        d.settled = false;
        return d;
    }

    // 6. The province used last time, as a provisional choice.
    if (auto mode = usable_mode(in.last, "tỉnh dùng lần trước", d.log)) {
        const std::string last_province = text_of(*in.last, "province");
        if (mode_code(*mode)->starts_with("vn2000") && !last_province.empty()) {
            CrsRecord rec = *in.last;
            rec["swap_xy"] = g.swap;
            rec["dx"] = 0;
            rec["dy"] = 0;
            apply(rec);
            d.guess = {"Không thấy tên tỉnh trong bản vẽ – tạm dùng tỉnh lần trước: " + last_province + " (" +
                           d.state.meridian + "). Sai thì chọn lại.",
                       "warn"};
            d.log.push_back({"Tạm dùng tỉnh lần trước: " + last_province + ". Kiểm tra lại nếu bản đồ lệch.", "warn"});
            d.settled = false;
            preselect_by_place(d, in, g.swap, d.state.province);
            return d;
        }
    }

    // 7. Unknown province: keep the mode and meridian, and ask.
    apply(CrsRecord{{"mode", fallback}, {"province", ""}, {"meridian", in.current.meridian}, {"swap_xy", g.swap}});
    d.guess = {g.note + " → Chọn tỉnh ở trên.", "warn"};
    d.log.push_back({"Chưa biết tỉnh – hãy chọn tỉnh, nếu không bản đồ sẽ lệch vị trí.", "warn"});
    d.settled = false;
    preselect_by_place(d, in, g.swap, "");
    return d;
}

}  // namespace

void DrawingScanner::text(std::size_t index, std::string_view text) {
    // Joined as scan_provinces joins them: empty texts are left out, one space between the others.
    if (text.empty()) return;
    if (m_folded.empty()) {
        // Texts are short: this is room for a few thousand before the first growth.
        m_search.reserve(64 * 1024);
        m_folded.reserve(4096);
    }
    if (!m_search.empty()) m_search += ' ';
    m_folded.push_back({static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(m_search.size())});
    detail::_fold_append(m_search, text, m_feedback);
}

std::size_t DrawingScanner::sample_stride(std::size_t count) {
    // A small drawing's place is taken from all its features, by the decision itself.
    if (count <= PLACE_SAMPLE) return 0;
    const std::size_t stride = place_stride(count);
    m_xs.reserve(count / stride + 1);
    m_ys.reserve(count / stride + 1);
    return stride;
}

void DrawingScanner::sample(Point first) {
    m_xs.push_back(first.x);
    m_ys.push_back(first.y);
}

void DrawingScanner::done(const std::vector<bool>& keep) {
    // Some texts may be duplicates: join the others again, in place, a run of kept texts (which
    // lie joined already) at a time. Folding depends on the text alone, and what is written
    // never overtakes what is read.
    const std::size_t n = m_folded.size();
    std::size_t w = 0;
    for (std::size_t i = 0; i < n;) {
        if (!keep[m_folded[i].index]) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < n && keep[m_folded[j].index]) ++j;
        const std::size_t from = m_folded[i].from;
        const std::size_t to = j < n ? m_folded[j].from - 1 : m_search.size();
        if (w == 0 && from == 0 && j == n) return;  // all kept
        if (w > 0) m_search[w++] = ' ';
        std::memmove(m_search.data() + w, m_search.data() + from, to - from);
        w += to - from;
        i = j;
    }
    m_search.resize(w);
}

DrawingScan DrawingScanner::finish(std::optional<Box> extent) && {
    DrawingScan s{extent, detail::_scan_folded(m_search, m_feedback), std::nullopt};
    if (!m_xs.empty()) s.place = sampled_place(m_xs, m_ys);
    return s;
}

DrawingScan scan_drawing(std::span<const Feature> features) {
    DrawingScan s;
    s.provinces = scan_provinces(features, &s.extent);
    return s;
}

bool decision_reads_features(const CrsDecisionInput& in) {
    std::vector<CrsLine> ignored;  // the decision itself logs why a record cannot be used
    return !usable_mode(in.remembered, "", ignored);
}

CrsDecision _apply_crs(const CrsDecisionInput& in) {
    return decide(in, nullptr, nullptr);
}

CrsDecision settle_by_imagery(const CrsDecisionInput& in, const CrsDecision& d, Basemap& basemap,
                              const ProgressFn& progress, Feedback* feedback) {
    if (!d.settling.imagery_pending || !d.scan) return d;
    ImageryRun run;
    const auto ext = robust_extent(in.features);
    const detail::AlignLines lines = detail::_collect_lines(in.features);
    const bool swap = d.state.swap_xy;
    std::vector<std::string> tried;
    for (const ProvinceCandidate& c : d.settling.candidates) {
        const auto& left = d.settling.remaining;
        if (std::find(left.begin(), left.end(), c.province) == left.end()) continue;
        if (std::find(tried.begin(), tried.end(), c.meridian) != tried.end()) continue;
        tried.push_back(c.meridian);
        const std::string text = "Đang so ảnh vệ tinh với " + c.province + " cũ (" + c.meridian + ")…";
        if (progress) progress(text);
        report(feedback, double(tried.size() - 1) / double(d.settling.remaining.size()), text);
        check_cancel(feedback);
        try {
            if (!ext) throw Error("Bản vẽ quá ít nét để so với ảnh vệ tinh.");
            const Converter conv("vn2000_3", parse_degrees(c.meridian), swap);
            const Alignment a = detail::_coarse(lines, *ext, conv, basemap);
            // A raster of dark cells scores nothing, but it is no answer either.
            if (basemap.last_stats().loaded == 0) throw Error("Không tải được ảnh vệ tinh (kiểm tra Internet).");
            run.results.emplace_back(c.meridian, a);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            // Imagery is a help, never a condition: without it the user is asked.
            run.errors.emplace_back(e.what());
            break;  // the next meridian's tiles come from the same server
        }
    }
    report(feedback, 1.0);
    return decide(in, &*d.scan, &run);
}

}  // namespace dovivi
