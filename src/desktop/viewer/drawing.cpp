// How the map view turns its state into the picture: one cairo frame per redraw over the
// background imagery, with the scale bar and the imagery credit; the empty and loading
// screens; the background choice and its poll; the theme; the way into printing.

#include <QComboBox>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "core/printing/printing.hpp"
#include "core/render/fonts.hpp"
#include "core/render/renderer.hpp"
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

// A frame is drawn in at most this many bands of at least this many rows, one per core.
constexpr int MAX_BANDS = 8;
constexpr int MIN_BAND_ROWS = 64;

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

// Everything one frame needs, copied on the window thread; the render worker reads nothing else.
struct FrameJob {
    std::shared_ptr<const Scene> scene;
    View view;              // canvas pixels
    double dpr = 1.0;       // device pixels per canvas pixel
    int dw = 0, dh = 0;     // the frame in device pixels
    RenderOptions options;  // without the background, which the worker asks for
    std::shared_ptr<Basemap> basemap;
    std::optional<Converter> conv;
    Surface target;  // pixels to draw into: a spare frame of this size, or none
    bool scalebar = false;
    RgbF scalebar_fg;
    RgbF scalebar_fg_on_map;
    double bar_x = 0, bar_y = 0, bar_target = 0, bar_font = 0;
    double credit_font = 0, credit_pad = 0, credit_h = 0, credit_inset = 0, credit_base = 0;
    unsigned generation = 0;
};

struct FrameResult {
    Surface pixels;
    View view;
    double dpr = 1.0;
    RenderCounts counts;
    unsigned generation = 0;
    std::optional<std::string> background_error;
    std::optional<errlog::FailureDetails> details;
    std::exception_ptr failure;
};

