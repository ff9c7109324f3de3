/*
 * Turns a typed latitude and longitude into a place to show in the drawing. parse_position reduces
 * the text to two checked numbers or throws ValueError, and search_position catches that, converts
 * the pair to drawing units, looks for a polygon there and fills a Placement. Every failure on the
 * way returns early with a message and no placement, so the order of the steps matters: later ones
 * rely on there being data and a finite point.
 */
#include "core/viewer/position.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "core/model/error.hpp"
#include "core/model/numfmt.hpp"
#include "core/model/utf8.hpp"

namespace dovivi::viewer {

namespace {

constexpr double VIEW_SIZE = 120.0;  // drawing units around a located point

// The text split at runs of commas, semicolons and white space, empty pieces dropped.
std::vector<std::string_view> pieces(std::string_view s) {
    std::vector<std::string_view> out;
    // at is the byte offset of c, taken before next_code_point moves i past it. A piece is pushed
    // only by the first separator after it, so the comma and space in "10.7, 106.6" yield no empty
    // piece between the two numbers. The views point into s, which must outlive them.
    std::size_t i = 0, start = 0;
    bool in = false;
    while (i < s.size()) {
        const std::size_t at = i;
        const char32_t c = next_code_point(s, i);
        const bool sep = c == ',' || c == ';' || is_space(c);
        if (!sep && !in) start = at;
        if (sep && in) out.push_back(s.substr(start, at - start));
        in = !sep;
    }
    if (in) out.push_back(s.substr(start));
    return out;
}

}  // namespace

Wgs84Position parse_position(std::string_view text) {
    std::string_view t = trim(text);
    while (!t.empty() && (t.front() == '(' || t.front() == ')')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == '(' || t.back() == ')')) t.remove_suffix(1);
    // A degree sign becomes a space, so "10.5°106.5°" still splits into two numbers.
    std::string s;
    for (std::size_t i = 0; i < t.size();) {
        const std::size_t at = i;
        const char32_t c = next_code_point(t, i);
        if (c == 0x00B0)
            s += ' ';
        else
            s.append(t.substr(at, i - at));
    }
    const auto p = pieces(s);
    std::optional<double> lat, lon;
    // A decimal comma cannot be read here: "10,5 106,6" gives four pieces and ends in the order
    // error.
    if (p.size() == 2) {
        lat = parse_double(p[0]);
        lon = parse_double(p[1]);
    }
    if (!lat || !lon) throw ValueError(std::string(POSITION_ORDER));
    // Written as a negated range test so that NaN, which parse_double can return for "nan", fails
    // it too.
    if (!(*lat >= -90.0 && *lat <= 90.0 && *lon >= -180.0 && *lon <= 180.0))
        throw ValueError(std::string(POSITION_RANGE));
    return {*lat, *lon};
}

PositionSearch search_position(const Scene& scene, const ShapeIndex* index, std::string_view text, const View& current,
                               const ConverterFactory& conv) {
    PositionSearch out;
    if (!scene.has_data()) {
        out.kind = MessageKind::warn;
        out.message = std::string(POSITION_NO_DRAWING);
        return out;
    }
    Wgs84Position pos;
    try {
        pos = parse_position(to_valid_utf8(text));
    } catch (const ValueError& e) {
        out.kind = MessageKind::err;
        out.message = e.what();
        out.refocus_entry = true;
        return out;
    }
    Point pt;
    try {
        // Thrown inside the try so that a missing converter is reported like a failed conversion.
        // Note that inverse takes longitude first.
        if (!conv) throw Error("Chưa có hệ tọa độ.");
        pt = conv().inverse(pos.lon, pos.lat);
        // A conversion may yield NaN or infinity without throwing, and this point is about to
        // become the view's centre.
        if (!std::isfinite(pt.x) || !std::isfinite(pt.y)) throw Error("kết quả không phải là số.");
    } catch (const std::exception& e) {
        out.kind = MessageKind::err;
        out.message = std::string("Không đổi được tọa độ theo hệ của bản vẽ: ") + e.what();
        return out;
    }

    Placement pl;
    pl.view = current;
    pl.selected = polygon_at(scene, index, pt);
    pl.marker = pt;
    pl.view.cx = pt.x;
    pl.view.cy = pt.y;
    double size = VIEW_SIZE;
    const std::string where = "Tọa độ Google Maps · " + fmt_fixed(pos.lat, 6) + ", " + fmt_fixed(pos.lon, 6);
    std::string finding;
    const Box e = *scene.extent();
    if (pl.selected) {
        const Box& b = scene.shapes().bb[*pl.selected];
        pl.view.cx = (b.xmin + b.xmax) / 2.0;
        pl.view.cy = (b.ymin + b.ymax) / 2.0;
        // A 200 by 100 polygon gives 300, which on a 900 by 600 canvas makes the scale below 600 /
        // 300 = 2 pixels per unit. A polygon 20 units wide would give 30, so the minimum of 120
        // applies.
        size = std::max(VIEW_SIZE, 1.5 * std::max(b.xmax - b.xmin, b.ymax - b.ymin));
        out.kind = MessageKind::ok;
        out.message = "Đã tìm thấy vùng khép kín tại tọa độ.";
        finding = where;
    } else if (!(pt.x >= e.xmin && pt.x <= e.xmax && pt.y >= e.ymin && pt.y <= e.ymax)) {
        out.kind = MessageKind::warn;
        out.message = "Tọa độ nằm ngoài phạm vi bản vẽ — kiểm tra lại tỉnh / Đảo X/Y ở thẻ Xuất KMZ.";
        finding = where + " (ngoài phạm vi bản vẽ)";
    } else {
        out.kind = MessageKind::warn;
        out.message = "Đã định vị, nhưng không thấy thửa/vùng hiển thị tại điểm này.";
        finding = where + " (không thấy vùng khép kín)";
    }
    pl.view.s = std::min(current.w, current.h) / size;
    pl.info = info_text(scene, pl.selected, pt, finding, conv);
    pl.show_info_tab = true;
    out.placement = std::move(pl);
    return out;
}

}  // namespace dovivi::viewer
