#include "core/render/text_draw.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/model/utf8.hpp"
#include "core/render/fonts.hpp"
#include "core/render/raster.hpp"

namespace dovivi::detail {

std::string cairo_text(std::string_view s) {
    std::string valid = to_valid_utf8(s);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const std::size_t len = utf8_sequence_length(valid, i);
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(valid[i + k]); };
        char32_t cp = 0;
        if (len == 3) cp = char32_t(b(0) & 0x0F) << 12 | char32_t(b(1) & 0x3F) << 6 | char32_t(b(2) & 0x3F);
        if (len == 4)
            cp = char32_t(b(0) & 0x07) << 18 | char32_t(b(1) & 0x3F) << 12 | char32_t(b(2) & 0x3F) << 6 |
                 char32_t(b(3) & 0x3F);
        const bool nonchar = (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
        if (nonchar)
            out += "\xEF\xBF\xBD";
        else
            out.append(valid, i, len);
        i += len;
    }
    return out;
}

Point anchor_offset(std::string_view a, double tw, double th, double fs) {
    double ox = 0.0;
    if (a.ends_with('e')) {
        ox = -tw;
    } else if (a == "n" || a == "s" || a == "center") {
        ox = -tw / 2;
    }
    double oy;
    if (a.starts_with('n'))
        oy = 0.75 * fs;
    else if (a.starts_with('s'))
        oy = -th;
    else
        oy = 0.37 * fs - th / 2;
    return {ox, oy};
}

namespace {

// The reference size of the cached outlines: large enough that cairo's 1/256 fixed point
// loses nothing of the font's own units.
constexpr double REF_SIZE = 2048.0;

// The text face's glyph outlines at REF_SIZE, unhinted, each read from the font once per
// call and then only scaled, turned and moved for every text: a raster frame holds texts at
// many sizes and angles, and cairo would make a scaled font for each and load, hint and
// rasterise every glyph again.
class Outlines {
  public:
    explicit Outlines(cairo_font_face_t* face)
        : m_scratch_surface(Surface::image(1, 1)), m_scratch(m_scratch_surface.get()) {
        cairo_matrix_t fm, ctm;
        cairo_matrix_init_scale(&fm, REF_SIZE, REF_SIZE);
        cairo_matrix_init_identity(&ctm);
        cairo_font_options_t* fo = cairo_font_options_create();
        cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
        m_font = cairo_scaled_font_create(face, &fm, &ctm, fo);
        cairo_font_options_destroy(fo);
        cairo_set_scaled_font(m_scratch, m_font);
    }
    Outlines(const Outlines&) = delete;
    Outlines& operator=(const Outlines&) = delete;
    ~Outlines() {
        for (auto& [g, p] : m_paths) cairo_path_destroy(p);
        cairo_scaled_font_destroy(m_font);
    }

    bool ok() const { return cairo_scaled_font_status(m_font) == CAIRO_STATUS_SUCCESS; }

    // The widest advance of any glyph of the face, at REF_SIZE.
    double max_advance() const {
        cairo_font_extents_t fe;
        cairo_scaled_font_extents(m_font, &fe);
        return fe.max_x_advance;
    }

    // The glyphs of a line at REF_SIZE from the origin, and the line's advance.
    double shape(const std::string& line, std::vector<cairo_glyph_t>& out) {
        cairo_glyph_t* glyphs = nullptr;
        int n = 0;
        out.clear();
        if (cairo_scaled_font_text_to_glyphs(m_font, 0, 0, line.data(), int(line.size()), &glyphs, &n, nullptr, nullptr,
                                             nullptr) != CAIRO_STATUS_SUCCESS)
            return 0.0;
        out.assign(glyphs, glyphs + n);
        cairo_glyph_free(glyphs);
        if (out.empty()) return 0.0;
        cairo_text_extents_t te;
        cairo_scaled_font_glyph_extents(m_font, out.data(), int(out.size()), &te);
        return te.x_advance;
    }

    // The outline of one glyph at the origin, REF_SIZE, y down.
    const cairo_path_t* outline(unsigned long index) {
        auto [it, fresh] = m_paths.try_emplace(index, nullptr);
        if (fresh) {
            cairo_glyph_t g{index, 0.0, 0.0};
            cairo_new_path(m_scratch);
            cairo_glyph_path(m_scratch, &g, 1);
            it->second = cairo_copy_path(m_scratch);
            cairo_new_path(m_scratch);
        }
        return it->second;
    }

