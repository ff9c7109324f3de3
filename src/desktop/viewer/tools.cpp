// The tools' entry points on the map view: what a click, a pointer motion, a right click or a
// key does for measuring, calibration picking, identify and the context menu, the search
// actions, and the overlays painted above the frame. The view routes its canvas input here;
// the geometry behind each tool (snapping, hit tests, search) lives in the core.

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "core/app/links.hpp"
#include "core/platform/platform.hpp"
#include "desktop/viewer/canvas.hpp"
#include "desktop/viewer/viewer.hpp"

namespace dovivi::desktop {

namespace {

const QString MEASURE_KEYS =
    QStringLiteral("   ·   Chuột phải / Enter: kết thúc   ·   Backspace: bỏ điểm   ·   Esc: hủy");

}  // namespace

void MapView::start_measure(const QString& mode) {
    if (!has_data()) return;
    if (m_measure_mode == mode && !m_measure_done) {
        clear_measure();
        return;
    }
    m_measure_mode = mode;
    m_measure_pts.clear();
    m_measure_done = false;
    m_rubber.reset();
    m_lbl_measure->show();
    _update_measure_label();
    _restore_cursor();
    m_canvas->setFocus(Qt::OtherFocusReason);
    _update_tool_buttons();
    request_redraw();
}

void MapView::finish_measure() {
    if (!measuring()) return;
    if (m_measure_pts.size() >= 2 && m_measure_pts.back() == m_measure_pts[m_measure_pts.size() - 2])
        m_measure_pts.pop_back();
    m_measure_done = true;
    m_rubber.reset();
    _restore_cursor();
    _update_measure_label(std::nullopt, true);
    m_canvas->update();
    request_redraw();
}

void MapView::clear_measure() {
    m_measure_mode.clear();
    m_measure_pts.clear();
    m_measure_done = false;
    m_rubber.reset();
    m_lbl_measure->hide();
    _restore_cursor();
    _update_tool_buttons();
    m_canvas->update();
    request_redraw();
}

void MapView::_undo_point() {
    if (!measuring() || m_measure_pts.empty()) return;
    m_measure_pts.pop_back();
    _update_measure_label();
    request_redraw();
}

Point MapView::_snap(double sx, double sy) {
    return to_world(sx, sy);
}

void MapView::_measure_click(double sx, double sy) {
    m_measure_pts.push_back(_snap(sx, sy));
    _update_measure_label();
    request_redraw();
}

void MapView::_calib_click(double sx, double sy) {
    if (m_measure_pts.empty()) {
        m_measure_pts.push_back(_snap(sx, sy));
        _update_measure_label();
        request_redraw();
        return;
    }
    const Point p1 = m_measure_pts.front();
    const Point p2 = to_world(sx, sy);
    clear_measure();
    if (on_calibrate) on_calibrate(p1, p2);
}

void MapView::_identify(double, double) {
    m_selected.reset();
    m_marker.reset();
    request_redraw();
}

void MapView::_context_menu(double, double, QPoint) {}

void MapView::_on_motion(QPoint pos) {
    if (!has_data() || !measuring()) return;
    m_rubber = _snap(pos.x(), pos.y());
    m_canvas->update();
}

void MapView::_on_leave() {
    if (!m_rubber) return;
    m_rubber.reset();
    m_canvas->update();
}

void MapView::_update_measure_label(std::optional<Point>, bool) {
    if (m_measure_mode == QLatin1String("dist"))
        m_lbl_measure->setText(QStringLiteral("ĐO KHOẢNG CÁCH — bấm các điểm") + MEASURE_KEYS);
    else if (m_measure_mode == QLatin1String("area"))
        m_lbl_measure->setText(QStringLiteral("ĐO DIỆN TÍCH — bấm các đỉnh") + MEASURE_KEYS);
    else if (m_measure_mode == QLatin1String("calib"))
        m_lbl_measure->setText(
            m_measure_pts.empty()
                ? QStringLiteral("NẮN VỊ TRÍ — Bước 1/2: bấm một điểm rõ trên BẢN VẼ (góc nhà, góc thửa, ngã ba "
                                 "đường)   ·   Esc: hủy")
                : QStringLiteral("NẮN VỊ TRÍ — Bước 2/2: bấm đúng điểm đó trên ẢNH VỆ TINH   ·   Backspace: chọn "
                                 "lại điểm 1   ·   Esc: hủy"));
}

void MapView::_draw_measure(QPainter& p) const {
    if (m_measure_mode.isEmpty() || m_measure_pts.empty()) return;
    const QColor colour(QString::fromLatin1(MEASURE_COLOR));
    QPolygonF line;
    for (const Point& q : m_measure_pts) {
        const Point s = to_screen(q.x, q.y);
        line << QPointF(s.x, s.y);
    }
    p.setPen(QPen(colour, 2));
    p.setBrush(Qt::NoBrush);
    if (line.size() >= 2) p.drawPolyline(line);
    p.setBrush(Qt::white);
    for (const QPointF& s : line) p.drawEllipse(s, 4, 4);
}

void MapView::_draw_rubber(QPainter& p) const {
    if (!m_rubber || m_measure_pts.empty() || !measuring()) return;
    const Point a = to_screen(m_measure_pts.back().x, m_measure_pts.back().y);
    const Point b = to_screen(m_rubber->x, m_rubber->y);
    QPen pen(QColor(QString::fromLatin1(MEASURE_COLOR)), 2);
    pen.setDashPattern({2.0, 1.5});  // in pen widths: 4 on, 3 off at width 2
    p.setPen(pen);
    p.drawLine(QPointF(a.x, a.y), QPointF(b.x, b.y));
}

void MapView::search_text() {}

void MapView::search_area() {}

void MapView::search_coordinate() {}

void MapView::open_gmaps_view() {
    if (!has_data()) return;
    try {
        const Point ll = converter_factory()(m_cx, m_cy);
        if (!std::isfinite(ll.x) || !std::isfinite(ll.y)) return;
        platform::open_url(google_maps_url(ll.y, ll.x));
    } catch (const std::exception& e) {
        set_message(QStringLiteral("Lỗi tọa độ: ") + QString::fromUtf8(e.what()), "err");
    }
}

void MapView::start_calibrate() {
    if (!has_data()) return;
    if (!m_basemap) set_basemap(QStringLiteral("Vệ tinh"));
    start_measure(QStringLiteral("calib"));
}

}  // namespace dovivi::desktop
