// The map view's state: the scene and its layers, the transform between drawing and canvas,
// zooming, panning, and the routing of canvas input to the tools.

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>

#include "core/printing/printing.hpp"
#include "desktop/ui/ui_theme.hpp"
#include "desktop/viewer/canvas.hpp"
#include "desktop/viewer/viewer.hpp"

namespace dovivi::desktop {

using ui::C;

namespace {

// A press and release closer than this (|dx| + |dy|, pixels) is a click, not a pan.
constexpr int CLICK_SLOP = 3;
// One wheel notch in angle-delta units; finer wheels and touchpads add up to it.
constexpr int WHEEL_NOTCH = 120;

bool positive_finite(double v) {
    return std::isfinite(v) && v > 0.0;
}

// The thin cross of the measuring and picking tools: one-pixel arms with a light outline, so
// it shows on dark and light maps alike.
QCursor thin_cross() {
    static const QCursor cursor = [] {
        const int n = 23, c = n / 2;
        QPixmap pm(n, n);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setPen(QColor(255, 255, 255, 200));
        p.drawRect(c - 1, 0, 2, n - 1);
        p.drawRect(0, c - 1, n - 1, 2);
        p.setPen(Qt::black);
        p.drawLine(c, 0, c, n - 1);
        p.drawLine(0, c, n - 1, c);
        p.end();
        return QCursor(pm, c, c);
    }();
    return cursor;
}

}  // namespace

std::shared_ptr<const Scene> MapView::prepare(FeatureList features, std::vector<std::string> layers,
                                              std::optional<std::set<std::string>> visible) {
    return std::make_shared<const Scene>(Scene::build(std::move(features), std::move(layers), std::move(visible)));
}

void MapView::load(FeatureList features, std::vector<std::string> layers,
                   std::optional<std::set<std::string>> visible) {
    load(prepare(std::move(features), std::move(layers), std::move(visible)));
}

void MapView::load(std::shared_ptr<const Scene> scene) {
    if (!scene) scene = std::make_shared<const Scene>();
    _set_scene(std::move(scene));
    // The old drawing's picture must not stand in for the new one while it is drawn.
    ++m_generation;
    m_frame_image = QImage();
    m_counts = {};
    _reset_interaction();
    _fill_layer_tree();
    m_results->clear();
    m_lbl_count->clear();
    m_info->clear();
    m_lbl_measure->hide();
    _update_tool_buttons();
    // A drawing is the map from now on: the empty screen's card must not stand in for it
    // during the redraw's debounce and its first frame.
    if (has_data() && !m_loading) m_screen = Screen::map;
    zoom_extent();
}

void MapView::_set_scene(std::shared_ptr<const Scene> scene) {
    m_scene = std::move(scene);
}

void MapView::_reset_interaction() {
    m_selected.reset();
    m_marker.reset();
    _reset_tools();
    m_drag.reset();
    _restore_cursor();
}

void MapView::set_visible(std::set<std::string> visible) {
    _set_scene(std::make_shared<const Scene>(m_scene->with_visible(std::move(visible))));
    _fill_layer_tree();
    request_redraw();
}

// --- Layer list ---------------------------------------------------------------------------

namespace {

// The filter rule: blanks around it dropped, compared lower-cased; empty lists everything.
bool passes(const QString& query, const std::string& name) {
    return query.isEmpty() || QString::fromStdString(name).toLower().contains(query);
}

QString layer_row_text(bool on, const std::string& name) {
    return QStringLiteral("  ") + QString::fromUtf8(on ? CHECK_ON : CHECK_OFF) + QStringLiteral("   ") +
           QString::fromStdString(name);
}

void style_layer_row(QTreeWidgetItem* item, bool on, const std::string& name) {
    item->setText(0, layer_row_text(on, name));
    const QColor colour(QString::fromLatin1(on ? C.fg : C.muted));
    item->setForeground(0, colour);
    item->setForeground(1, colour);
    item->setData(0, Qt::UserRole + 1, on ? QString() : QStringLiteral("off"));
}

}  // namespace

void MapView::_fill_layer_tree() {
    const QString q = m_lfilter->text().trimmed().toLower();
    const auto& visible = m_scene->visible();
    const auto& counts = m_scene->layer_counts();
    m_ltree->clear();
    QList<QTreeWidgetItem*> rows;
    for (const std::string& name : m_scene->layers()) {
        if (!passes(q, name)) continue;
        auto* item = new QTreeWidgetItem();
        item->setData(0, Qt::UserRole, QString::fromStdString(name));
        const auto it = counts.find(name);
        item->setText(1, QString::fromStdString(printing::_thousands(double(it == counts.end() ? 0 : it->second))));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        style_layer_row(item, visible.contains(name), name);
        rows.append(item);
    }
    m_ltree->addTopLevelItems(rows);
}

void MapView::_on_layer_click(QTreeWidgetItem* item) {
    if (item == nullptr) return;
    const std::string name = item->data(0, Qt::UserRole).toString().toStdString();
    std::set<std::string> visible = m_scene->visible();
    const bool on = !visible.contains(name);
    if (on)
        visible.insert(name);
    else
        visible.erase(name);
    style_layer_row(item, on, name);
    _set_scene(std::make_shared<const Scene>(m_scene->with_visible(std::move(visible))));
    request_redraw();
}

void MapView::_set_all_layers(bool on) {
    const QString q = m_lfilter->text().trimmed().toLower();
    std::set<std::string> visible = m_scene->visible();
    for (const std::string& name : m_scene->layers()) {
        if (!passes(q, name)) continue;
        if (on)
            visible.insert(name);
        else
            visible.erase(name);
    }
    set_visible(std::move(visible));
}

// --- Transform and zoom -------------------------------------------------------------------

std::pair<int, int> MapView::_wh() const {
    return {std::max(m_canvas->width(), 10), std::max(m_canvas->height(), 10)};
}

Point MapView::to_world(double sx, double sy) const {
    const auto [w, h] = _wh();
    return {m_cx + (sx - w / 2.0) / m_scale, m_cy - (sy - h / 2.0) / m_scale};
}

Point MapView::to_screen(double x, double y) const {
    const auto [w, h] = _wh();
    return {(x - m_cx) * m_scale + w / 2.0, h / 2.0 - (y - m_cy) * m_scale};
}

dovivi::Box MapView::view_box() const {
    const auto [w, h] = _wh();
    const Point a = to_world(0, 0);
    const Point b = to_world(w, h);
    return {a.x, b.y, b.x, a.y};
}

View MapView::current_view(std::optional<int> w, std::optional<int> h) const {
    const auto [cw, ch] = _wh();
    return View(m_cx, m_cy, m_scale, w.value_or(cw), h.value_or(ch));
}

void MapView::_set_view(double cx, double cy, double scale) {
    // Absurd drawings (coordinates near the limits of a double) can make any of these
    // overflow; the view then keeps its last sound state rather than go non-finite.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !positive_finite(scale)) return;
    m_cx = cx;
    m_cy = cy;
    m_scale = scale;
}

void MapView::zoom_to(const dovivi::Box& box, double margin) {
    const auto [w, h] = _wh();
    const double bw = std::max(box.xmax - box.xmin, 1e-9);
    const double bh = std::max(box.ymax - box.ymin, 1e-9);
    _set_view((box.xmin + box.xmax) / 2.0, (box.ymin + box.ymax) / 2.0, margin * std::min(w / bw, h / bh));
    request_redraw();
}

void MapView::zoom_extent() {
    if (has_data())
        zoom_to(*m_scene->extent(), 0.92);
    else
        request_redraw();
}

void MapView::_zoom_at(double factor, std::optional<double> sx_, std::optional<double> sy_) {
    if (!has_data()) return;
    const auto [w, h] = _wh();
    const double sx = sx_.value_or(w / 2.0), sy = sy_.value_or(h / 2.0);
    const Point anchor = to_world(sx, sy);
    const double scale = m_scale * factor;
    if (!positive_finite(scale)) return;
    _set_view(anchor.x - (sx - w / 2.0) / scale, anchor.y + (sy - h / 2.0) / scale, scale);
    request_redraw();
}

// --- Canvas input -------------------------------------------------------------------------

void MapView::_restore_cursor() {
    m_canvas->setCursor(measuring() ? thin_cross() : QCursor(Qt::CrossCursor));
}

void MapView::_on_press(QPoint pos) {
    if (!has_data()) {
        if (m_on_open && !m_loading) m_on_open();
        return;
    }
    m_drag = Drag{pos, pos, false};
}

void MapView::_on_drag(QPoint pos) {
    if (!m_drag) return;
    const QPoint moved = pos - m_drag->press;
    if (!m_drag->moved && std::abs(moved.x()) + std::abs(moved.y()) > CLICK_SLOP) {
        m_drag->moved = true;
        m_canvas->setCursor(Qt::SizeAllCursor);
    }
    // The picture already on the canvas follows the pointer; nothing renders until release.
    m_pan += pos - m_drag->last;
    m_drag->last = pos;
    m_canvas->update();
}

void MapView::_on_release(QPoint pos) {
    if (!m_drag) return;
    const Drag drag = *m_drag;
    m_drag.reset();
    _restore_cursor();
    if (drag.moved) {
        _set_view(m_cx - (pos.x() - drag.press.x()) / m_scale, m_cy + (pos.y() - drag.press.y()) / m_scale, m_scale);
        // The new centre now places the picture where the drag left it.
        m_pan = {};
        request_redraw();
        return;
    }
    if (measuring() && measure_mode() == QLatin1String("calib"))
        _calib_click(pos.x(), pos.y());
    else if (measuring())
        _measure_click(pos.x(), pos.y());
    else {
        const Point p = to_world(pos.x(), pos.y());
        _identify(p.x, p.y);
    }
}

void MapView::_on_double_click(QPoint) {
    finish_measure();
}

void MapView::_on_right_click(QPoint pos, QPoint global) {
    if (measuring()) {
        finish_measure();
        return;
    }
    if (!has_data()) return;
    const Point p = to_world(pos.x(), pos.y());
    _context_menu(p.x, p.y, global);
}

void MapView::_on_wheel(int delta, QPoint pos) {
    if (delta == 0) return;
    // A change of direction starts afresh, so a reversed wheel answers at once.
    if ((m_wheel_pending > 0) != (delta > 0)) m_wheel_pending = 0;
    m_wheel_pending += delta;
    if (std::abs(m_wheel_pending) < WHEEL_NOTCH) return;
    m_wheel_pending = 0;
    _zoom_at(delta > 0 ? 1.25 : 0.8, pos.x(), pos.y());
}

bool MapView::_on_key(int key) {
    switch (key) {
        case Qt::Key_Escape:
            clear_measure();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            finish_measure();
            return true;
        case Qt::Key_Backspace:
            _undo_point();
            return true;
        case Qt::Key_Home:
            zoom_extent();
            return true;
        case Qt::Key_Plus:
            _zoom_at(1.5);
            return true;
        case Qt::Key_Minus:
            _zoom_at(1 / 1.5);
            return true;
        default:
            return false;
    }
}

}  // namespace dovivi::desktop
