// The tools' entry points on the map view: what a click, a pointer motion, a right click or a
// key does for measuring, calibration picking, identify and the context menu, the search
// actions, and the overlays painted above the frame. The view routes its canvas input here;
// the geometry and the texts behind each tool (snapping, hit tests, search) live in the core.

#include <QBitmap>
#include <QCheckBox>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>

#include "core/model/error.hpp"
#include "core/platform/platform.hpp"
#include "core/viewer/position.hpp"
#include "desktop/ui/ui_theme.hpp"
#include "desktop/viewer/canvas.hpp"
#include "desktop/viewer/viewer.hpp"

namespace dovivi::desktop {

using ui::C;
using ui::px;

namespace {

// Tab positions of the side panel.
constexpr int INFO_TAB = 2;

constexpr const char* SNAP_COLOR = "#ffd400";
constexpr const char* MEASURE_FILL = "#ffd6ec";
// Extra space above and below every line of the info text.
constexpr int INFO_LINE_GAP = 2;

QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string utf8(const QString& s) {
    return s.toStdString();
}

std::optional<viewer::MeasureMode> mode_of(const QString& name) {
    if (name == QLatin1String("dist")) return viewer::MeasureMode::dist;
    if (name == QLatin1String("area")) return viewer::MeasureMode::area;
    if (name == QLatin1String("calib")) return viewer::MeasureMode::calib;
    return std::nullopt;
}

const char* style_name(viewer::InfoStyle s) {
    switch (s) {
        case viewer::InfoStyle::h:
            return "h";
        case viewer::InfoStyle::v:
            return "v";
        case viewer::InfoStyle::t:
            return "t";
    }
    return "t";
}

QPointF qpt(Point p) {
    return {p.x, p.y};
}

// The 25 % stipple of the area fill: every fourth pixel, rows offset, so the map shows through.
QBrush stipple(const QColor& colour) {
    static const uchar bits[] = {0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22};
    return QBrush(colour, QBitmap::fromData(QSize(8, 8), bits, QImage::Format_MonoLSB));
}

// A pen of the given width whose dash pattern is in pixels (Qt counts it in pen widths).
QPen dashed(const QColor& colour, double width, double on, double off) {
    QPen pen(colour, width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setDashPattern({on / width, off / width});
    return pen;
}

// A measuring label: white bold text centred on at, over a MEASURE_COLOR box 6 pixels wider
// on each side and 3 taller above and below.
void draw_label(QPainter& p, const viewer::OverlayLabel& l, const QColor& colour) {
    const QFont f = ui::font(l.big ? 10 : 9, true);
    const QFontMetricsF fm(f);
    const QString text = qs(l.text);
    const double w = fm.horizontalAdvance(text), h = fm.height();
    const QRectF box(l.at.x - w / 2 - 6, l.at.y - h / 2 - 3, w + 12, h + 6);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRect(box);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QPointF(l.at.x - w / 2, l.at.y + (fm.ascent() - fm.descent()) / 2), text);
}

// The snap marker around canvas point (sx, sy) and the kind's label beside it.
void draw_snap_marker(QPainter& p, double sx, double sy, viewer::SnapKind kind) {
    const QColor colour(QString::fromLatin1(SNAP_COLOR));
    const double r = px(6);
    p.setPen(QPen(colour, 2));
    p.setBrush(Qt::NoBrush);
    switch (kind) {
        case viewer::SnapKind::end:
            p.drawRect(QRectF(QPointF(sx - r, sy - r), QPointF(sx + r, sy + r)));
            break;
        case viewer::SnapKind::mid:
            p.drawPolygon(QPolygonF{{sx, sy - r - 1}, {sx - r - 1, sy + r}, {sx + r + 1, sy + r}});
            break;
        case viewer::SnapKind::intersection:
            p.drawLine(QPointF(sx - r, sy - r), QPointF(sx + r, sy + r));
            p.drawLine(QPointF(sx - r, sy + r), QPointF(sx + r, sy - r));
            break;
        case viewer::SnapKind::perp:
            p.drawLine(QPointF(sx - r, sy + r), QPointF(sx + r, sy + r));
            p.drawLine(QPointF(sx, sy + r), QPointF(sx, sy - r));
            break;
        case viewer::SnapKind::near:
            p.drawPolygon(QPolygonF{{sx, sy - r}, {sx + r, sy}, {sx, sy + r}, {sx - r, sy}});
            break;
    }
    const QFont f = ui::font(9, true);
    p.setFont(f);
    // The label's lower-left corner (below its descenders) sits at the given point.
    p.drawText(QPointF(sx + r + 6, sy - r - 4 - QFontMetricsF(f).descent()), qs(viewer::snap_label(kind)));
}

// The search tab's inputs that only the tools read, found by the names the tab gives them.
bool contains_checked(const QObject* view) {
    const auto* box = view->findChild<QCheckBox*>(QStringLiteral("var_contains"));
    return box != nullptr && box->isChecked();
}

QString entry_text(const QObject* view, const char* name) {
    const auto* e = view->findChild<QLineEdit*>(QLatin1String(name));
    return e != nullptr ? e->text() : QString();
}

viewer::AreaSource area_source(const QObject* view) {
    auto on = [view](const char* name) {
        const auto* r = view->findChild<QRadioButton*>(QLatin1String(name));
        return r != nullptr && r->isChecked();
    };
    if (on("var_area_src_label")) return viewer::AreaSource::label;
    if (on("var_area_src_poly")) return viewer::AreaSource::poly;
    return viewer::AreaSource::both;
}

// A label that shows its whole text when it fits and the text shortened in the middle when it
// does not (a pasted page of text as a query), so the end of a count stays readable; the whole
// text, kept as a property, is laid out again whenever the label is resized.
constexpr const char* FULL_TEXT = "dovivi_full_text";

void fit_text(QLabel* label) {
    const QString text = label->property(FULL_TEXT).toString();
    const int room = label->contentsRect().width();
    const QFontMetrics fm(label->font());
    const bool shorten = room > 0 && fm.horizontalAdvance(text) > room;
    label->setText(shorten ? fm.elidedText(text, Qt::ElideMiddle, room) : text);
    label->setToolTip(shorten ? text.left(2000) : QString());
}

void set_fitting_text(QLabel* label, const QString& text) {
    label->setProperty(FULL_TEXT, text);
    fit_text(label);
}

class RefitOnResize : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            if (auto* label = qobject_cast<QLabel*>(watched); label && label->property(FULL_TEXT).isValid())
                fit_text(label);
        return false;
    }
};

}  // namespace

