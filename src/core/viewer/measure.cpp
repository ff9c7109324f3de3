/*
 * Runs the measuring tools: distance, area, and the two-click shift of the drawing onto the
 * satellite image. Measurement holds the mode, the placed points and whether the measurement is
 * done; start, click, undo, finish and clear change them. bar_text and measure_overlay only read
 * that state, the first making the status line through measure_text, the second the path, dots and
 * labels to draw. Lengths and areas come from drawing coordinates, label positions from screen
 * coordinates.
 */
#include "core/viewer/measure.hpp"

#include <cmath>
#include <numbers>

#include "core/model/numfmt.hpp"

namespace dovivi::viewer {

namespace {

constexpr const char* SEP = "    ·    ";
// A side must be longer than this on the screen to get a length label.
constexpr double LABEL_MIN_PX = 40.0;
constexpr double LABEL_LIFT_PX = 10.0;

double distance(Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Repeats the first point at the end, so that path_length also counts the closing side. An empty
// list stays empty.
std::vector<Point> closed(std::span<const Point> pts) {
    std::vector<Point> r(pts.begin(), pts.end());
    if (!r.empty()) r.push_back(r.front());
    return r;
}

}  // namespace

// The unit is chosen before rounding: 1500 is shown as 1.5 km with three decimals.
std::string fmt_len(double m) {
    if (m < 1000.0) return fmt_grouped(m, 2) + " m";
    return fmt_grouped(m / 1000.0, 3) + " km";
}

std::string fmt_area(double a) {
    // One hectare is 10000 m², so 25000 m² is shown with 2.5 ha.
    return fmt_grouped(a, 1) + " m²  (" + fmt_grouped(a / 10000.0, 4) + " ha)";
}

double bearing_deg(Point a, Point b) {
    // x before y in atan2 makes this a compass bearing: 0 along +y, growing clockwise. From (0,0)
    // to (1,0) gives 90; to (-1,0) gives -90, which the modulo turns into 270. Two equal points
    // give 0.
    const double deg = std::atan2(b.x - a.x, b.y - a.y) * 180.0 / std::numbers::pi;
    // Python-style modulo: the result takes the divisor's sign, so it lands in [0, 360).
    double r = std::fmod(deg + 360.0, 360.0);
    if (r < 0.0) r += 360.0;
    return r;
}

// Sums the segments as given and does not close the line; fewer than two points give 0.
double path_length(std::span<const Point> pts) {
    double s = 0.0;
    for (std::size_t i = 1; i < pts.size(); ++i) s += distance(pts[i - 1], pts[i]);
    return s;
}

std::string measure_start_text(MeasureMode mode) {
    constexpr const char* KEYS = "   ·   Chuột phải / Enter: kết thúc   ·   Backspace: bỏ điểm   ·   Esc: hủy";
    switch (mode) {
        case MeasureMode::dist:
            return std::string("ĐO KHOẢNG CÁCH — bấm các điểm") + KEYS;
        case MeasureMode::area:
            return std::string("ĐO DIỆN TÍCH — bấm các đỉnh") + KEYS;
        case MeasureMode::calib:
            // With no point placed, measure_text returns the step 1 prompt, so that wording exists
            // only once.
            return measure_text(MeasureMode::calib, {}, std::nullopt, false);
    }
    return {};
}

std::string measure_text(MeasureMode mode, std::span<const Point> placed, std::optional<Point> pointer, bool final) {
    if (mode == MeasureMode::calib) {
        if (placed.empty())
            return "NẮN VỊ TRÍ — Bước 1/2: bấm một điểm rõ trên BẢN VẼ (góc nhà, góc thửa, ngã ba đường)   ·   Esc: "
                   "hủy";
        // Without a pointer position the offset is shown as 0.
        const double off = pointer ? distance(placed.front(), *pointer) : 0.0;
        return "NẮN VỊ TRÍ — Bước 2/2: bấm đúng điểm đó trên ẢNH VỆ TINH   ·   lệch " + fmt_len(off) +
               "   ·   Backspace: chọn lại điểm 1   ·   Esc: hủy";
    }
    std::vector<Point> pts(placed.begin(), placed.end());
    // The pointer counts as a provisional last point in the lengths and the area, but n below
    // gives only the placed points.
    if (pointer) pts.push_back(*pointer);
    const std::string n = std::to_string(placed.size());
    std::string s;
    if (mode == MeasureMode::dist) {
        s = "Tổng: " + fmt_len(path_length(pts));
        if (pts.size() >= 2) {
            // The bearing is that of the last segment, which runs to the pointer while one is
            // given.
            const Point a = pts[pts.size() - 2], b = pts.back();
            if (!final) s += std::string(SEP) + "Đoạn: " + fmt_len(distance(a, b));
            s += std::string(SEP) + "Phương vị: " + fmt_fixed(bearing_deg(a, b), 2) + "°";
        }
        s += std::string(SEP) + n + " điểm";
    } else {
        const std::vector<Point> ring = closed(pts);
        const double area = pts.size() >= 3 ? polygon_area(ring) : 0.0;
        // Two points already form a closed ring, there and back: 10 m apart they show a perimeter
        // of 20 m and an area of 0.
        const double perimeter = pts.size() >= 2 ? path_length(ring) : 0.0;
        s = "Diện tích: " + fmt_area(area) + SEP + "Chu vi: " + fmt_len(perimeter) + SEP + n + " đỉnh";
    }
    if (final) s = "✔  " + s + SEP + "Esc: xóa";
    return s;
}

std::string coord_readout(Point xy, const ConverterFactory& conv) {
    std::string s = "X " + fmt_grouped(xy.x, 2) + "   Y " + fmt_grouped(xy.y, 2);
    if (auto ll = to_lonlat(conv, xy)) s += "   ·   " + fmt_fixed(ll->y, 6) + ", " + fmt_fixed(ll->x, 6);
    return s;
}

bool Measurement::start(MeasureMode mode) {
    // Starting the mode that is already active switches it off, and false tells the caller so. Any
    // other start discards the earlier points.
    if (active() && *m_mode == mode) {
        clear();
        return false;
    }
    m_mode = mode;
    m_pts.clear();
    m_done = false;
    return true;
}

std::optional<std::pair<Point, Point>> Measurement::click(Point snapped, Point raw) {
    if (!active()) return std::nullopt;
    // The second calibration click ends the mode and returns the pair: the first point as snapped
    // to the drawing, the second raw, because it marks a place on the satellite image.
    if (*m_mode == MeasureMode::calib && !m_pts.empty()) {
        // Copied before clear empties m_pts.
        const std::pair<Point, Point> pair{m_pts.front(), raw};
        clear();
        return pair;
    }
    m_pts.push_back(snapped);
    return std::nullopt;
}

bool Measurement::finish() {
    if (!active()) return false;
    const std::size_t n = m_pts.size();
    // Drops one repeated last point, so A, B, B becomes A, B and the point count stays right.
    if (n >= 2 && m_pts[n - 1] == m_pts[n - 2]) m_pts.pop_back();
    m_done = true;
    return true;
}

void Measurement::clear() {
    m_mode.reset();
    m_pts.clear();
    m_done = false;
}

// Removes the last point but keeps the mode, even when no point is left; false means there was
// nothing to take back.
bool Measurement::undo() {
    if (!active() || m_pts.empty()) return false;
    m_pts.pop_back();
    return true;
}

std::string Measurement::bar_text(std::optional<Point> pointer) const {
    if (!m_mode) return {};
    // Once done, the pointer is ignored so that the result stays fixed while the mouse moves.
    return measure_text(*m_mode, m_pts, m_done ? std::nullopt : pointer, m_done);
}

MeasureOverlay measure_overlay(const Measurement& m, const View& view) {
    MeasureOverlay o;
    if (!m.mode() || m.points().empty()) return o;
    const std::vector<Point>& pts = m.points();
    const std::vector<Point> scr = view.pts(pts);
    const bool area = *m.mode() == MeasureMode::area;
    const bool closed_area = area && pts.size() >= 3;
    // The path does not repeat its first point; filled marks it as an area. An area with only two
    // points is still an open line.
    if (closed_area) {
        o.path = scr;
        o.filled = true;
    } else if (pts.size() >= 2) {
        o.path = scr;
    }
    auto side = [&](std::size_t i, std::size_t j) {
        const double px = distance(scr[i], scr[j]);
        // The screen length decides whether there is room for a label, the drawing length is what
        // it says. The negated test also drops NaN.
        if (!(px > LABEL_MIN_PX)) return;
        const Point mid{(scr[i].x + scr[j].x) / 2.0, (scr[i].y + scr[j].y) / 2.0 - LABEL_LIFT_PX};
        o.labels.push_back({mid, fmt_len(distance(pts[i], pts[j])), false});
    };
    for (std::size_t i = 1; i < pts.size(); ++i) side(i - 1, i);
    // The closing side is labelled only when done; until then the last point may still change.
    if (closed_area && m.done()) side(pts.size() - 1, 0);
    o.dots = scr;
    if (closed_area && m.done()) {
        // The area label sits at the mean of the screen vertices: for (0,0), (90,0) and (0,90)
        // that is (30,30). Its text is computed from the drawing points.
        Point c{};
        for (const Point& p : scr) {
            c.x += p.x;
            c.y += p.y;
        }
        c.x /= double(scr.size());
        c.y /= double(scr.size());
        o.labels.push_back({c, fmt_area(polygon_area(closed(pts))), true});
    }
    return o;
}

}  // namespace dovivi::viewer
