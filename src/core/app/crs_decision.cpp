#include "core/app/crs_decision.hpp"

#include <cmath>
#include <string>

#include "core/geo/crs_guess.hpp"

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
        std::size_t b = s.find_first_not_of(" \t\r\n");
        if (b == std::string::npos) return 0.0;
        std::size_t e = s.find_last_not_of(" \t\r\n");
        const std::string t = s.substr(b, e - b + 1);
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

std::string CrsState::line() const {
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

CrsDecision _apply_crs(const CrsDecisionInput& in) {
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
    if (auto mode = valid_mode(in.remembered)) {
        apply(*in.remembered);
        d.guess = {"✔ Dùng lại hệ tọa độ đã chọn cho file này: " + province_or_mode(d.state.province, d.state.mode) +
                       " · " + d.state.meridian,
                   "ok"};
        return d;
    }

    const std::vector<std::string> texts = feature_texts(in.features);

    // 2. The project's own record.
    if (auto mode = valid_mode(in.file_record)) {
        const CrsRecord& rec = *in.file_record;
        const std::string rec_province = text_of(rec, "province");
        const std::string rec_meridian = text_of(rec, "meridian");
        if (*mode == MODE_3 && rec_province.empty()) {
            const ProvinceGuess g = guess_province(texts);
            if (g.province) {
                const auto pm = province_meridian(*g.province);
                if (pm && *pm != rec_meridian) {
                    CrsRecord fixed = rec;
                    fixed["province"] = *g.province;
                    apply(fixed);
                    d.guess = {"⚠ File lưu khi chưa chọn tỉnh (kinh tuyến " + rec_meridian + "). Bản vẽ ghi " +
                                   *g.province + " → đã đổi sang " + d.state.meridian + ". Sai thì chọn lại.",
                               "warn"};
                    d.log.push_back({"Đã sửa kinh tuyến trục theo tỉnh ghi trong bản vẽ: " + *g.province + " (" +
                                         d.state.meridian + ").",
                                     "warn"});
                    d.remember = true;
                    return d;
                }
            }
        }
        apply(rec);
        d.guess = {"✔ Đã khôi phục: " + province_or_mode(rec_province, *mode) + " · " + d.state.meridian, "ok"};
        d.settled = !rec_province.empty() || *mode == MODE_WGS84;
        return d;
    }

    // 3. Nothing to place.
    const auto ext = extent(in.features);
    if (!ext) return d;

    // 4. Recognition from the extent.
    const CrsGuess g = guess_crs(ext->xmin, ext->ymin, ext->xmax, ext->ymax);
    if (!g.mode) {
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
    const ProvinceGuess pg = guess_province(texts);
    if (pg.province) {
        apply(CrsRecord{{"mode", MODE_3}, {"province", *pg.province}, {"swap_xy", g.swap}});
        d.guess = {"✔ Tự nhận tỉnh từ chữ trong bản vẽ: " + *pg.province + " (kinh tuyến trục " + d.state.meridian +
                       "). Sai thì chọn lại.",
                   "ok"};
        d.log.push_back({"Tự nhận tỉnh " + *pg.province + " (thấy " + std::to_string(pg.hits) + " lần chữ \"tỉnh " +
                             *pg.province + "\" trong bản vẽ).",
                         "ok"});
        d.remember = true;
        return d;
    }

    // 6. The province used last time, as a provisional choice.
    if (auto mode = valid_mode(in.last)) {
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
            return d;
        }
    }

    // 7. Unknown province: keep the mode and meridian, and ask.
    apply(CrsRecord{{"mode", fallback}, {"province", ""}, {"meridian", in.current.meridian}, {"swap_xy", g.swap}});
    d.guess = {g.note + " → Chọn tỉnh ở trên.", "warn"};
    d.log.push_back({"Chưa biết tỉnh – hãy chọn tỉnh, nếu không bản đồ sẽ lệch vị trí.", "warn"});
    d.settled = false;
    return d;
}

}  // namespace dovivi
