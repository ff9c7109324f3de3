#include "core/printing/printing.hpp"

#include <cairo-pdf.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <numbers>

#include "core/model/error.hpp"
#include "core/model/numfmt.hpp"
#include "core/model/text.hpp"
#include "core/model/utf8.hpp"
#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"
#include "core/render/fonts.hpp"
#include "core/render/renderer.hpp"
#include "core/render/text_draw.hpp"

namespace dovivi::printing {

namespace {

// The map's limits on paper: far more than a screen frame, down to hairline shapes.
constexpr double PRINT_LW = 0.35;
constexpr std::size_t PRINT_MAX_SHAPES = 200000;
constexpr std::size_t PRINT_MAX_TEXTS = 40000;
constexpr double PRINT_MIN_PX = 0.25;
constexpr double PRINT_MIN_TEXT_PX = 1.6;
// Background raster: 200 dots per inch, longer side capped so that A0 stays within memory.
constexpr double BASEMAP_DPI = 200.0;
constexpr double BASEMAP_MAX_PX = 6000.0;
// A grid needs a handful of lines; a view whose numbers make more than this is nonsense.
constexpr double MAX_GRID_LINES = 1000.0;

std::optional<double> parse_number(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

std::string upper(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = utf8proc_ssize_t(s.size());
    while (left > 0) {
        utf8proc_int32_t cp;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {  // a bad byte: keep it as the replacement character and move on
            cp = 0xFFFD;
            n = 1;
        }
        utf8proc_uint8_t buf[4];
        const utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_toupper(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), std::size_t(m));
        p += n;
        left -= n;
    }
    return out;
}

std::string today() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    return buf;
}

// The general number format: up to six significant digits, no trailing zeros.
std::string general(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

void font(cairo_t* ctx, bool bold, double size) {
    cairo_select_font_face(ctx, text_font_family(), CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(ctx, size);
}

// Every text on the page passes through cairo_text: a title, a file name or a credit that
// cairo refuses would otherwise stop the whole page.
double advance(cairo_t* ctx, const std::string& s) {
    cairo_text_extents_t te;
    cairo_text_extents(ctx, detail::cairo_text(s).c_str(), &te);
    return te.x_advance;
}

void text_at(cairo_t* ctx, double x, double y, const std::string& s) {
    cairo_move_to(ctx, x, y);
    cairo_show_text(ctx, detail::cairo_text(s).c_str());
}

// One grid label on a patch of paper, so that no line of the grid runs through it.
void grid_label(cairo_t* ctx, double x, double y, const std::string& s) {
    cairo_font_extents_t fe;
    cairo_font_extents(ctx, &fe);
    const double w = advance(ctx, s);
    constexpr double PAD = 0.8;
    cairo_set_source_rgb(ctx, 1, 1, 1);
    cairo_rectangle(ctx, x - PAD, y - fe.ascent - PAD, w + 2 * PAD, fe.ascent + fe.descent + 2 * PAD);
    cairo_fill(ctx);
    cairo_set_source_rgb(ctx, 0.1, 0.1, 0.1);
    text_at(ctx, x, y, s);
}

}  // namespace

void _draw_grid(cairo_t* ctx, const View& view) {
    const Box b = view.box();
    const double step = _nice_step(std::max(b.xmax - b.xmin, b.ymax - b.ymin), 6);
    if (!(step > 0) || !std::isfinite(step)) return;
    cairo_save(ctx);
    cairo_set_line_width(ctx, 0.25);
    const double dash[2] = {2, 2};
    font(ctx, false, 6);
    auto each = [&](double lo, double hi, auto&& fn) {
        const double k0 = std::ceil(lo / step), k1 = std::floor(hi / step);
        if (!std::isfinite(k0) || !std::isfinite(k1) || k1 - k0 > MAX_GRID_LINES) return;
        // Counted, not stepped: far from the origin k0 + 1 may equal k0 in doubles.
        const long count = long(k1 - k0);
        for (long i = 0; i <= count; ++i) fn((k0 + double(i)) * step);
    };
    // Every line first, then every label over them: a label sits beside its own line but
    // across the lines of the other direction.
    cairo_set_dash(ctx, dash, 2, 0);
    cairo_set_source_rgba(ctx, 0.3, 0.3, 0.3, 0.8);
    each(b.xmin, b.xmax, [&](double gx) {
        const double x = view.pt(gx, view.cy).x;
        cairo_move_to(ctx, x, 0);
        cairo_line_to(ctx, x, view.h);
        cairo_stroke(ctx);
    });
    each(b.ymin, b.ymax, [&](double gy) {
        const double y = view.pt(view.cx, gy).y;
        cairo_move_to(ctx, 0, y);
        cairo_line_to(ctx, view.w, y);
        cairo_stroke(ctx);
    });
    cairo_set_dash(ctx, nullptr, 0, 0);
    each(b.xmin, b.xmax, [&](double gx) { grid_label(ctx, view.pt(gx, view.cy).x + 1.5, 7, _thousands(gx)); });
    each(b.ymin, b.ymax, [&](double gy) { grid_label(ctx, 2, view.pt(view.cx, gy).y - 1.5, _thousands(gy)); });
    cairo_restore(ctx);
}

namespace {

// Title block, scale bar, source line and north arrow, in page coordinates.
void draw_frame(cairo_t* ctx, const PrintOptions& o, double n) {
    const Rect& f = o.page.frame;
    const double left = f.x * MM, top = f.y * MM, right = (f.x + f.w) * MM, bottom = (f.y + f.h) * MM;
    cairo_save(ctx);
    cairo_set_source_rgb(ctx, 0, 0, 0);

    // The subtitle keeps its place at the right; the title takes what is left of the line.
    font(ctx, false, 8);
    const std::string sub = _subtitle(n, o.crs, o.date ? *o.date : today());
    const double sub_w = advance(ctx, sub);
    text_at(ctx, right - sub_w, top - 6 * MM, sub);
    const TitleFit title = _fit_title(ctx, upper(o.title), right - left - sub_w - 4 * MM, right - left);
    font(ctx, true, title.size);
    // The last line sits on the subtitle's baseline, or on the line above it.
    const double last = top - 6 * MM - (title.beside ? 0.0 : 1.25 * 8 + 0.25 * title.size);
    for (std::size_t i = 0; i < title.lines.size(); ++i) {
        const double above = static_cast<double>(title.lines.size() - 1 - i) * 1.2 * title.size;
        text_at(ctx, left, last - above, title.lines[i]);
    }

    // Scale bar: a round length near a fifth of the frame's width on the ground.
    const double by = bottom + 9 * MM;
    const double metres = f.w * n / 1000.0 / 5.0;
    const double p = std::pow(10.0, std::floor(std::log10(metres)));
    double len = p;
    for (double k : {2.0, 5.0})
        if (k * p <= metres) len = k * p;
    const double lpt = len * 1000.0 / n * MM;
    if (std::isfinite(lpt) && lpt > 0) {
        cairo_set_line_width(ctx, 0.4);
        for (int i = 0; i < 4; ++i) {
            cairo_rectangle(ctx, left + i * lpt / 4, by, lpt / 4, 3);
            const double c = i % 2 ? 1.0 : 0.0;
            cairo_set_source_rgb(ctx, c, c, c);
            cairo_fill_preserve(ctx);
            cairo_set_source_rgb(ctx, 0, 0, 0);
            cairo_stroke(ctx);
        }
        font(ctx, false, 7);
        text_at(ctx, left - 2, by + 10, "0");
        text_at(ctx, left + lpt - 2, by + 10, len >= 1000 ? general(len / 1000) + " km" : general(len) + " m");
    }

    std::string src;
    if (!o.src.empty()) src = "Nguồn: " + platform::path_to_utf8(platform::path_from_utf8(o.src).filename());
    if (o.base && !o.credit.empty()) src += (src.empty() ? "" : "   ·   ") + o.credit;
    if (!src.empty()) {
        font(ctx, false, 7);
        text_at(ctx, right - advance(ctx, src), by + 7, src);
    }

    // North arrow, inside the map near its top-right corner.
    const double ax = right - 9 * MM, ay = top + 12 * MM;
    cairo_new_path(ctx);
    cairo_arc(ctx, ax, ay, 16, 0, 2 * std::numbers::pi);
    cairo_set_source_rgba(ctx, 1, 1, 1, 0.85);
    cairo_fill(ctx);
    cairo_set_source_rgb(ctx, 0, 0, 0);
    cairo_move_to(ctx, ax, ay - 13);
    cairo_line_to(ctx, ax + 6, ay + 7);
    cairo_line_to(ctx, ax, ay + 3);
    cairo_close_path(ctx);
    cairo_fill(ctx);
    cairo_move_to(ctx, ax, ay - 13);
    cairo_line_to(ctx, ax - 6, ay + 7);
    cairo_line_to(ctx, ax, ay + 3);
    cairo_close_path(ctx);
    cairo_set_line_width(ctx, 0.6);
    cairo_stroke(ctx);
    font(ctx, true, 8);
    text_at(ctx, ax - 3, ay + 15, "B");
    cairo_restore(ctx);
}

// cairo's output goes straight into the temporary file; the first failure is kept so that the
// user hears its reason (disk full, size limit) rather than cairo's "error while writing".
struct PdfSink {
    TempFile* file;
    std::exception_ptr failure;
};

cairo_status_t write_stream(void* closure, const unsigned char* data, unsigned int length) {
    auto* sink = static_cast<PdfSink*>(closure);
    if (sink->failure) return CAIRO_STATUS_WRITE_ERROR;
    try {
        sink->file->write(std::string_view(reinterpret_cast<const char*>(data), length));
    } catch (...) {
        sink->failure = std::current_exception();
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

namespace {

// The title's lines at a given size within width: broken between words (inside a word wider
// than a line), at most MAX_TITLE_LINES, the last ending in "…" when text is left over.
std::vector<std::string> wrap_title(cairo_t* ctx, const std::string& text, double width) {
    const auto fits = [&](const std::string& s) { return advance(ctx, s) <= width; };
    // The longest run of whole code points from the start of s that fits (at least one).
    const auto cut = [&](const std::string& s) {
        std::size_t end = 0;
        for (std::size_t i = 0; i < s.size();) {
            const std::size_t next = i + std::max<std::size_t>(1, utf8_sequence_length(s, i));
            if (end > 0 && !fits(s.substr(0, next))) break;
            end = next;
            i = next;
        }
        return end;
    };
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t space = text.find(' ', start);
        if (space == std::string::npos) space = text.size();
        std::string word = text.substr(start, space - start);
        start = space + 1;
        if (word.empty()) continue;
        if (const std::string joined = line.empty() ? word : line + " " + word; fits(joined)) {
            line = joined;
            continue;
        }
        if (!line.empty()) lines.push_back(std::move(line));
        line.clear();
        while (!fits(word)) {
            const std::size_t n = cut(word);
            lines.push_back(word.substr(0, n));
            word.erase(0, n);
        }
        line = std::move(word);
    }
    if (!line.empty()) lines.push_back(std::move(line));
    if (lines.size() > MAX_TITLE_LINES) {
        std::string last = lines[MAX_TITLE_LINES - 1];
        while (!last.empty() && !fits(last + "…")) {
            std::size_t back = last.size() - 1;
            while (back > 0 && (static_cast<unsigned char>(last[back]) & 0xC0) == 0x80) --back;
            last.erase(back);
        }
        lines.resize(MAX_TITLE_LINES);
        lines.back() = last + "…";
    }
    return lines;
}

}  // namespace

TitleFit _fit_title(cairo_t* ctx, std::string_view title, double beside_width, double full_width) {
    const std::string text = detail::cairo_text(title);
    TitleFit fit;
    fit.lines = {text};
    font(ctx, true, TITLE_SIZE);
    const double width = advance(ctx, text);
    if (width <= beside_width || text.empty()) return fit;
    // A hair below the exact ratio, so that rounding in the font's metrics cannot overflow.
    const double beside = TITLE_SIZE * beside_width / width * 0.999;
    if (beside >= MIN_TITLE_SIZE) {
        fit.size = beside;
        return fit;
    }
    // Too long to share the subtitle's line: the title moves above it, across the frame.
    fit.beside = false;
    fit.size = std::min(TITLE_SIZE, TITLE_SIZE * full_width / width * 0.999);
    if (fit.size >= MIN_TITLE_SIZE) return fit;
    fit.size = MIN_TITLE_SIZE;
    font(ctx, true, MIN_TITLE_SIZE);
    fit.lines = wrap_title(ctx, text, full_width);
    return fit;
}

PageLayout _layout(std::string_view paper, bool portrait, bool frame_on) {
    const auto it = std::find_if(PAPERS.begin(), PAPERS.end(), [&](const Paper& p) { return p.name == paper; });
    if (it == PAPERS.end()) throw ValueError("Khổ giấy không hợp lệ: " + std::string(paper));
    PageLayout l;
    l.w = portrait ? it->short_mm : it->long_mm;
    l.h = portrait ? it->long_mm : it->short_mm;
    const double head = frame_on ? 16 : 0, foot = frame_on ? 18 : 0;
    l.frame = {10, 10 + head, l.w - 20, l.h - 20 - head - foot};
    return l;
}

double _denominator(std::string_view choice, std::string_view custom_text, const Box& view_box, const Rect& frame) {
    if (choice.starts_with("Vừa")) {
        const double n = std::max((view_box.xmax - view_box.xmin) * 1000 / frame.w,
                                  (view_box.ymax - view_box.ymin) * 1000 / frame.h);
        if (!std::isfinite(n)) return 1000.0;
        return std::max(n, 1.0);
    }
    if (choice.starts_with("Tùy")) {
        const std::optional<double> v = _read_custom(custom_text);
        // Unreadable (and infinite or not-a-number) texts print at the usual 1:1000.
        if (!v) return 1000.0;
        return std::max(*v, 1.0);
    }
    const auto colon = choice.find(':');
    if (colon == std::string_view::npos) throw ValueError("Tỷ lệ không hợp lệ: " + std::string(choice));
    const std::optional<double> v = parse_number(trim(choice.substr(colon + 1)));
    if (!v || !std::isfinite(*v)) throw ValueError("Tỷ lệ không hợp lệ: " + std::string(choice));
    return std::max(*v, 1.0);
}

std::optional<double> _read_custom(std::string_view custom_text) {
    std::string t(custom_text);
    for (std::size_t at; (at = t.find("1:")) != std::string::npos;) t.erase(at, 2);
    std::replace(t.begin(), t.end(), ',', '.');
    const std::optional<double> v = parse_number(trim(t));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

double _nice_step(double span, int n) {
    const double raw = span / n;
    if (!(raw > 0) || !std::isfinite(raw)) return 0.0;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    double best = p;
    for (double k : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (std::abs(k * p - raw) < std::abs(best - raw)) best = k * p;
    return best;
}

std::pair<int, int> _basemap_pixels(const Rect& frame) {
    double ow = std::floor(frame.w / 25.4 * BASEMAP_DPI);
    double oh = std::floor(frame.h / 25.4 * BASEMAP_DPI);
    const double k = std::max(1.0, std::max(ow, oh) / BASEMAP_MAX_PX);
    ow = std::floor(ow / k);
    oh = std::floor(oh / k);
    return {int(ow), int(oh)};
}

std::string _thousands(double n) {
    if (!std::isfinite(n)) return "0";
    // Halves away from zero (a scale of 1:2,500.5 prints as 1:2,501), and what rounds to
    // nothing prints as "0", not "-0".
    const double whole = std::round(n);
    return fmt_grouped(whole == 0.0 ? 0.0 : whole, 0);
}

std::string _subtitle(double n, std::string_view crs, std::string_view date) {
    return "Tỷ lệ 1:" + _thousands(n) + "   ·   Hệ tọa độ: " + std::string(crs) + "   ·   In ngày " + std::string(date);
}

std::string _done_text(double n, std::uintmax_t bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%.1f", double(bytes) / 1e6);
    return "Đã tạo PDF tỷ lệ 1:" + _thousands(n) + " (" + size + " MB).";
}

double build_pdf(const std::filesystem::path& path, const PrintOptions& o, Feedback* feedback) {
    const double n = o.n;
    if (!(n >= 1) || !std::isfinite(n)) throw ValueError("Tỷ lệ in không hợp lệ: 1:" + general(n));
    const Rect& f = o.page.frame;
    if (!(f.w > 0 && f.h > 0 && o.page.w > 0 && o.page.h > 0)) throw ValueError("Khổ giấy không hợp lệ.");
    const double s = 1000.0 / n * MM;
    const View view(o.cx, o.cy, s, f.w * MM, f.h * MM);
    const Scene empty;
    const Scene& scene = o.scene ? *o.scene : empty;

    // The background is fetched before the file is opened: it may take long, and a failure
    // there must not leave anything on disk.
    Surface base;
    double base_scale = 1.0;
    if (o.base && o.basemap) {
        report(feedback, 0.0, "Đang tải nền ảnh…");
        const auto [ow, oh] = _basemap_pixels(f);
        base = o.basemap(view, ow, oh);
        if (base) base_scale = view.w / ow;
    }
    check_cancel(feedback);
    report(feedback, 0.4, "Đang vẽ trang PDF…");

    // A cancel inside leaves through the temporary file's destructor, which removes it.
    TempFile file(path);
    PdfSink sink{&file, nullptr};
    {
        Surface pdf(cairo_pdf_surface_create_for_stream(write_stream, &sink, o.page.w * MM, o.page.h * MM));
        Context ctx(pdf.get());
        cairo_set_source_rgb(ctx, 1, 1, 1);
        cairo_paint(ctx);

        cairo_save(ctx);
        cairo_translate(ctx, f.x * MM, f.y * MM);
        cairo_rectangle(ctx, 0, 0, view.w, view.h);
        cairo_clip(ctx);
        RenderOptions ro;
        ro.theme = o.light ? Theme::light : Theme::dark;
        ro.show_text = o.text;
        ro.fill_all = o.fill;
        ro.basemap = base;
        ro.basemap_scale = base_scale;
        ro.lw = PRINT_LW;
        ro.max_shapes = PRINT_MAX_SHAPES;
        ro.max_texts = PRINT_MAX_TEXTS;
        ro.min_px = PRINT_MIN_PX;
        ro.min_text_px = PRINT_MIN_TEXT_PX;
        render(ctx, scene, view, ro);
        check_cancel(feedback);
        report(feedback, 0.8);
        if (o.grid) _draw_grid(ctx, view);
        cairo_restore(ctx);

        cairo_set_source_rgb(ctx, 0, 0, 0);
        cairo_set_line_width(ctx, 0.8);
        cairo_rectangle(ctx, f.x * MM, f.y * MM, f.w * MM, f.h * MM);
        cairo_stroke(ctx);

        if (o.frame_on) draw_frame(ctx, o, n);

        const cairo_status_t st = cairo_status(ctx);
        cairo_surface_finish(pdf.get());
        const cairo_status_t fin = cairo_surface_status(pdf.get());
        if (sink.failure) std::rethrow_exception(sink.failure);
        if (st != CAIRO_STATUS_SUCCESS || fin != CAIRO_STATUS_SUCCESS) {
            const cairo_status_t bad = st != CAIRO_STATUS_SUCCESS ? st : fin;
            // cairo's own words are English; running out of memory is said in the user's.
            throw Error(std::string("Không tạo được trang PDF: ") +
                        (bad == CAIRO_STATUS_NO_MEMORY ? MSG_OUT_OF_MEMORY : cairo_status_to_string(bad)));
        }
    }
    file.commit();
    report(feedback, 1.0);
    return n;
}

}  // namespace dovivi::printing