// --- Set-up ---------------------------------------------------------------------------------

void MapView::_build_tools() {
    m_ctx_menu = new QMenu(this);
    m_ctx_menu->setFont(ui::font(10));
    m_ctx_menu->setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; border: none; } "
                                             "QMenu::item:selected { background: %3; color: #ffffff; }")
                                  .arg(QLatin1String(C.card), QLatin1String(C.fg), QLatin1String(C.accent)));
    auto add = [this](const char* text, std::function<void()> action) {
        QAction* a = m_ctx_menu->addAction(QString::fromUtf8(text));
        connect(a, &QAction::triggered, this, [action = std::move(action)] { action(); });
    };
    add("  📍  Xem điểm này trên Google Maps", [this] {
        if (m_menu_xy) open_gmaps_at(m_menu_xy->x, m_menu_xy->y, 19);
    });
    add("  🗺  Xem vùng đang hiển thị trên Google Maps", [this] { open_gmaps_view(); });
    add("  🌏  Mở vùng này trong Google Earth", [this] {
        if (m_on_google_earth) m_on_google_earth();
    });
    m_ctx_menu->addSeparator();
    add("  ⧉  Sao chép tọa độ VN-2000 (X, Y)", [this] { _copy(false); });
    add("  ⧉  Sao chép vĩ độ, kinh độ", [this] { _copy(true); });
    m_ctx_menu->addSeparator();
    add("  🎯  Tự nắn theo ảnh vệ tinh", [this] {
        if (on_autoalign) on_autoalign();
    });
    add("  📌  Nắn tay: chọn 2 điểm…", [this] { start_calibrate(); });
    m_ctx_menu->addSeparator();
    add("  ⤢  Xem toàn bộ bản đồ", [this] { zoom_extent(); });

    connect(m_btn_gmaps, &QPushButton::clicked, this, [this] {
        if (m_click_xy) open_gmaps_at(m_click_xy->x, m_click_xy->y, 19);
    });
    connect(m_results, &QTreeWidget::itemSelectionChanged, this, [this] { _goto_result(); });
    // The count label may carry a whole pasted query: it must never widen the side panel.
    m_lbl_count->setMinimumWidth(1);
    m_lbl_count->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_lbl_count->installEventFilter(new RefitOnResize(m_lbl_count));
}

