#include "desktop/viewer/canvas.hpp"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

#include "core/platform/platform.hpp"
#include "desktop/ui/ui_theme.hpp"
#include "desktop/viewer/viewer.hpp"

namespace dovivi::desktop {

using ui::C;

namespace {

QColor rgb(const char* hex) {
    return QColor(QString::fromLatin1(hex));
}

// The empty screen's text colour per theme; the other colours come from the palette.
QColor screen_fg(Theme theme) {
    return rgb(theme == Theme::dark ? "#e6e9ef" : "#222222");
}

// A text centred on (cx, cy) the way a canvas text anchored at its centre is: the middle of
// its line box (ascent plus descent) on cy.
void centred_text(QPainter& p, double cx, double cy, const QString& text, const QFont& f, const QColor& colour) {
    p.setFont(f);
    p.setPen(colour);
    const QFontMetricsF fm(f);
    const double w = fm.horizontalAdvance(text);
    p.drawText(QPointF(cx - w / 2.0, cy + (fm.ascent() - fm.descent()) / 2.0), text);
}

// Whether two placements of the frame land on the same pixels. The frame's placement comes
// back through the drawing-to-canvas transform, which leaves rounding of a billionth of a
// pixel or so; an exact comparison would send every frame down the slow, blending path.
bool same_place(const QRectF& a, const QRectF& b) {
    constexpr double TOL_PX = 1e-3;
    return std::abs(a.left() - b.left()) < TOL_PX && std::abs(a.top() - b.top()) < TOL_PX &&
           std::abs(a.right() - b.right()) < TOL_PX && std::abs(a.bottom() - b.bottom()) < TOL_PX;
}

}  // namespace

MapCanvas::MapCanvas(MapView* view, QWidget* parent) : QWidget(parent), m_view(view) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::CrossCursor);
    setMinimumSize(10, 10);
}

const QImage& MapCanvas::logo() {
    if (!m_logo_tried) {
        m_logo_tried = true;
        const auto path = platform::program_dir() / "assets" / "icon.png";
        QImage img(QString::fromStdString(platform::path_to_utf8(path)));
        if (!img.isNull()) {
            const qreal dpr = devicePixelRatioF();
            const int side = qRound(64 * dpr);
            m_logo = img.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            m_logo.setDevicePixelRatio(dpr);
        }
    }
    return m_logo;
}

void MapCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor bg = rgb(canvas_bg(m_view->theme()));
    const MapView::Screen screen = m_view->screen();
    if (screen != MapView::Screen::map) {
        p.fillRect(rect(), bg);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        if (screen == MapView::Screen::loading)
            paint_loading(p, m_view->loading().value_or(QString()));
        else
            paint_empty(p);
        return;
    }

    const QImage& frame = m_view->frame();
    const QRectF at = m_view->_frame_rect();
    const QRectF exact(QPointF(0, 0), frame.deviceIndependentSize());
    if (frame.isNull()) {
        // The first frame of a drawing is still being drawn; the tools' marks show already.
        p.fillRect(rect(), bg);
    } else if (same_place(at, exact) && exact.width() >= width() && exact.height() >= height()) {
        // The frame is opaque and in place: copying it is the same as blending it, and faster.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QPointF(0, 0), frame);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        // Moved or scaled since it was drawn: the canvas background shows around it, as an
        // empty canvas would, until the next frame is in.
        p.fillRect(rect(), bg);
        p.drawImage(at, frame);
    }

    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.translate(m_view->pan_offset());
    m_view->_draw_measure(p);
    m_view->_draw_rubber(p);
}

void MapCanvas::paint_empty(QPainter& p) {
    const double w = width(), h = height();
    const double y0 = h / 2.0 - 120.0;
    const QColor fg = screen_fg(m_view->theme());
    QPen dash(rgb(C.border), 2.0);
    dash.setDashPattern({3.0, 2.0});  // in pen widths: 6 on, 4 off at width 2
    dash.setCapStyle(Qt::FlatCap);
    p.setPen(dash);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(QPointF(w / 2 - 230, y0), QPointF(w / 2 + 230, h / 2 + 120)));

    const QImage& img = logo();
    if (!img.isNull())
        p.drawImage(QRectF(w / 2 - 32, y0 + 62 - 32, 64, 64), img);
    else
        centred_text(p, w / 2, y0 + 62, QStringLiteral("🗺"), ui::font(34), fg);
    centred_text(p, w / 2, y0 + 118, QStringLiteral("Mở bản đồ quy hoạch"), ui::font(15, true), fg);
    centred_text(p, w / 2, y0 + 148, QStringLiteral("DWG · DXF · DGN (V7) · ZTD"), ui::font(10), rgb(C.muted));
    centred_text(p, w / 2, y0 + 190, QStringLiteral("Bấm vào đây hoặc nhấn Ctrl+O"), ui::font(11, true), rgb(C.accent));
}

void MapCanvas::paint_loading(QPainter& p, const QString& text) {
    const double w = width(), h = height();
    const QColor fg = screen_fg(m_view->theme());
    centred_text(p, w / 2, h / 2 - 14, QStringLiteral("⏳"), ui::font(30), fg);
    centred_text(p, w / 2, h / 2 + 30, text, ui::font(13), fg);
    centred_text(p, w / 2, h / 2 + 56, QStringLiteral("File lớn có thể mất 1–2 phút ở lần đầu; lần sau mở nhanh hơn."),
                 ui::font(10), rgb(C.muted));
}

void MapCanvas::mousePressEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (e->button() == Qt::LeftButton)
        m_view->_on_press(pos);
    else if (e->button() == Qt::RightButton)
        m_view->_on_right_click(pos, e->globalPosition().toPoint());
    e->accept();
}

void MapCanvas::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (e->buttons() & Qt::LeftButton) m_view->_on_drag(pos);
    m_view->_on_motion(pos);
    e->accept();
}

void MapCanvas::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) m_view->_on_release(e->position().toPoint());
    e->accept();
}

void MapCanvas::mouseDoubleClickEvent(QMouseEvent* e) {
    // Takes the place of the second press: it starts no gesture and adds no point.
    if (e->button() == Qt::LeftButton) m_view->_on_double_click(e->position().toPoint());
    e->accept();
}

void MapCanvas::wheelEvent(QWheelEvent* e) {
    m_view->_on_wheel(e->angleDelta().y(), e->position().toPoint());
    e->accept();
}

void MapCanvas::keyPressEvent(QKeyEvent* e) {
    if (!m_view->_on_key(e->key())) QWidget::keyPressEvent(e);
}

void MapCanvas::enterEvent(QEnterEvent* e) {
    setFocus(Qt::MouseFocusReason);
    QWidget::enterEvent(e);
}

void MapCanvas::leaveEvent(QEvent* e) {
    m_view->_on_leave();
    QWidget::leaveEvent(e);
}

void MapCanvas::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    m_view->request_redraw();
}

}  // namespace dovivi::desktop