  private:
    Surface m_scratch_surface;
    Context m_scratch;
    cairo_scaled_font_t* m_font = nullptr;
    std::unordered_map<unsigned long, cairo_path_t*> m_paths;
};

// Cairo's own path as a target of append_glyphs.
struct CairoPath {
    cairo_t* ctx;
    void move_to(Point p) { cairo_move_to(ctx, p.x, p.y); }
    void line_to(Point p) { cairo_line_to(ctx, p.x, p.y); }
    void curve_to(Point a, Point b, Point c) { cairo_curve_to(ctx, a.x, a.y, b.x, b.y, c.x, c.y); }
    void close_path() { cairo_close_path(ctx); }
};

// Appends the glyphs to a path, each outline point p placed at (m.x0, m.y0) + M·(p + glyph
// position), with M the linear part of m.
template <class Path>
void append_glyphs(Path& path, Outlines& outlines, std::span<const cairo_glyph_t> glyphs, const cairo_matrix_t& m) {
    for (const cairo_glyph_t& g : glyphs) {
        const cairo_path_t* p = outlines.outline(g.index);
        if (!p || p->status != CAIRO_STATUS_SUCCESS) continue;
        auto at = [&](const cairo_path_data_t& d) {
            const double x = d.point.x + g.x, y = d.point.y + g.y;
            return Point{m.x0 + m.xx * x + m.xy * y, m.y0 + m.yx * x + m.yy * y};
        };
        for (int i = 0; i < p->num_data; i += p->data[i].header.length) {
            const cairo_path_data_t* d = &p->data[i];
            switch (d->header.type) {
                case CAIRO_PATH_MOVE_TO:
                    path.move_to(at(d[1]));
                    break;
                case CAIRO_PATH_LINE_TO:
                    path.line_to(at(d[1]));
                    break;
                case CAIRO_PATH_CURVE_TO:
                    path.curve_to(at(d[1]), at(d[2]), at(d[3]));
                    break;
                case CAIRO_PATH_CLOSE_PATH:
                    path.close_path();
                    break;
            }
        }
    }
}

bool on_raster(cairo_t* ctx) {
    cairo_surface_t* t = cairo_get_group_target(ctx);
    return t && cairo_surface_get_type(t) == CAIRO_SURFACE_TYPE_IMAGE;
}

void split_lines(const std::string& text, std::vector<std::string>& lines) {
    lines.clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
}

}  // namespace