void MapView::_reset_tools() {
    m_measure.clear();
    m_rubber.reset();
    m_snap_kind.reset();
    m_text_ix.reset();
    m_found = {};
    m_lbl_count->setProperty(FULL_TEXT, QVariant());
}

const ShapeIndex* MapView::_shape_index() const {
    // The scene's own, built with its shape arrays and shared by the frames' culling.
    return m_scene ? m_scene->shape_index() : nullptr;
}

viewer::SnapSettings MapView::_snap_settings() const {
    viewer::SnapSettings s;
    s.on = m_var_snap;
    for (std::size_t k = 0; k < s.kinds.size(); ++k) {
        const auto it = m_snap_modes.find(std::string(viewer::snap_kind_name(viewer::SnapKind(k))));
        s.kinds[k] = it != m_snap_modes.end() && it->second;
    }
    return s;
}

QString MapView::measure_mode() const {
    if (!m_measure.mode()) return {};
    switch (*m_measure.mode()) {
        case viewer::MeasureMode::dist:
            return QStringLiteral("dist");
        case viewer::MeasureMode::area:
            return QStringLiteral("area");
        case viewer::MeasureMode::calib:
            return QStringLiteral("calib");
    }
    return {};
}

// --- Measuring and calibration picking ------------------------------------------------------

void MapView::start_measure(const QString& name) {
    const auto mode = mode_of(name);
    if (!has_data() || !mode) return;
    m_rubber.reset();
    m_snap_kind.reset();
    if (!m_measure.start(*mode)) {
        clear_measure();
        return;
    }
    m_lbl_measure->setText(qs(viewer::measure_start_text(*mode)));
    m_lbl_measure->show();
    _restore_cursor();
    m_canvas->setFocus(Qt::OtherFocusReason);
    _update_tool_buttons();
    m_canvas->update();
    request_redraw();
}

void MapView::finish_measure() {
    if (!m_measure.finish()) return;
    m_rubber.reset();
    m_snap_kind.reset();
    _restore_cursor();
    _update_measure_label();
    m_canvas->update();
    request_redraw();
}

void MapView::clear_measure() {
    m_measure.clear();
    m_rubber.reset();
    m_snap_kind.reset();
    m_lbl_measure->hide();
    _restore_cursor();
    _update_tool_buttons();
    m_canvas->update();
    request_redraw();
}

void MapView::_undo_point() {
    if (!m_measure.undo()) return;
    _update_measure_label();
    m_canvas->update();
    request_redraw();
}

void MapView::_update_measure_label(std::optional<Point> extra) {
    // A finished calibration pick keeps the step text it had.
    if (m_measure.done() && m_measure.mode() == viewer::MeasureMode::calib) return;
    m_lbl_measure->setText(qs(m_measure.bar_text(extra)));
}

viewer::SnapResult MapView::_snap(double sx, double sy) {
    const View view = current_view();
    if (!m_measure.snaps()) return {viewer::to_world(view, sx, sy), std::nullopt};
    return viewer::snap(*m_scene, _shape_index(), view, sx, sy, _snap_settings(), m_measure.points());
}

void MapView::_measure_click(double sx, double sy) {
    const Point raw = viewer::to_world(current_view(), sx, sy);
    const Point snapped = _snap(sx, sy).p;
    const auto pair = m_measure.click(snapped, raw);
    m_rubber.reset();
    m_snap_kind.reset();
    if (pair) {
        // The picking ends as if Escape had been pressed; the owner then moves the drawing.
        clear_measure();
        if (on_calibrate) on_calibrate(pair->first, pair->second);
        return;
    }
    _update_measure_label();
    m_canvas->update();
    request_redraw();
}

void MapView::_calib_click(double sx, double sy) {
    // Step one snaps like measuring, step two takes the raw pointer: the measurement knows which.
    _measure_click(sx, sy);
}