namespace detail {

int band_count(int rows) {
    const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    return std::clamp(std::min(cores, rows / MIN_BAND_ROWS), 1, MAX_BANDS);
}

// Cairo spends nearly all of a frame rasterising, which for a big drawing takes too long for
// one core. What to draw is chosen once; each band is drawn by its own thread through a surface
// of its own over those rows of the frame's pixels, so that no cairo object is shared between
// threads. Every pixel is drawn by exactly one band from the same geometry, so the frame is the
// one a single pass would make. Texts too are drawn per band: on a raster the renderer builds
// a text's outlines only in the bands it reaches and fills only the band's rows of it.
RenderCounts draw_bands(cairo_surface_t* frame, const Scene& scene, const View& view, const RenderOptions& o,
                        double dpr, int bands) {
    cairo_surface_flush(frame);
    const int dw = cairo_image_surface_get_width(frame), dh = cairo_image_surface_get_height(frame);
    const int stride = cairo_image_surface_get_stride(frame);
    unsigned char* pixels = cairo_image_surface_get_data(frame);
    const std::size_t n = std::size_t(std::clamp(bands, 1, std::max(1, dh)));

    const dovivi::detail::Selection sel = dovivi::detail::select(scene, view, o);
    std::vector<RenderCounts> counts(n);
    std::vector<std::exception_ptr> failures(n);
    auto draw_band = [&](std::size_t k) {
        try {
            const int y0 = int(std::size_t(dh) * k / n), y1 = int(std::size_t(dh) * (k + 1) / n);
            Surface band(cairo_image_surface_create_for_data(pixels + std::ptrdiff_t(y0) * stride, CAIRO_FORMAT_ARGB32,
                                                             dw, y1 - y0, stride));
            Context ctx(band.get());
            cairo_translate(ctx, 0, -y0);
            if (dpr != 1.0) cairo_scale(ctx, dpr, dpr);
            counts[k] = dovivi::detail::draw(ctx, scene, view, o, sel);
            cairo_surface_flush(band.get());
        } catch (...) {
            failures[k] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(n - 1);
    for (std::size_t k = 1; k < n; ++k) helpers.emplace_back(draw_band, k);
    draw_band(0);
    for (auto& t : helpers) t.join();
    cairo_surface_mark_dirty(frame);
    for (const auto& f : failures)
        if (f) std::rethrow_exception(f);
    return counts[0];
}

}  // namespace detail

namespace {

// The worker's half of a frame: background, drawing, scale bar, credit.
std::shared_ptr<FrameResult> render_frame(FrameJob job) {
    auto r = std::make_shared<FrameResult>();
    r->view = job.view;
    r->dpr = job.dpr;
    r->generation = job.generation;
    try {
        Surface background;
        if (job.basemap && job.conv) {
            try {
                background = job.basemap->surface(job.view, *job.conv, false, job.dw, job.dh);
            } catch (const std::exception& e) {
                r->background_error = e.what();
                r->details = errlog::details_of(e);
            }
        }
        Surface frame = job.target ? std::move(job.target) : Surface::image(job.dw, job.dh);
        RenderOptions o = job.options;
        o.basemap = background;
        o.basemap_scale = 1.0 / job.dpr;
        r->counts = detail::draw_bands(frame.get(), *job.scene, job.view, o, job.dpr, detail::band_count(job.dh));

        Context ctx(frame.get());
        if (job.dpr != 1.0) cairo_scale(ctx, job.dpr, job.dpr);
        if (job.scalebar)
            scalebar(ctx, job.view, job.bar_x, job.bar_y, background ? job.scalebar_fg_on_map : job.scalebar_fg,
                     job.bar_target, job.bar_font);
        if (background) {
            const std::string credit = job.basemap->credit();
            const double w = job.view.w, h = job.view.h;
            cairo_select_font_face(ctx, ui_font_family(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(ctx, job.credit_font);
            cairo_text_extents_t te;
            cairo_text_extents(ctx, credit.c_str(), &te);
            const double a = te.x_advance;
            cairo_rectangle(ctx, w - a - job.credit_pad, h - job.credit_h, a + job.credit_pad, job.credit_h);
            cairo_set_source_rgba(ctx, 0, 0, 0, 0.55);
            cairo_fill(ctx);
            cairo_set_source_rgb(ctx, 0.9, 0.9, 0.9);
            cairo_move_to(ctx, w - a - job.credit_inset, h - job.credit_base);
            cairo_show_text(ctx, credit.c_str());
        }
        cairo_surface_flush(frame.get());
        r->pixels = std::move(frame);
    } catch (...) {
        r->failure = std::current_exception();
    }
    return r;
}

}  // namespace

bool MapView::settled() const {
    return !m_redraw_timer->isActive() && !rendering() && !m_redraw_again;
}

void MapView::request_redraw() {
    m_redraw_timer->start();  // restarts a pending one
    // Meanwhile the last frame, placed for the new view, previews a zoom or a pan.
    m_canvas->update();
}

void MapView::redraw() {
    m_redraw_timer->stop();
    if (!has_data() || m_loading) {
        m_screen = m_loading ? Screen::loading : Screen::empty;
        m_lbl_stats->clear();
        m_canvas->update();
        return;
    }
    // The canvas shows the same picture until the frame is in, unless the screen changes
    // here: a repaint now would only copy the old frame again, on a core the frame needs.
    if (m_screen != Screen::map) {
        m_screen = Screen::map;
        m_canvas->update();
    }
    if (m_render_thread.joinable()) {
        // One frame at a time; the newest state is drawn as soon as this one is in.
        m_redraw_again = true;
        return;
    }
    _start_frame();
}

void MapView::_start_frame() {
    const auto [w, h] = _wh();
    FrameJob job;
    job.scene = m_scene;
    job.view = current_view(w, h);
    // Drawn at the screen's own pixels, so lines and texts stay sharp on scaled displays;
    // every size is in canvas pixels, which the context's scale maps onto them.
    job.dpr = m_canvas->devicePixelRatioF();
    job.dw = std::max(1, int(std::lround(w * job.dpr)));
    job.dh = std::max(1, int(std::lround(h * job.dpr)));
    job.generation = m_generation;

    RenderOptions& o = job.options;
    o.theme = m_theme;
    o.show_text = m_var_text;
    o.fill_all = m_var_fill;
    o.lw = m_lw;
    o.max_shapes = MAX_SHAPES;
    o.max_texts = MAX_TEXTS;
    o.min_px = MIN_PIXELS;
    o.min_text_px = MIN_TEXT_PX;
    o.selected = m_selected;
    o.marker = m_marker;

    if (m_basemap) {
        try {
            job.conv = converter_factory();
            job.basemap = m_basemap;
        } catch (const std::exception& e) {
            set_message(QStringLiteral("Không dựng được nền bản đồ: ") + QString::fromUtf8(e.what()), "warn", true,
                        errlog::details_of(e));
        }
    }

    const double metres = px(120) / m_scale;
    job.scalebar = std::isfinite(metres) && metres >= SCALEBAR_MIN_M && metres < SCALEBAR_MAX_M;
    job.scalebar_fg = m_theme == Theme::dark ? RgbF{0.92, 0.93, 0.95} : RgbF{0.1, 0.1, 0.1};
    job.scalebar_fg_on_map = RgbF{0.92, 0.93, 0.95};
    job.bar_x = px(18);
    job.bar_y = h - px(16);
    job.bar_target = px(120);
    job.bar_font = px(10);
    job.credit_font = px(9);
    job.credit_pad = px(14);
    job.credit_h = px(20);
    job.credit_inset = px(7);
    job.credit_base = px(6);

    // The frame shown before the last one is drawn over again when nothing else holds it.
    if (m_spare && cairo_surface_get_reference_count(m_spare.get()) == 1 &&
        cairo_image_surface_get_width(m_spare.get()) == job.dw &&
        cairo_image_surface_get_height(m_spare.get()) == job.dh)
        job.target = std::move(m_spare);
    m_spare = Surface();

    m_render_thread = std::thread([this, job = std::move(job)]() mutable {
        std::shared_ptr<FrameResult> r = render_frame(std::move(job));
        QMetaObject::invokeMethod(
            this, [this, r] { _frame_done(r); }, Qt::QueuedConnection);
    });
}

void MapView::_frame_done(const std::shared_ptr<FrameResult>& r) {
    if (m_render_thread.joinable()) m_render_thread.join();
    if (r->background_error)
        set_message(QStringLiteral("Không dựng được nền bản đồ: ") + QString::fromStdString(*r->background_error),
                    "warn", true, r->details);
    // A frame of a drawing that has since been replaced is dropped, never shown.
    if (r->pixels && r->generation == m_generation) {
        m_spare = std::move(m_frame_surface);
        m_frame_surface = std::move(r->pixels);
        m_frame_image = wrap(m_frame_surface, r->dpr);
        m_frame_view = r->view;
        m_counts = r->counts;
        ++m_frames;
        if (m_screen == Screen::map) {
            m_lbl_stats->setText(qs(printing::_thousands(double(m_counts.shapes_drawn)) + " / " +
                                    printing::_thousands(double(m_counts.shapes_in_window)) + " hình  ·  " +
                                    printing::_thousands(double(m_counts.texts_drawn)) + " chữ"));
        }
        m_canvas->update();
    }
    if (m_redraw_again) {
        m_redraw_again = false;
        redraw();
    }
    if (r->failure) std::rethrow_exception(r->failure);
}

QRectF MapView::_frame_rect() const {
    // Where the last frame lands in the current view: scaled by the ratio of the scales and
    // placed by its own top-left corner, then moved with a drag in progress.
    const View& f = m_frame_view;
    const double k = m_scale / f.s;
    const Point corner = to_screen(f.cx - f.w / (2.0 * f.s), f.cy + f.h / (2.0 * f.s));
    return QRectF(corner.x + m_pan.x(), corner.y + m_pan.y(), f.w * k, f.h * k);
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
