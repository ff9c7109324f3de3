// How the map view turns its state into the picture: one cairo frame per redraw over the
// background imagery, with the scale bar and the imagery credit; the empty and loading
// screens; the background choice and its poll; the theme; the way into printing.

#include <QComboBox>
#include <QLabel>
#include <QTimer>
#include <cmath>
#include <thread>

#include "core/printing/printing.hpp"
#include "desktop/ui/ui_theme.hpp"
#include "desktop/viewer/canvas.hpp"
#include "desktop/viewer/viewer.hpp"

namespace dovivi::desktop {

using ui::px;

namespace {

// The scale bar's label prints lengths with up to six significant digits and no exponent
// from 0.0001 m to 999,999 km; outside that range (absurd drawings) no bar is drawn at all.
constexpr double SCALEBAR_MIN_M = 1e-4;
constexpr double SCALEBAR_MAX_M = 1e9;

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

void release_surface(void* info) {
    cairo_surface_destroy(static_cast<cairo_surface_t*>(info));
}

// A GUI image over the surface's own pixels, no copy: cairo's ARGB32 is premultiplied 32-bit
// native-endian, which is exactly Qt's ARGB32_Premultiplied. The image holds a reference, so
// the pixels outlive the view's handle on them if the image is copied.
QImage wrap(const Surface& s, qreal dpr) {
    cairo_surface_t* raw = s.get();
    QImage img(cairo_image_surface_get_data(raw), cairo_image_surface_get_width(raw),
               cairo_image_surface_get_height(raw), cairo_image_surface_get_stride(raw),
               QImage::Format_ARGB32_Premultiplied, release_surface, cairo_surface_reference(raw));
    img.setDevicePixelRatio(dpr);
    return img;
}

}  // namespace

void MapView::request_redraw() {
    m_redraw_timer->start();  // restarts a pending one
}

void MapView::redraw() {
    m_redraw_timer->stop();
    m_pan = {};
    if (!has_data() || m_loading) {
        m_screen = m_loading ? Screen::loading : Screen::empty;
        m_lbl_stats->clear();
        m_canvas->update();
        return;
    }
    const auto [w, h] = _wh();
    _render_frame(w, h);
    m_screen = Screen::map;
    m_lbl_stats->setText(qs(printing::_thousands(double(m_counts.shapes_drawn)) + " / " +
                            printing::_thousands(double(m_counts.shapes_in_window)) + " hình  ·  " +
                            printing::_thousands(double(m_counts.texts_drawn)) + " chữ"));
    m_canvas->update();
}

void MapView::_render_frame(int w, int h) {
    // Rendered at the screen's own pixels, so lines and texts stay sharp on scaled displays;
    // all sizes below are canvas pixels, which the context's scale maps onto them.
    const qreal dpr = m_canvas->devicePixelRatioF();
    const int dw = std::max(1, int(std::lround(w * dpr)));
    const int dh = std::max(1, int(std::lround(h * dpr)));
    const View view = current_view(w, h);

    Surface background;
    if (m_basemap) {
        try {
            const Converter conv = converter_factory();
            background = m_basemap->surface(view, conv, false, dw, dh);
        } catch (const std::exception& e) {
            set_message(QStringLiteral("Không dựng được nền bản đồ: ") + QString::fromUtf8(e.what()), "warn", true,
                        errlog::details_of(e));
            background = Surface();
        }
    }

    // The pixels are reused while the canvas keeps its size: the previous frame is replaced
    // in place, all on this thread, and only the wrapper image is made anew.
    if (!m_surface || cairo_image_surface_get_width(m_surface.get()) != dw ||
        cairo_image_surface_get_height(m_surface.get()) != dh) {
        m_frame_image = QImage();
        m_surface = Surface::image(dw, dh);
    }
    {
        Context ctx(m_surface.get());
        if (dpr != 1.0) cairo_scale(ctx, dpr, dpr);

        RenderOptions o;
        o.theme = m_theme;
        o.show_text = m_var_text;
        o.fill_all = m_var_fill;
        o.basemap = background;
        o.basemap_scale = 1.0 / dpr;
        o.lw = m_lw;
        o.max_shapes = MAX_SHAPES;
        o.max_texts = MAX_TEXTS;
        o.min_px = MIN_PIXELS;
        o.min_text_px = MIN_TEXT_PX;
        o.selected = m_selected;
        o.marker = m_marker;
        m_counts = dovivi::render(ctx, *m_scene, view, o);

        const double metres = px(120) / m_scale;
        if (std::isfinite(metres) && metres >= SCALEBAR_MIN_M && metres < SCALEBAR_MAX_M) {
            const RgbF fg = (m_theme == Theme::dark || background) ? RgbF{0.92, 0.93, 0.95} : RgbF{0.1, 0.1, 0.1};
            scalebar(ctx, view, px(18), h - px(16), fg, px(120), px(10));
        }

        if (background) {
            const std::string credit = m_basemap->credit();
            cairo_select_font_face(ctx, "Segoe UI", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(ctx, px(9));
            cairo_text_extents_t te;
            cairo_text_extents(ctx, credit.c_str(), &te);
            const double a = te.x_advance;
            cairo_rectangle(ctx, w - a - px(14), h - px(20), a + px(14), px(20));
            cairo_set_source_rgba(ctx, 0, 0, 0, 0.55);
            cairo_fill(ctx);
            cairo_set_source_rgb(ctx, 0.9, 0.9, 0.9);
            cairo_move_to(ctx, w - a - px(7), h - px(6));
            cairo_show_text(ctx, credit.c_str());
        }
    }
    cairo_surface_flush(m_surface.get());
    m_frame_image = wrap(m_surface, dpr);
    ++m_frames;
}

// --- Background imagery -------------------------------------------------------------------

void MapView::_dispose_basemap() {
    if (!m_basemap) return;
    // Dropping a basemap stops its download threads, which may wait for a stalled server to
    // notice the cancel; a thread of its own does that, never the window.
    std::thread([old = std::move(m_basemap)]() mutable { old.reset(); }).detach();
    m_basemap.reset();
}

void MapView::set_basemap(const QString& name) {
    if (name == QString::fromUtf8(NO_BASEMAP)) {
        _dispose_basemap();
        set_message(QStringLiteral("Đã tắt nền bản đồ."));
    } else {
        const std::string provider = name.toStdString();
        if (find_provider(provider) == nullptr) {
            set_message(QStringLiteral("Không có nền bản đồ: ") + name, "warn");
            return;
        }
        if (!m_basemap || m_basemap->provider() != provider) {
            _dispose_basemap();
            m_basemap = std::make_shared<Basemap>(provider);
        }
        set_message(QStringLiteral("Nền: ") + name + QStringLiteral(" — đang tải ảnh (cần Internet)…"));
    }
    const int index = m_base_choice->findText(name);
    if (index >= 0 && m_base_choice->currentIndex() != index) m_base_choice->setCurrentIndex(index);
    request_redraw();
}

void MapView::_poll_basemap() {
    if (m_basemap && m_basemap->dirty()) {
        m_basemap->clear_dirty();
        request_redraw();
        // Reported once per finished batch: a download that ends raises dirty again.
        if (!m_basemap->busy()) {
            QString text =
                QStringLiteral("Nền: ") + qs(m_basemap->provider()) + QStringLiteral(" — ") + qs(m_basemap->credit());
            const int errors = m_basemap->errors();
            if (errors > 0) {
                const std::string last = m_basemap->last_error();
                text += QStringLiteral("  ·  %1 ô ảnh không tải được (kiểm tra Internet%2)")
                            .arg(errors)
                            .arg(last.empty() ? QString() : QStringLiteral(", lỗi ") + qs(last));
            }
            set_message(text, errors > 0 ? "warn" : "info");
        }
    }
    m_poll_timer->start(POLL_EVERY_MS);
}

// --- Theme and printing -------------------------------------------------------------------

void MapView::toggle_theme() {
    m_theme = m_theme == Theme::dark ? Theme::light : Theme::dark;
    m_canvas->update();
    request_redraw();
}

void MapView::print_dialog() {
    if (!has_data()) return;
    if (on_print) on_print();
}

}  // namespace dovivi::desktop