void MapView::_on_motion(QPoint pos) {
    if (!has_data()) return;
    const View view = current_view();
    m_lbl_coord->setText(qs(viewer::coord_readout(viewer::to_world(view, pos.x(), pos.y()), converter_factory)));
    const bool had_rubber = m_rubber.has_value();
    // While the picture is dragged the pointer only pans; the band comes back after the release.
    if (!m_measure.active() || (m_drag && m_drag->moved)) {
        m_rubber.reset();
        m_snap_kind.reset();
        if (had_rubber) m_canvas->update();
        return;
    }
    const viewer::SnapResult r = _snap(pos.x(), pos.y());
    m_rubber = r.p;
    m_snap_kind = r.kind;
    if (!m_measure.points().empty()) _update_measure_label(r.p);
    m_canvas->update();
}

void MapView::_on_leave() {
    if (!m_rubber) return;
    m_rubber.reset();
    m_snap_kind.reset();
    m_canvas->update();
}

void MapView::start_calibrate() {
    if (!has_data()) return;
    // The second point is picked on the imagery, so there must be some under the drawing.
    if (!m_basemap) set_basemap(QStringLiteral("Vệ tinh"));
    start_measure(QStringLiteral("calib"));
}

// --- Overlays -------------------------------------------------------------------------------

void MapView::_draw_measure(QPainter& p) const {
    const viewer::MeasureOverlay o = viewer::measure_overlay(m_measure, current_view());
    if (o.dots.empty()) return;
    const QColor colour(QString::fromLatin1(MEASURE_COLOR));
    QPolygonF path;
    for (const Point& q : o.path) path << qpt(q);
    if (o.filled) {
        p.setPen(QPen(colour, 2));
        p.setBrush(stipple(QColor(QString::fromLatin1(MEASURE_FILL))));
        p.drawPolygon(path);
    } else if (path.size() >= 2) {
        p.setPen(QPen(colour, 2));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(path);
    }
    for (const viewer::OverlayLabel& l : o.labels)
        if (!l.big) draw_label(p, l, colour);
    p.setPen(QPen(colour, 2));
    p.setBrush(Qt::white);
    for (const Point& d : o.dots) p.drawEllipse(qpt(d), 4, 4);
    for (const viewer::OverlayLabel& l : o.labels)
        if (l.big) draw_label(p, l, colour);
}

void MapView::_draw_rubber(QPainter& p) const {
    if (!m_rubber || !m_measure.active()) return;
    const View view = current_view();
    const Point target = view.pt(*m_rubber);
    if (m_snap_kind) draw_snap_marker(p, target.x, target.y, *m_snap_kind);
    const std::vector<Point>& pts = m_measure.points();
    if (pts.empty()) return;
    const QColor colour(QString::fromLatin1(MEASURE_COLOR));
    p.setBrush(Qt::NoBrush);
    p.setPen(dashed(colour, 2, 4, 3));
    p.drawLine(qpt(view.pt(pts.back())), qpt(target));
    if (m_measure.mode() == viewer::MeasureMode::area && pts.size() >= 2) {
        p.setPen(dashed(colour, 1, 2, 4));
        p.drawLine(qpt(target), qpt(view.pt(pts.front())));
    }
}

// --- Identify, the info text and the context menu -------------------------------------------

void MapView::_identify(double x, double y) {
    if (!has_data()) return;
    viewer::Identified r = viewer::identify(*m_scene, _shape_index(), {x, y}, converter_factory);
    m_selected = r.selected;
    m_marker.reset();
    _show_info(r.info, {x, y});
    request_redraw();
}

void MapView::_show_info(const std::vector<viewer::InfoRun>& runs, Point at, bool switch_tab) {
    m_info->clear();
    m_click_xy = at;
    m_btn_gmaps->setEnabled(true);
    QTextCursor c(m_info->document());
    QTextBlockFormat block;
    block.setTopMargin(INFO_LINE_GAP);
    block.setBottomMargin(INFO_LINE_GAP);
    c.setBlockFormat(block);
    for (const viewer::InfoRun& run : runs) c.insertText(qs(run.text), info_style(style_name(run.style)));
    m_info->moveCursor(QTextCursor::Start);
    if (switch_tab) m_tabs->setCurrentIndex(INFO_TAB);
}

void MapView::_context_menu(double x, double y, QPoint global) {
    m_menu_xy = Point{x, y};
    // Not modal: the menu grabs the pointer while it is open and lets go when it closes.
    m_ctx_menu->popup(global);
}

