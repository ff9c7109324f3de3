/*
 * Answers what lies at a drawing point and builds the texts and map links for it. identify runs
 * polygon_at to pick a shape and passes the result to info_text, which lists the shape's facts,
 * the texts polygon_labels finds inside it, and the coordinates. gmaps_view works out a zoom from
 * the view and leaves the link to gmaps_at. Converted points carry longitude in x and latitude in
 * y, while the texts and links put latitude first.
 */
#include "core/viewer/identify.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/app/links.hpp"
#include "core/model/error.hpp"
#include "core/model/numfmt.hpp"
#include "core/viewer/measure.hpp"

namespace dovivi::viewer {

namespace {

// Ground size in metres of one pixel at zoom 0 on the equator, 256-pixel Web Mercator tiles.
constexpr double MERCATOR_M_PER_PX = 156543.03;
constexpr double FALLBACK_LAT = 16.0;  // the middle of Vietnam
constexpr int MIN_ZOOM = 3;
constexpr int MAX_ZOOM = 21;

// One heading and value pair; the line feeds are part of the runs, a blank line closing each pair.
void row(std::vector<InfoRun>& out, std::string heading, std::string value, InfoStyle style = InfoStyle::v) {
    out.push_back({InfoStyle::h, std::move(heading) + "\n"});
    out.push_back({style, std::move(value) + "\n\n"});
}

// For callers that cannot go on without a converted point; info_text calls to_lonlat directly and
// just omits the line.
Point lonlat_or_throw(const ConverterFactory& conv, Point xy) {
    std::string err;
    auto ll = to_lonlat(conv, xy, &err);
    if (!ll) throw Error("Lỗi tọa độ: " + err);
    return *ll;
}

}  // namespace

std::optional<std::size_t> polygon_at(const Scene& scene, const ShapeIndex* index, Point p) {
    const SceneShapes& sh = scene.shapes();
    if (sh.count() == 0 || !std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    // Scratch list kept per thread so that repeated hit tests can reuse its memory; it must be
    // cleared before each search.
    thread_local std::vector<std::uint32_t> ids;
    ids.clear();
    shapes_near(scene, index, p, 0.0, ids);
    const auto& vis = scene.shape_vis();
    std::optional<std::size_t> best;
    for (const std::uint32_t i : ids) {
        if (!vis[i] || !sh.is_poly[i] || sh.big[i]) continue;
        const Box& b = sh.bb[i];
        // Cheap tests come first: the ring is walked only for a shape whose box holds p and whose
        // area beats the best so far. Written as a negated condition, this also rejects a box with
        // NaN bounds.
        if (!(p.x >= b.xmin && p.x <= b.xmax && p.y >= b.ymin && p.y <= b.ymax)) continue;
        // Strictly smaller is required, so on equal areas the shape met first stays.
        if (best && !(sh.area[i] < sh.area[*best])) continue;
        if (point_in_polygon(p.x, p.y, sh.arrays(i))) best = i;
    }
    return best;
}

std::vector<std::string> polygon_labels(const Scene& scene, std::size_t shape) {
    std::vector<std::string> labels;
    const SceneShapes& sh = scene.shapes();
    if (shape >= sh.count()) return labels;
    const Box& b = sh.bb[shape];
    const auto ring = sh.arrays(shape);
    const SceneTexts& tx = scene.texts();
    const auto& vis = scene.text_vis();
    std::size_t tested = 0;
    for (std::size_t i = 0; i < tx.count() && tested < INFO_LABEL_CANDIDATES; ++i) {
        if (!vis[i]) continue;
        const Point p = tx.text_xy[i];
        if (!(p.x >= b.xmin && p.x <= b.xmax && p.y >= b.ymin && p.y <= b.ymax)) continue;
        // Counts texts in the box, whether or not they turn out to be inside the ring. Hidden
        // texts and those outside the box do not use up the limit.
        ++tested;
        if (point_in_polygon(p.x, p.y, ring)) labels.push_back(tx.texts[i]->text);
    }
    return labels;
}

std::vector<InfoRun> info_text(const Scene& scene, std::optional<std::size_t> shape, Point xy,
                               const std::optional<std::string>& finding, const ConverterFactory& conv) {
    std::vector<InfoRun> out;
    if (finding) row(out, "KẾT QUẢ TÌM", *finding, InfoStyle::t);
    const SceneShapes& sh = scene.shapes();
    // An index beyond the scene's shapes is treated like no shape at all.
    if (!shape || *shape >= sh.count()) {
        out.push_back({InfoStyle::h, "Không có vùng khép kín tại điểm này.\n\n"});
    } else {
        const std::size_t i = *shape;
        const std::vector<std::string> labels = polygon_labels(scene, i);
        row(out, "LỚP", sh.shapes[i]->layer);
        row(out, "DIỆN TÍCH (THEO HÌNH)", fmt_area(sh.area[i]));
        row(out, "CHU VI", fmt_len(path_length(sh.arrays(i))));
        if (!labels.empty()) {
            std::string list;
            for (std::size_t k = 0; k < labels.size() && k < INFO_LABELS_SHOWN; ++k) {
                if (k) list += '\n';
                list += labels[k];
            }
            // The heading gives the number found, the list stops at INFO_LABELS_SHOWN: with 55
            // labels it reads (55) above 40 lines.
            row(out, "CHỮ TRONG VÙNG (" + std::to_string(labels.size()) + ")", std::move(list), InfoStyle::t);
        }
    }
    std::string where = "X " + fmt_grouped(xy.x, 2) + "   Y " + fmt_grouped(xy.y, 2);
    if (auto ll = to_lonlat(conv, xy)) where += "\n" + fmt_fixed(ll->y, 6) + ", " + fmt_fixed(ll->x, 6);
    row(out, "TỌA ĐỘ", std::move(where));
    return out;
}

Identified identify(const Scene& scene, const ShapeIndex* index, Point xy, const ConverterFactory& conv) {
    Identified r;
    r.selected = polygon_at(scene, index, xy);
    r.info = info_text(scene, r.selected, xy, std::nullopt, conv);
    return r;
}

MapsLink gmaps_at(Point xy, const ConverterFactory& conv, double zoom) {
    const Point ll = lonlat_or_throw(conv, xy);
    MapsLink link;
    if (!in_vietnam(ll.y, ll.x))
        link.warning = "Vị trí nằm ngoài Việt Nam — kiểm tra lại tỉnh / Đảo X/Y ở thẻ Xuất KMZ.";
    // Clamped, then cut towards zero: 17.9 gives 17 and 35 gives 30. NaN or infinity gives 18, as
    // neither could be converted to int.
    const double z = std::isfinite(zoom) ? std::trunc(std::clamp(zoom, 0.0, 30.0)) : 18.0;
    link.url = google_maps_url(ll.y, ll.x, int(z));
    return link;
}

int gmaps_view_zoom(double lat_deg, double scale) {
    const double mpp = 1.0 / scale;
    // With one drawing unit as one metre, latitude 16 and scale 1: 156543.03 × 0.9613 is about
    // 150479, whose log2 is 17.2, so zoom 17. Doubling the scale adds one. The lower limit on mpp
    // keeps the divisor above zero.
    const double z = std::log2(MERCATOR_M_PER_PX * std::cos(lat_deg * std::numbers::pi / 180.0) / std::max(mpp, 1e-6));
    // NaN would pass through the clamp and has no int value. An infinite result needs no such
    // test, since the clamp brings it to a limit.
    if (std::isnan(z)) return MIN_ZOOM;
    // nearbyint rounds halves to the even neighbour in the default rounding mode.
    return int(std::clamp(std::nearbyint(z), double(MIN_ZOOM), double(MAX_ZOOM)));
}

MapsLink gmaps_view(const View& view, const ConverterFactory& conv) {
    const Point c{view.cx, view.cy};
    const auto ll = to_lonlat(conv, c);
    const double lat = ll ? ll->y : FALLBACK_LAT;
    return gmaps_at(c, conv, double(gmaps_view_zoom(lat, view.s)));
}

std::string copy_xy_text(Point xy) {
    return fmt_fixed(xy.x, 3) + ", " + fmt_fixed(xy.y, 3);
}

// Seven decimals of a degree resolve about a centimetre on the ground.
std::string copy_latlon_text(Point xy, const ConverterFactory& conv) {
    const Point ll = lonlat_or_throw(conv, xy);
    return fmt_fixed(ll.y, 7) + ", " + fmt_fixed(ll.x, 7);
}

std::string copied_message(std::string_view text) {
    return "Đã sao chép: " + std::string(text);
}

}  // namespace dovivi::viewer