void draw_texts(cairo_t* ctx, const Scene& m, const View& view, const RenderOptions& o,
                std::span<const std::uint32_t> texts, bool on_map) {
    const SceneTexts& tx = m.texts();
    const double k = view.s * o.text_scale;
    cairo_select_font_face(ctx, text_font_family(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    const RgbF halo = o.theme == Theme::light ? RgbF{1, 1, 1} : RgbF{0, 0, 0};
    const double halo_a = o.theme == Theme::light ? 0.7 : 0.6;
    // Rasters get the cached outlines; a PDF page keeps real text, which a reader can search
    // and copy.
    std::optional<Outlines> outlines;
    if (on_raster(ctx)) {
        outlines.emplace(cairo_get_font_face(ctx));
        if (!outlines->ok()) outlines.reset();
    }
    // On a plain raster the glyphs skip cairo's rasteriser too.
    std::optional<RasterTarget> raster;
    if (outlines) raster = RasterTarget::of(ctx);
    std::optional<AreaFill> fill;
    if (raster) fill.emplace(*raster);
    const double max_advance = outlines ? outlines->max_advance() : 0.0;
    std::vector<std::string> lines;
    std::vector<std::vector<cairo_glyph_t>> glyphs;
    for (std::uint32_t i : texts) {
        const Feature& f = *tx.texts[i];
        if (f.text.empty()) continue;
        const double h = tx.text_h[i];
        const double hpx = (h > 0 ? h : 2.0) * k;
        const double fs = std::min(hpx / 0.72, 600.0);
        if (!(fs > 0)) continue;
        const double lh = 1.2 * fs;
        const Point at = view.pt(tx.text_xy[i]);
        if (!std::isfinite(at.x) || !std::isfinite(at.y)) continue;
        split_lines(cairo_text(f.text), lines);
        const double angle = tx.text_angle[i];
        // A counter-clockwise drawing angle turns counter-clockwise on the output too, whose
        // y axis points down, hence the minus.
        const double turn = angle != 0 && std::isfinite(angle) ? -angle * std::numbers::pi / 180.0 : 0.0;
        const RgbF col = line_rgb(f.color, o.theme);
        const double halo_w = std::min(std::max(1.2 * o.lw, 0.12 * fs), 3 * o.lw);

        if (outlines) {
            const double th = lh * double(lines.size() - 1);
            if (raster && max_advance > 0) {
                // Bands first pass over blocks that cannot reach their rows even at the widest
                // advance for every byte, before shaping them (see the exact test below).
                std::size_t bytes = 0;
                for (const std::string& ln : lines) bytes = std::max(bytes, ln.size());
                const double tw_max = double(bytes) * max_advance * (fs / REF_SIZE);
                const double reach = (std::hypot(2 * tw_max, 0.75 * fs + 2 * th) + 4 * fs + halo_w) * raster->k;
                const double ay = raster->device(at).y;
                if (ay + reach < double(raster->y0) || ay - reach > double(raster->y1)) continue;
            }
            double tw = 0.0;
            glyphs.resize(lines.size());
            for (std::size_t li = 0; li < lines.size(); ++li)
                tw = std::max(tw, outlines->shape(lines[li], glyphs[li]) * (fs / REF_SIZE));
            const Point off = anchor_offset(tx.text_anchor[i], tw, th, fs);
            const double c = std::cos(turn), sn = std::sin(turn), g = fs / REF_SIZE;
            // Where line li's outlines go in user space: from its origin (off.x, off.y + li·lh)
            // turned about the text's point, scaled and turned the same way.
            auto placement = [&](std::size_t li) {
                const double ox = off.x, oy = off.y + double(li) * lh;
                cairo_matrix_t mt;
                cairo_matrix_init(&mt, c * g, sn * g, -sn * g, c * g, at.x + c * ox - sn * oy, at.y + sn * ox + c * oy);
                return mt;
            };
            if (fill) {
                // A block whose every glyph, halo included, lies outside the writable rows (a
                // band of a frame) is passed over before its outlines are built; the reach is
                // generous, a few font sizes beyond the block's own box.
                const double reach =
                    (std::hypot(std::abs(off.x) + tw, std::abs(off.y) + th) + 4 * fs + halo_w) * raster->k;
                const double ay = raster->device(at).y;
                if (ay + reach < double(raster->y0) || ay - reach > double(raster->y1)) continue;
                for (std::size_t li = 0; li < lines.size(); ++li) {
                    cairo_matrix_t mt = placement(li);
                    const Point o0 = raster->device({mt.x0, mt.y0});
                    cairo_matrix_init(&mt, mt.xx * raster->k, mt.yx * raster->k, mt.xy * raster->k, mt.yy * raster->k,
                                      o0.x, o0.y);
                    append_glyphs(*fill, *outlines, glyphs[li], mt);
                }
                std::optional<AreaFill::Halo> ring;
                if (on_map) ring = AreaFill::Halo{halo.r, halo.g, halo.b, halo_a, 0.5 * halo_w * raster->k};
                if (fill->paint(col.r, col.g, col.b, ring)) continue;
                fill->clear();
            }
            CairoPath path{ctx};
            cairo_new_path(ctx);
            for (std::size_t li = 0; li < lines.size(); ++li) append_glyphs(path, *outlines, glyphs[li], placement(li));
            cairo_save(ctx);
            // Glyph outlines are drawn as the font means them: overlapping contours add up.
            cairo_set_fill_rule(ctx, CAIRO_FILL_RULE_WINDING);
            if (on_map) {
                cairo_set_source_rgba(ctx, halo.r, halo.g, halo.b, halo_a);
                cairo_set_line_width(ctx, halo_w);
                cairo_stroke_preserve(ctx);
            }
            cairo_set_source_rgb(ctx, col.r, col.g, col.b);
            cairo_fill(ctx);
            cairo_restore(ctx);
            continue;
        }

        cairo_save(ctx);
        cairo_set_font_size(ctx, fs);
        cairo_translate(ctx, at.x, at.y);
        if (turn != 0) cairo_rotate(ctx, turn);
        double tw = 0.0;
        cairo_text_extents_t te;
        for (const std::string& ln : lines) {
            cairo_text_extents(ctx, ln.c_str(), &te);
            tw = std::max(tw, te.x_advance);
        }
        const double th = lh * double(lines.size() - 1);
        const Point off = anchor_offset(tx.text_anchor[i], tw, th, fs);
        for (std::size_t li = 0; li < lines.size(); ++li) {
            if (lines[li].empty()) continue;
            cairo_move_to(ctx, off.x, off.y + double(li) * lh);
            if (on_map) {
                cairo_text_path(ctx, lines[li].c_str());
                cairo_set_source_rgba(ctx, halo.r, halo.g, halo.b, halo_a);
                cairo_set_line_width(ctx, halo_w);
                cairo_stroke_preserve(ctx);
                cairo_set_source_rgb(ctx, col.r, col.g, col.b);
                cairo_fill(ctx);
            } else {
                cairo_set_source_rgb(ctx, col.r, col.g, col.b);
                cairo_show_text(ctx, lines[li].c_str());
            }
        }
        cairo_new_path(ctx);
        cairo_restore(ctx);
    }
}

}  // namespace dovivi::detail