void MapView::_copy(bool latlon) {
    if (!m_menu_xy) return;
    std::string text;
    try {
        text = latlon ? viewer::copy_latlon_text(*m_menu_xy, converter_factory) : viewer::copy_xy_text(*m_menu_xy);
    } catch (const std::exception& e) {
        set_message(qs(e.what()), "err", true, errlog::details_of(e));
        return;
    }
    QGuiApplication::clipboard()->setText(qs(text));
    set_message(qs(viewer::copied_message(text)), "ok");
}

void MapView::_open_link(const viewer::MapsLink& link) {
    if (link.warning) set_message(qs(*link.warning), "warn");
    if (!platform::open_url(link.url))
        set_message(QStringLiteral("Không mở được trình duyệt web: ") + qs(link.url), "warn");
}

void MapView::open_gmaps_at(double x, double y, double zoom) {
    try {
        _open_link(viewer::gmaps_at({x, y}, converter_factory, zoom));
    } catch (const std::exception& e) {
        set_message(qs(e.what()), "err", true, errlog::details_of(e));
    }
}

void MapView::open_gmaps_view() {
    if (!has_data()) return;
    try {
        _open_link(viewer::gmaps_view(current_view(), converter_factory));
    } catch (const std::exception& e) {
        set_message(qs(e.what()), "err", true, errlog::details_of(e));
    }
}

// --- Search ---------------------------------------------------------------------------------

void MapView::search_text() {
    if (!has_data()) return;
    auto list = viewer::text_search(*m_scene, m_text_ix, utf8(m_ent_q->text()), contains_checked(this));
    if (list) _show_results(std::move(*list));
}

void MapView::search_area() {
    if (!has_data()) return;
    std::optional<viewer::ResultList> list;
    try {
        list = viewer::area_search(*m_scene, m_text_ix, utf8(entry_text(this, "var_amin")),
                                   utf8(entry_text(this, "var_amax")), area_source(this));
    } catch (const ValueError& e) {
        // A hint beside the list, not a failure: nothing is logged and the list stays.
        set_fitting_text(m_lbl_count, qs(e.what()));
        return;
    }
    if (list) _show_results(std::move(*list));
}

void MapView::search_coordinate() {
    viewer::PositionSearch r =
        viewer::search_position(*m_scene, _shape_index(), utf8(m_ent_coord->text()), current_view(), converter_factory);
    set_message(qs(r.message), viewer::message_kind_name(r.kind));
    if (r.refocus_entry) m_ent_coord->setFocus(Qt::OtherFocusReason);
    if (r.placement && r.placement->marker) _place(*r.placement, *r.placement->marker);
}

void MapView::_show_results(viewer::ResultList list) {
    m_found = std::move(list);
    {
        // Emptying the list is no selection to go to.
        const QSignalBlocker quiet(m_results);
        m_results->clear();
    }
    QList<QTreeWidgetItem*> rows;
    const std::size_t n = std::min(m_found.results.size(), MAX_RESULTS);
    rows.reserve(qsizetype(n));
    for (std::size_t i = 0; i < n; ++i) {
        const viewer::SearchResult& r = m_found.results[i];
        auto* item = new QTreeWidgetItem();
        item->setData(0, Qt::UserRole, QString::number(i));
        item->setText(0, qs(r.text));
        item->setText(1, qs(viewer::area_cell(r)));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(2, qs(r.layer));
        rows.append(item);
    }
    m_results->addTopLevelItems(rows);
    set_fitting_text(m_lbl_count, qs(viewer::count_label(m_found)));
    // The first finding is visited at once, as if the user had picked it.
    if (!rows.isEmpty()) m_results->setCurrentItem(rows.front());
}

void MapView::_goto_result() {
    const QList<QTreeWidgetItem*> picked = m_results->selectedItems();
    if (picked.isEmpty()) return;
    bool ok = false;
    const qulonglong i = picked.front()->data(0, Qt::UserRole).toString().toULongLong(&ok);
    if (!ok || i >= m_found.results.size()) return;
    const viewer::SearchResult& r = m_found.results[std::size_t(i)];
    _place(viewer::goto_result(*m_scene, _shape_index(), r, current_view(), converter_factory), r.point);
}

void MapView::_place(const viewer::Placement& placement, Point at) {
    _set_view(placement.view.cx, placement.view.cy, placement.view.s);
    m_selected = placement.selected;
    m_marker = placement.marker;
    _show_info(placement.info, at, placement.show_info_tab);
    request_redraw();
}

}  // namespace dovivi::desktop
