#include "core/render/text_draw.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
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

// The face at REF_SIZE, unhinted in shape and metrics: what outlines and advances are read
// from, then only scaled.
cairo_scaled_font_t* reference_font(cairo_font_face_t* face) {
    cairo_matrix_t fm, ctm;
    cairo_matrix_init_scale(&fm, REF_SIZE, REF_SIZE);
    cairo_matrix_init_identity(&ctm);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_scaled_font_t* font = cairo_scaled_font_create(face, &fm, &ctm, fo);
    cairo_font_options_destroy(fo);
    return font;
}

// The text face's glyph outlines at REF_SIZE, unhinted, each read from the font once per
// call and then only scaled, turned and moved for every text: a raster frame holds texts at
// many sizes and angles, and cairo would make a scaled font for each and load, hint and
// rasterise every glyph again.
class Outlines {
  public:
    explicit Outlines(cairo_font_face_t* face)
        : m_scratch_surface(Surface::image(1, 1)), m_scratch(m_scratch_surface.get()), m_font(reference_font(face)) {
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

// Texts of more bytes than this are drawn by the part the page can show: measured character
// by character from a table of advances, and only the lines and characters that can reach the
// visible area shaped and drawn. A planning report pasted into one MTEXT would otherwise be
// shaped, outlined and filled whole, megabytes of glyphs for the few hundred on the page.
// Shorter texts are drawn whole, exactly as shaped.
constexpr std::size_t LONG_TEXT = 4096;
// How far a glyph's ink may reach beyond its advance box, in ems: accents above capitals,
// descenders, the widest overhang. Generous on purpose: it only bounds what is shaped.
constexpr double GLYPH_REACH_EM = 2.0;
// The narrowest advance counted on when bounding how many characters of a line can show, in
// ems; a line of narrower characters (combining or zero-width ones) is cut off there.
constexpr double MIN_ADVANCE_EM = 0.02;

// The character at s[i] as cairo_text reads it (a byte that is no UTF-8 and a noncharacter
// both read as U+FFFD), and its length in bytes.
std::size_t char_at(std::string_view s, std::size_t i, char32_t& cp) {
    const std::size_t len = utf8_sequence_length(s, i);
    if (len == 0) {
        cp = 0xFFFD;
        return 1;
    }
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    switch (len) {
        case 1:
            cp = b(0);
            break;
        case 2:
            cp = char32_t(b(0) & 0x1F) << 6 | char32_t(b(1) & 0x3F);
            break;
        case 3:
            cp = char32_t(b(0) & 0x0F) << 12 | char32_t(b(1) & 0x3F) << 6 | char32_t(b(2) & 0x3F);
            break;
        default:
            cp = char32_t(b(0) & 0x07) << 18 | char32_t(b(1) & 0x3F) << 12 | char32_t(b(2) & 0x3F) << 6 |
                 char32_t(b(3) & 0x3F);
    }
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) cp = 0xFFFD;
    return len;
}

// The advance of each character at REF_SIZE, asked of the face once per character: cairo's
// text has no kerning, so a line's glyphs stand at the sums of these.
class Advances {
  public:
    explicit Advances(cairo_font_face_t* face) : m_font(reference_font(face)), m_bmp(0x10000, -1.0) {}
    Advances(const Advances&) = delete;
    Advances& operator=(const Advances&) = delete;
    ~Advances() { cairo_scaled_font_destroy(m_font); }

    double of(char32_t cp) {
        if (cp < m_bmp.size()) {
            double& a = m_bmp[cp];
            if (a < 0) a = measure(cp);
            return a;
        }
        auto [it, fresh] = m_astral.try_emplace(cp, 0.0);
        if (fresh) it->second = measure(cp);
        return it->second;
    }

  private:
    double measure(char32_t cp) const {
        std::string u;
        append_utf8(u, cp);
        cairo_glyph_t* glyphs = nullptr;
        int n = 0;
        if (cairo_scaled_font_text_to_glyphs(m_font, 0, 0, u.data(), int(u.size()), &glyphs, &n, nullptr, nullptr,
                                             nullptr) != CAIRO_STATUS_SUCCESS)
            return 0.0;
        cairo_text_extents_t te{};
        if (n > 0) cairo_scaled_font_glyph_extents(m_font, glyphs, n, &te);
        cairo_glyph_free(glyphs);
        return std::isfinite(te.x_advance) ? std::max(0.0, te.x_advance) : 0.0;
    }

    cairo_scaled_font_t* m_font = nullptr;
    std::vector<double> m_bmp;  // -1: not measured yet
    std::unordered_map<char32_t, double> m_astral;
};

// A line of a text block, or the part of one that can show.
struct Piece {
    std::size_t line = 0;  // which line of the block
    std::string text;      // as cairo takes it
    double lead = 0.0;     // the advance of the line before it, user units
};

// How a text block is laid out at font size fs: its lines from the top, pieces of them.
struct Layout {
    std::vector<Piece> pieces;
    std::size_t lines = 0;
    std::optional<double> tw;  // the widest line, user units, when measured already
};

// A short text: every line whole; the caller shapes them for their widths.
void layout_whole(std::string_view text, Layout& out) {
    out.pieces.clear();
    const std::string valid = cairo_text(text);
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = valid.find('\n', start);
        out.pieces.push_back({out.pieces.size(), valid.substr(start, nl == std::string::npos ? nl : nl - start), 0.0});
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    out.lines = out.pieces.size();
    out.tw.reset();
}

// Where the visible area lies in a block's own frame: user space turned back about the
// text's point by its angle, and moved there (x along the baseline, y down).
struct Window {
    double x0, y0, x1, y1;
};

Window window_of(cairo_t* ctx, Point at, double turn) {
    double ux0 = 0, uy0 = 0, ux1 = 0, uy1 = 0;
    cairo_clip_extents(ctx, &ux0, &uy0, &ux1, &uy1);
    const double c = std::cos(turn), sn = std::sin(turn);
    Window w{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const Point p : {Point{ux0, uy0}, Point{ux1, uy0}, Point{ux0, uy1}, Point{ux1, uy1}}) {
        const double dx = p.x - at.x, dy = p.y - at.y;
        const double bx = c * dx + sn * dy, by = -sn * dx + c * dy;
        w.x0 = std::min(w.x0, bx);
        w.x1 = std::max(w.x1, bx);
        w.y0 = std::min(w.y0, by);
        w.y1 = std::max(w.y1, by);
    }
    return w;
}

// A long text: every line measured from the advances (one pass over its bytes, nothing
// shaped), then of each line only the characters that can reach the window, shaped later.
void layout_visible(std::string_view text, Advances& advances, double fs, double lh, std::string_view anchor,
                    const Window& w, double halo_w, Layout& out) {
    out.pieces.clear();
    const double g = fs / REF_SIZE;
    auto each_line = [&](auto&& fn) {
        std::size_t start = 0, li = 0;
        while (true) {
            const std::size_t nl = text.find('\n', start);
            fn(li++, text.substr(start, nl == std::string_view::npos ? nl : nl - start));
            if (nl == std::string_view::npos) return;
            start = nl + 1;
        }
    };
    double widest = 0.0;
    out.lines = 0;
    each_line([&](std::size_t, std::string_view line) {
        double width = 0.0;
        char32_t cp = 0;
        for (std::size_t i = 0; i < line.size();) {
            i += char_at(line, i, cp);
            width += advances.of(cp);
        }
        widest = std::max(widest, width);
        ++out.lines;
    });
    out.tw = widest * g;
    const Point off = anchor_offset(anchor, *out.tw, lh * double(out.lines - 1), fs);
    const double reach = GLYPH_REACH_EM * fs + halo_w;
    const double left = w.x0 - reach - off.x, right = w.x1 + reach - off.x;
    if (!(right > left)) return;
    // However narrow its characters, a line shows at most this many of them.
    const double most = std::ceil((right - left) / (MIN_ADVANCE_EM * fs)) + 1;
    each_line([&](std::size_t li, std::string_view line) {
        const double baseline = off.y + double(li) * lh;
        if (baseline < w.y0 - reach || baseline > w.y1 + reach) return;
        double lead = 0.0;
        std::size_t i = 0, from = line.size();
        char32_t cp = 0;
        while (i < line.size()) {
            const std::size_t len = char_at(line, i, cp);
            const double adv = advances.of(cp) * g;
            if (lead + adv >= left) {
                from = i;
                break;
            }
            lead += adv;
            i += len;
        }
        std::size_t to = from;
        double x = lead, count = 0;
        while (to < line.size() && x <= right && count < most) {
            to += char_at(line, to, cp);
            x += advances.of(cp) * g;
            ++count;
        }
        if (to > from) out.pieces.push_back({li, cairo_text(line.substr(from, to - from)), lead});
    });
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
    std::optional<Advances> advances;  // made for the first long text
    Layout layout;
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
        const double angle = tx.text_angle[i];
        // A counter-clockwise drawing angle turns counter-clockwise on the output too, whose
        // y axis points down, hence the minus.
        const double turn = angle != 0 && std::isfinite(angle) ? -angle * std::numbers::pi / 180.0 : 0.0;
        const RgbF col = line_rgb(f.color, o.theme);
        const double halo_w = std::min(std::max(1.2 * o.lw, 0.12 * fs), 3 * o.lw);
        if (f.text.size() > LONG_TEXT) {
            if (!advances) advances.emplace(cairo_get_font_face(ctx));
            layout_visible(f.text, *advances, fs, lh, tx.text_anchor[i], window_of(ctx, at, turn), halo_w, layout);
        } else {
            layout_whole(f.text, layout);
        }
        const double th = lh * double(layout.lines - 1);

        if (outlines) {
            if (raster && max_advance > 0) {
                // Bands first pass over blocks that cannot reach their rows even at the widest
                // advance for every byte, before shaping them (see the exact test below).
                double tw_max = layout.tw.value_or(0.0);
                if (!layout.tw) {
                    std::size_t bytes = 0;
                    for (const Piece& p : layout.pieces) bytes = std::max(bytes, p.text.size());
                    tw_max = double(bytes) * max_advance * (fs / REF_SIZE);
                }
                const double reach = (std::hypot(2 * tw_max, 0.75 * fs + 2 * th) + 4 * fs + halo_w) * raster->k;
                const double ay = raster->device(at).y;
                if (ay + reach < double(raster->y0) || ay - reach > double(raster->y1)) continue;
            }
            double tw = 0.0;
            glyphs.resize(layout.pieces.size());
            for (std::size_t pi = 0; pi < layout.pieces.size(); ++pi) {
                const Piece& p = layout.pieces[pi];
                tw = std::max(tw, outlines->shape(p.text, glyphs[pi]) * (fs / REF_SIZE));
                if (p.lead != 0)
                    for (cairo_glyph_t& gl : glyphs[pi]) gl.x += p.lead * (REF_SIZE / fs);
            }
            if (layout.tw) tw = *layout.tw;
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
                for (std::size_t pi = 0; pi < layout.pieces.size(); ++pi) {
                    cairo_matrix_t mt = placement(layout.pieces[pi].line);
                    const Point o0 = raster->device({mt.x0, mt.y0});
                    cairo_matrix_init(&mt, mt.xx * raster->k, mt.yx * raster->k, mt.xy * raster->k, mt.yy * raster->k,
                                      o0.x, o0.y);
                    append_glyphs(*fill, *outlines, glyphs[pi], mt);
                }
                std::optional<AreaFill::Halo> ring;
                if (on_map) ring = AreaFill::Halo{halo.r, halo.g, halo.b, halo_a, 0.5 * halo_w * raster->k};
                if (fill->paint(col.r, col.g, col.b, ring)) continue;
                fill->clear();
            }
            CairoPath path{ctx};
            cairo_new_path(ctx);
            for (std::size_t pi = 0; pi < layout.pieces.size(); ++pi)
                append_glyphs(path, *outlines, glyphs[pi], placement(layout.pieces[pi].line));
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
        if (layout.tw) {
            tw = *layout.tw;
        } else {
            cairo_text_extents_t te;
            for (const Piece& p : layout.pieces) {
                cairo_text_extents(ctx, p.text.c_str(), &te);
                tw = std::max(tw, te.x_advance);
            }
        }
        const Point off = anchor_offset(tx.text_anchor[i], tw, th, fs);
        for (const Piece& p : layout.pieces) {
            if (p.text.empty()) continue;
            cairo_move_to(ctx, off.x + p.lead, off.y + double(p.line) * lh);
            if (on_map) {
                cairo_text_path(ctx, p.text.c_str());
                cairo_set_source_rgba(ctx, halo.r, halo.g, halo.b, halo_a);
                cairo_set_line_width(ctx, halo_w);
                cairo_stroke_preserve(ctx);
                cairo_set_source_rgb(ctx, col.r, col.g, col.b);
                cairo_fill(ctx);
            } else {
                cairo_set_source_rgb(ctx, col.r, col.g, col.b);
                cairo_show_text(ctx, p.text.c_str());
            }
        }
        cairo_new_path(ctx);
        cairo_restore(ctx);
    }
}

}  // namespace dovivi::detail
