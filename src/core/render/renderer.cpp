/*
 * Paints one frame of a scene of shapes and texts through cairo. render has select choose and
 * order the indices worth drawing for a view, then passes them to draw, which paints the backdrop,
 * polygon fills, outlines, the selected shape, texts and the marker in that order. Coordinates go
 * from drawing units through the View to output points, and paths that reach beyond the guard
 * square are cut before cairo gets them. The buffer t_buf is shared by the path helpers and the
 * outline loop of a thread, so its points last only until the next path is transformed.
 */
#include "core/render/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <unordered_map>

#include "core/render/fonts.hpp"
#include "core/render/raster.hpp"
#include "core/render/shape_index.hpp"
#include "core/render/text_draw.hpp"

namespace dovivi {

namespace {

constexpr double DEG = std::numbers::pi / 180.0;

using detail::GUARD;

// A hint to the processor with no effect on results, which is why doing nothing is a valid version
// for other compilers.
inline void prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// A NaN coordinate fails every comparison, so such a point counts as outside and sends its path to
// the clipping code.
inline bool inside_guard(Point p) {
    return p.x >= -GUARD && p.x <= GUARD && p.y >= -GUARD && p.y <= GUARD;
}

inline void set_rgb(cairo_t* ctx, RgbF c) {
    cairo_set_source_rgb(ctx, c.r, c.g, c.b);
}
inline void set_rgba(cairo_t* ctx, RgbF c, double a) {
    cairo_set_source_rgba(ctx, c.r, c.g, c.b, a);
}

// Output points of pts in a per-thread buffer; false when some point lies beyond the guard
// (or is not a number) and the slow, clipping path must be taken.
bool transform(const View& view, std::span<const Point> pts, std::vector<Point>& out) {
    out.resize(pts.size());
    view.pts(pts, out);
    bool ok = true;
    for (const Point& p : out) ok &= inside_guard(p);
    return ok;
}

bool finite(Point p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// An open polyline of output points cut to the guard square; a point that is not a number
// breaks the line.
void emit_clipped_line(cairo_t* ctx, std::span<const Point> q) {
    // As long as this holds, segments go on from the pen without a new move_to, which keeps the
    // joins between them and lets dashes run through the corners.
    bool joined = false;  // the pen stands at q[i - 1], unclipped
    for (std::size_t i = 1; i < q.size(); ++i) {
        Point a = q[i - 1], b = q[i];
        if (!finite(a) || !finite(b) || !detail::clip_to_guard(a, b)) {
            joined = false;
            continue;
        }
        // A new subpath starts when the previous segment was dropped or cut at its end, or when
        // this cut moved the start. For x values 0, 5000000, 0 the first segment ends at 4194304,
        // and the second starts there with its own move_to.
        if (!joined || !(a == q[i - 1])) cairo_move_to(ctx, a.x, a.y);
        cairo_line_to(ctx, b.x, b.y);
        // If the cut moved b, the pen stands on the guard's edge and not at q[i], so the next
        // segment must not continue from it.
        joined = b == q[i];
    }
}

// Sutherland-Hodgman against the guard square keeps a ring a ring, so fills stay right.
void emit_clipped_ring(cairo_t* ctx, std::span<const Point> q) {
    std::vector<Point> cur;
    cur.reserve(q.size());
    // Points that are not finite are left out and their neighbours become joined directly; a gap,
    // as in an open line, would leave no ring to fill.
    for (const Point& p : q)
        if (finite(p)) cur.push_back(p);
    std::vector<Point> next;
    // Each pass cuts the ring left by the one before against one side of the square: left, right,
    // low y, high y. A ring wholly outside one side becomes empty and ends the loop.
    for (int edge = 0; edge < 4 && !cur.empty(); ++edge) {
        auto in = [edge](Point p) {
            switch (edge) {
                case 0:
                    return p.x >= -GUARD;
                case 1:
                    return p.x <= GUARD;
                case 2:
                    return p.y >= -GUARD;
                default:
                    return p.y <= GUARD;
            }
        };
        // Called only when a and b lie on different sides of the limit, so the divisor cannot be
        // zero. For the right side, a = (4194204, 0) and b = (4194404, 100) give t = 100 / 200 =
        // 0.5 and the point (4194304, 50).
        auto cross = [edge](Point a, Point b) {
            const double lim = (edge == 0 || edge == 2) ? -GUARD : GUARD;
            if (edge < 2) {
                const double t = (lim - a.x) / (b.x - a.x);
                return Point{lim, a.y + t * (b.y - a.y)};
            }
            const double t = (lim - a.y) / (b.y - a.y);
            return Point{a.x + t * (b.x - a.x), lim};
        };
        next.clear();
        for (std::size_t i = 0; i < cur.size(); ++i) {
            // For i = 0 the index wraps to the last point, so the closing edge of the ring is cut
            // like the others.
            const Point a = cur[(i + cur.size() - 1) % cur.size()], b = cur[i];
            const bool ia = in(a), ib = in(b);
            // An edge coming in adds its crossing before b, and an edge going out adds only the
            // crossing. The order matters, because the output is again a ring walked in the same
            // direction.
            if (ib) {
                if (!ia) next.push_back(cross(a, b));
                next.push_back(b);
            } else if (ia) {
                next.push_back(cross(a, b));
            }
        }
        std::swap(cur, next);
    }
    if (cur.size() < 2) return;
    cairo_move_to(ctx, cur[0].x, cur[0].y);
    for (std::size_t i = 1; i < cur.size(); ++i) cairo_line_to(ctx, cur[i].x, cur[i].y);
    cairo_close_path(ctx);
}

// Kept between calls so that a path does not need an allocation each time. Points handed to
// add_path must not themselves live in this buffer, since transforming them resizes and overwrites
// it.
thread_local std::vector<Point> t_buf;

// Only appends a subpath and paints nothing, so a caller can gather an outer ring and its holes,
// or a whole group of outlines, before a single fill or stroke. An empty span adds nothing.
void add_path(cairo_t* ctx, const View& view, std::span<const Point> pts, bool closed) {
    if (pts.empty()) return;
    if (!transform(view, pts, t_buf)) {
        closed ? emit_clipped_ring(ctx, t_buf) : emit_clipped_line(ctx, t_buf);
        return;
    }
    cairo_move_to(ctx, t_buf[0].x, t_buf[0].y);
    for (std::size_t i = 1; i < t_buf.size(); ++i) cairo_line_to(ctx, t_buf[i].x, t_buf[i].y);
    if (closed) cairo_close_path(ctx);
}

// Keeps the cap indices whose key is largest, in their scene order; among equal keys the
// earlier ones, so that a frame never flickers between equal shapes. The threshold is found
// on a plain array of keys rather than by partitioning indices through the key lookup.
template <class Key>
void keep_largest(std::vector<std::uint32_t>& idx, Key key, std::size_t cap) {
    // A cap of 0 means no limit.
    if (cap == 0 || cap >= idx.size()) return;
    std::vector<double> ks(idx.size());
    for (std::size_t i = 0; i < idx.size(); ++i) ks[i] = key(idx[i]);
    // Places the cap-th largest key at position cap - 1 without sorting the rest. For keys 5, 9,
    // 7, 7, 7 and a cap of 3 the threshold is 7, one key lies above it, and two of the three
    // sevens may stay.
    std::nth_element(ks.begin(), ks.begin() + std::ptrdiff_t(cap - 1), ks.end(), std::greater<double>());
    const double t = ks[cap - 1];
    std::size_t above = 0;
    for (std::uint32_t i : idx) above += key(i) > t;
    std::size_t ties = cap - above;
    std::size_t k = 0;
    for (std::uint32_t i : idx) {
        const double v = key(i);
        const bool take = v > t || (v == t && ties > 0);
        ties -= (v == t && take);
        // The write happens for every index but k advances only for those taken. As k never passes
        // the reading position, compacting in place cannot overwrite an index that is still to be
        // read.
        idx[k] = i;
        k += take;
    }
    idx.resize(k);
}

// Sorts indices by decreasing key, ties in scene order. The keys are copied next to the
// indices first: comparing through the scene's columns would miss the cache at every step.
template <class Key>
void sort_decreasing(std::vector<std::uint32_t>& idx, Key key) {
    std::vector<std::pair<double, std::uint32_t>> kv(idx.size());
    for (std::size_t i = 0; i < idx.size(); ++i) kv[i] = {key(idx[i]), idx[i]};
    std::sort(kv.begin(), kv.end(), [](const auto& a, const auto& b) {
        return a.first > b.first || (a.first == b.first && a.second < b.second);
    });
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = kv[i].second;
}

// The ids near q through the index, ascending (so the frame keeps scene order), in buf; none
// when every id is to be tested: no index for these arrays, a pass asked for, or q so large
// that gathering and sorting a good part of the drawing would cost more than one pass.
std::optional<std::span<const std::uint32_t>> nearby(const ShapeIndex* ix, const std::shared_ptr<const void>& arrays,
                                                     const Box& q, std::size_t n, detail::Cull cull,
                                                     std::vector<std::uint32_t>& buf) {
    // The null test has to come before the calls through ix. The limit is an eighth of all ids in
    // whole numbers: 125 candidates for 1000 ids, and 0 when there are fewer than 8, where any
    // candidate already means a full pass.
    if (cull != detail::Cull::index || !ix || !ix->indexes(arrays) || ix->candidates(q) > n / 8) return std::nullopt;
    buf.clear();
    ix->query(q, buf);
    // The span points into buf, so the caller must leave buf alone while it walks the ids.
    return std::span<const std::uint32_t>(buf);
}

}  // namespace

// Any name other than dark, including an empty or misspelt one, gives the light theme.
Theme theme_from_name(std::string_view name) {
    return name == "dark" ? Theme::dark : Theme::light;
}

RgbF background(Theme theme) {
    return theme == Theme::dark ? RgbF{0, 0, 0} : RgbF{1, 1, 1};
}

// Adapts a stored colour to the background: no colour becomes a contrasting grey, and colours too
// close to the background are replaced. On dark that means all components below 70, on light all
// above 200; light also darkens what is merely bright.
RgbF line_rgb(const std::optional<Rgb>& rgb, Theme theme) {
    if (theme == Theme::dark) {
        if (!rgb) return {0.85, 0.85, 0.85};
        if (std::max({rgb->r, rgb->g, rgb->b}) < 70) return {0.55, 0.55, 0.55};
        return {rgb->r / 255.0, rgb->g / 255.0, rgb->b / 255.0};
    }
    if (!rgb) return {0.2, 0.2, 0.2};
    if (std::min({rgb->r, rgb->g, rgb->b}) > 200) return {0.13, 0.13, 0.13};
    const double lum = 0.299 * rgb->r + 0.587 * rgb->g + 0.114 * rgb->b;
    if (lum > 170.0) {
        // Darkened to luminance 120 with the hue kept, so yellow stays legible on white.
        const double k = 120.0 / lum / 255.0;
        // Yellow (255, 255, 0) has luminance 225.93, so its components are multiplied by 120 /
        // 225.93 and come out near 0.53, 0.53, 0. The factor stays below 120 / 170, so no
        // component can exceed 1.
        return {rgb->r * k, rgb->g * k, rgb->b * k};
    }
    return {rgb->r / 255.0, rgb->g / 255.0, rgb->b / 255.0};
}

// True for no colour and for near-greys at either end of the scale: (250, 250, 245) and (40, 30,
// 35) qualify, while a middle grey (128, 128, 128) does not. draw uses it to leave such polygons
// without a tint when all are to be filled.
bool _neutral(const std::optional<Rgb>& rgb) {
    if (!rgb) return true;
    const int hi = std::max({rgb->r, rgb->g, rgb->b});
    const int lo = std::min({rgb->r, rgb->g, rgb->b});
    return hi - lo < 20 && (lo > 200 || hi < 60);
}

RenderCounts render(cairo_t* ctx, const Scene& m, const View& view, const RenderOptions& o) {
    return detail::draw(ctx, m, view, o, detail::select(m, view, o));
}

// Draws a bar whose length is 1, 2 or 5 times a power of ten and fits in target pixels, and
// returns that length in metres. With target 120 and scale 0.5 there is room for 240 m: p is 100,
// 200 fits, 500 does not, so the bar stands for 200 m and is 100 pixels long.
double scalebar(cairo_t* ctx, const View& view, double x, double y, RgbF fg, double target, double font) {
    const double metres = target / view.s;
    // The lower bound keeps the logarithm finite when the view is zoomed in so far that metres is
    // almost zero.
    const double p = std::pow(10.0, std::floor(std::log10(std::max(metres, 1e-9))));
    double length = p;
    for (double f : {2.0, 5.0})
        if (f * p <= metres) length = f * p;
    const double len_px = length * view.s;

    cairo_save(ctx);
    // cairo_save does not put the current path aside, so one left by the caller would otherwise be
    // filled along with the backdrop.
    cairo_new_path(ctx);
    cairo_rectangle(ctx, x - 6, y - font - 10, len_px + 12, font + 18);
    cairo_set_source_rgba(ctx, 0, 0, 0, 0.45);
    cairo_fill(ctx);

    set_rgb(ctx, fg);
    cairo_set_line_width(ctx, 2);
    cairo_move_to(ctx, x, y - 5);
    cairo_line_to(ctx, x, y);
    cairo_line_to(ctx, x + len_px, y);
    cairo_line_to(ctx, x + len_px, y - 5);
    cairo_stroke(ctx);

    char label[64];
    if (length >= 1000)
        std::snprintf(label, sizeof label, "%g km", length / 1000.0);
    else
        std::snprintf(label, sizeof label, "%g m", length);
    cairo_select_font_face(ctx, ui_font_family(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(ctx, font);
    cairo_text_extents_t te;
    cairo_text_extents(ctx, label, &te);
    // Centres the inked part of the label on the bar: the bearing is where the ink starts relative
    // to the pen, so it has to be part of the offset.
    cairo_move_to(ctx, x + len_px / 2 - (te.x_bearing + te.width / 2), y - 7);
    cairo_show_text(ctx, label);
    cairo_restore(ctx);
    return length;
}

namespace detail {

void _add_ring(cairo_t* ctx, const View& view, std::span<const Point> pts) {
    add_path(ctx, view, pts, true);
}

void _add_line(cairo_t* ctx, const View& view, std::span<const Point> pts) {
    add_path(ctx, view, pts, false);
}

// Converts signed lengths, where negative is a gap and zero or more a dash, to cairo's list, which
// alternates on and off starting with on. Two neighbours of the same kind get a zero of the other
// kind between them: 5, 2 becomes 5, 0, 2, 0 and -3, 5 becomes 0, 3, 5, 0, each times k.
std::vector<double> _cairo_dash(std::span<const double> items, double k) {
    std::vector<double> out;
    out.reserve(items.size() + 2);
    bool want_on = true;
    for (double it : items) {
        const bool on = it >= 0;
        if (on != want_on) {
            out.push_back(0.0);
            want_on = !want_on;
        }
        out.push_back(std::abs(it) * k);
        want_on = !want_on;
    }
    // cairo repeats an odd list with on and off swapped the second time, so the length is made
    // even.
    if (out.size() % 2) out.push_back(0.0);
    return out;
}

// Draws each family of parallel lines across bbox and leaves the clipping to the shape to the
// caller. False means that no family was drawn, because the spacing was too narrow or not finite
// or the lines too many; draw then tints the polygon instead.
bool _draw_hatch_pattern(cairo_t* ctx, const View& view, std::span<const HatchLine> lines, RgbF colour, const Box& bbox,
                         double lw, std::size_t max_lines, double alpha, double min_gap) {
    const double s = view.s;
    set_rgba(ctx, colour, alpha);
    cairo_set_line_width(ctx, lw);
    const Point corners[4] = {
        {bbox.xmin, bbox.ymin}, {bbox.xmax, bbox.ymin}, {bbox.xmax, bbox.ymax}, {bbox.xmin, bbox.ymax}};
    bool drew = false;
    for (const HatchLine& hl : lines) {
        const double a = hl.angle * DEG;
        const Point d{std::cos(a), std::sin(a)};
        const Point n{-d.y, d.x};
        // The spacing is the part of the offset perpendicular to the lines. The part along them
        // only shifts the dashes from line to line.
        const double step = n.x * hl.offset_x + n.y * hl.offset_y;
        // Written so that a spacing that is not a number is skipped too.
        if (!(std::abs(step) * s >= min_gap) || !std::isfinite(step)) continue;
        const double nb = n.x * hl.base_x + n.y * hl.base_y;
        double pmin = INFINITY, pmax = -INFINITY;
        for (const Point& c : corners) {
            const double pr = n.x * c.x + n.y * c.y;
            pmin = std::min(pmin, pr);
            pmax = std::max(pmax, pr);
        }
        double k0, k1;
        // Line k lies at nb + k * step along the normal, and the range is rounded outwards to
        // cover the box. With nb = 0, step = 2 and a box from 1 to 7, k runs from 0 to 4. A
        // negative step swaps the ends, so that k0 is still the smaller.
        if (step > 0) {
            k0 = std::floor((pmin - nb) / step);
            k1 = std::ceil((pmax - nb) / step);
        } else {
            k0 = std::floor((pmax - nb) / step);
            k1 = std::ceil((pmin - nb) / step);
        }
        // Checked before the conversion to long below, which is undefined for values out of range.
        // Written so that a NaN skips the family.
        if (!std::isfinite(k0) || !std::isfinite(k1) || !(k1 - k0 <= double(max_lines))) continue;

        double plen = 0.0;
        for (double v : hl.dashes) plen += std::abs(v);
        // A pattern shorter than 3 output pixels per period would blur into a line anyway, so it
        // is drawn as a solid one.
        const bool dashed = !hl.dashes.empty() && std::isfinite(plen) && plen * s >= 3.0;
        std::vector<double> dash_list;
        if (dashed)
            dash_list = _cairo_dash(hl.dashes, s);
        else
            cairo_set_dash(ctx, nullptr, 0, 0);

        // Counted, not stepped: with a base point far away k0 + 1 may equal k0 in doubles.
        const long count = long(k1 - k0);
        for (long i = 0; i <= count; ++i) {
            const double k = k0 + double(i);
            const Point p{hl.base_x + k * hl.offset_x, hl.base_y + k * hl.offset_y};
            double t0 = INFINITY, t1 = -INFINITY;
            for (const Point& c : corners) {
                // Corners projected on the line's direction give the stretch from t0 to t1 that
                // spans the box, measured from p.
                const double t = (c.x - p.x) * d.x + (c.y - p.y) * d.y;
                t0 = std::min(t0, t);
                t1 = std::max(t1, t);
            }
            const Point start = view.pt(p.x + t0 * d.x, p.y + t0 * d.y);
            Point a = start;
            Point b = view.pt(p.x + t1 * d.x, p.y + t1 * d.y);
            drew = true;
            if (!finite(a) || !finite(b) || !detail::clip_to_guard(a, b)) continue;
            if (dashed) {
                // The phase ties the dashes to p and not to where the box begins. With t0 = -7 and
                // a period of 5, fmod gives -2, which becomes 3, as cairo's offset should count
                // forwards into the pattern.
                double ph = std::fmod(t0, plen);
                if (ph < 0) ph += plen;
                // The guard cut may have moved the start; the phase stays that of the full line.
                const double moved = std::hypot(a.x - start.x, a.y - start.y);
                cairo_set_dash(ctx, dash_list.data(), int(dash_list.size()), ph * s + moved);
                cairo_move_to(ctx, a.x, a.y);
                cairo_line_to(ctx, b.x, b.y);
                // The dash offset differs from line to line and applies to a whole stroke, so
                // dashed lines are stroked one by one; solid ones gather into a single stroke
                // after the loop.
                cairo_stroke(ctx);
            } else {
                cairo_move_to(ctx, a.x, a.y);
                cairo_line_to(ctx, b.x, b.y);
            }
        }
        if (!dashed) cairo_stroke(ctx);
    }
    cairo_set_dash(ctx, nullptr, 0, 0);
    return drew;
}

// Culls shapes by window and on-screen size, applies the cap, splits them into polygons and lines
// and groups their outlines by colour and dash; texts follow by the same scheme. Ids from the
// index are tested against the window again, so the index may return too many but must not miss
// any.
Selection select(const Scene& m, const View& view, const RenderOptions& o, Cull cull) {
    Selection sel;
    const double s = view.s;
    const Box box = view.box();
    const SceneShapes& sh = m.shapes();
    const std::size_t n = sh.count();
    if (n) {
        const Box* bb = sh.bb.data();
        const double* size = sh.size.data();
        const std::uint8_t* vis = m.shape_vis().data();
        thread_local std::vector<std::uint32_t> t_near;
        const auto near = nearby(m.shape_index(), m.shapes_ptr(), box, n, cull, t_near);
        const std::uint32_t* ids = near ? near->data() : nullptr;
        const std::size_t count = near ? near->size() : n;
        // Branch-free: every shape is written and the cursor advances only for kept ones,
        // so the grid-like patterns of a drawing cost no mispredictions.
        thread_local std::vector<std::uint32_t> t_kept;
        t_kept.resize(count);
        std::uint32_t* out = t_kept.data();
        std::size_t k = 0, in_window = 0;
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t i = ids ? ids[j] : j;
            const Box& b = bb[i];
            const bool cand =
                vis[i] & (b.xmax >= box.xmin) & (b.xmin <= box.xmax) & (b.ymax >= box.ymin) & (b.ymin <= box.ymax);
            // Counts visible shapes in the window before the size test, so the total includes
            // those too small to draw.
            in_window += cand;
            out[k] = std::uint32_t(i);
            k += cand & (size[i] * s >= o.min_px);
        }
        std::vector<std::uint32_t> kept(t_kept.begin(), t_kept.begin() + std::ptrdiff_t(k));
        sel.in_window = in_window;
        const bool capped = o.max_shapes && kept.size() > o.max_shapes;
        auto size_of = [&sz = sh.size](std::uint32_t i) { return sz[i]; };
        if (capped) keep_largest(kept, size_of, o.max_shapes);

        // Runs over kept in its scene order, so without a cap the lines stay in that order.
        for (std::uint32_t i : kept) (sh.is_poly[i] ? sel.polys : sel.lines).push_back(i);
        // Polygons go by area whatever the cap did; lines keep the cap's decreasing size.
        sort_decreasing(sel.polys, [&a = sh.area](std::uint32_t i) { return a[i]; });
        if (capped) sort_decreasing(sel.lines, size_of);

        std::unordered_map<std::uint64_t, std::uint32_t> group_of;
        auto add = [&](std::uint32_t i) {
            // Adding 1 turns a dash key of -1 into 0, so the low half of the key does not wrap for
            // shapes without a pattern.
            const std::uint64_t key = (std::uint64_t(sh.color_key[i]) << 32) | std::uint32_t(sh.dash_key[i] + 1);
            auto [it, fresh] = group_of.try_emplace(key, std::uint32_t(sel.groups.size()));
            if (fresh) sel.groups.push_back({sh.color_key[i], sh.dash_key[i], {}});
            sel.groups[it->second].members.push_back(i);
        };
        // Groups are numbered by first appearance, so those that hold polygons are stroked before
        // those that hold only lines.
        for (std::uint32_t i : sel.polys) add(i);
        for (std::uint32_t i : sel.lines) add(i);
    }

    const SceneTexts& tx = m.texts();
    if (o.show_text && tx.count()) {
        // A text is tested by a single point, so the window is widened by 50 drawing units on each
        // side to keep texts that begin outside and reach in.
        const double x0 = box.xmin - 50, x1 = box.xmax + 50, y0 = box.ymin - 50, y1 = box.ymax + 50;
        const Point* xy = tx.text_xy.data();
        const double* th = tx.text_h.data();
        const std::uint8_t* vis = m.text_vis().data();
        const double k = s * o.text_scale;
        const std::size_t n_texts = tx.count();
        thread_local std::vector<std::uint32_t> t_near;
        const auto near = nearby(m.text_index(), m.texts_ptr(), {x0, y0, x1, y1}, n_texts, cull, t_near);
        const std::uint32_t* ids = near ? near->data() : nullptr;
        const std::size_t count = near ? near->size() : n_texts;
        thread_local std::vector<std::uint32_t> t_kept;
        t_kept.resize(count);
        std::uint32_t* out = t_kept.data();
        std::size_t kept = 0;
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t i = ids ? ids[j] : j;
            const Point p = xy[i];
            const bool cand = vis[i] & (p.x >= x0) & (p.x <= x1) & (p.y >= y0) & (p.y <= y1);
            // A height that is missing or not positive counts as 2 drawing units: at scale 4 and
            // text_scale 1 that makes 8 pixels. The ranking below must use the same substitute.
            const double h = (th[i] > 0 ? th[i] : 2.0) * k;
            out[kept] = std::uint32_t(i);
            kept += cand & (h >= o.min_text_px);
        }
        sel.texts.assign(t_kept.begin(), t_kept.begin() + std::ptrdiff_t(kept));
        // On-screen height is the stored height times one factor, so ranking by it is the same.
        if (o.max_texts && sel.texts.size() > o.max_texts) {
            auto h_of = [th](std::uint32_t i) { return th[i] > 0 ? th[i] : 2.0; };
            keep_largest(sel.texts, h_of, o.max_texts);
            sort_decreasing(sel.texts, h_of);
        }
    }
    return sel;
}

// Paints the selection as given, without culling again, so sel must come from this same scene: its
// indices are used directly. Fills are finished before the first outline, so no polygon's fill
// covers a neighbour's border.
RenderCounts draw(cairo_t* ctx, const Scene& m, const View& view, const RenderOptions& o, const Selection& sel) {
    RenderCounts out;
    const double s = view.s;
    const bool on_map = static_cast<bool>(o.basemap);
    cairo_save(ctx);

    if (on_map) {
        // This dark ground shows through where the basemap is faded by its alpha or does not
        // reach.
        cairo_set_source_rgb(ctx, 0.08, 0.08, 0.08);
        cairo_paint(ctx);
        cairo_save(ctx);
        cairo_scale(ctx, o.basemap_scale, o.basemap_scale);
        cairo_set_source_surface(ctx, o.basemap.get(), 0, 0);
        cairo_paint_with_alpha(ctx, o.basemap_alpha);
        cairo_restore(ctx);
    } else {
        set_rgb(ctx, background(o.theme));
        cairo_paint(ctx);
    }
    cairo_set_line_join(ctx, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(ctx, CAIRO_LINE_CAP_BUTT);
    // With even-odd, holes in the same path as the outer ring stay empty whichever way their
    // points run.
    cairo_set_fill_rule(ctx, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_new_path(ctx);

    const SceneShapes& sh = m.shapes();
    if (sh.count()) {
        auto add_poly = [&](std::uint32_t i) {
            _add_ring(ctx, view, sh.arrays(i));
            const Feature& f = *sh.shapes[i];
            if (f.holes)
                for (const Ring& h : *f.holes) _add_ring(ctx, view, h);
        };

        for (std::uint32_t i : sel.polys) {
            const std::uint8_t fk = sh.fill_kind[i];
            // Kind 0 gets past here only with fill_all and ends in the last branch, as a light
            // tint.
            if (fk == 0 && !o.fill_all) continue;
            const Feature& f = *sh.shapes[i];
            const RgbF col = line_rgb(f.color, o.theme);
            add_poly(i);
            if (fk == 1) {
                set_rgba(ctx, col, on_map ? 0.55 : 0.85);
                cairo_fill(ctx);
            } else if (fk == 2) {
                cairo_save(ctx);
                // Clipping also consumes the path, so the hatch lines start from an empty one. The
                // surrounding save and restore lift the clip again before the next polygon.
                cairo_clip(ctx);
                bool drew = false;
                if (f.hatch && !f.hatch->empty())
                    drew = _draw_hatch_pattern(ctx, view, *f.hatch, col, sh.bb[i], o.lw * 0.8, 1500,
                                               on_map ? 0.45 : 0.9, on_map ? 6.0 : 3.0);
                if (!drew) {
                    set_rgba(ctx, col, on_map ? 0.1 : 0.18);
                    cairo_paint(ctx);
                }
                cairo_restore(ctx);
            } else if (!_neutral(f.color)) {
                set_rgba(ctx, col, o.fill_alpha);
                cairo_fill(ctx);
            }
            // A neutral polygon is neither filled nor clipped, so its path is still there and
            // would be added to the next polygon's.
            cairo_new_path(ctx);
        }

        cairo_set_line_width(ctx, o.lw);
        // Solid outlines a pixel or so wide, on the screen's rasters, skip cairo's stroker.
        std::optional<Hairlines> hair = Hairlines::open(ctx, o.lw);
        std::vector<double> dash;
        for (const Selection::Group& g : sel.groups) {
            // Members share one colour key, so the first stands for the group; a group is created
            // together with its first member and is therefore not empty.
            const Feature& first = *sh.shapes[g.members.front()];
            const RgbF colour = line_rgb(first.color, o.theme);
            set_rgb(ctx, colour);
            bool dashed = false;
            if (g.dash_key >= 0 && std::size_t(g.dash_key) < sh.dash_table.size()) {
                const DashEntry& e = sh.dash_table[std::size_t(g.dash_key)];
                // Screen patterns grow with the line width, the others with the zoom.
                const double k = e.screen ? o.lw : s;
                dash.clear();
                double sum = 0.0;
                bool sane = true;
                for (double v : e.pattern) {
                    dash.push_back(v * k);
                    sum += v * k;
                    // A negative or runaway length would put the context into an error
                    // state and stop all later drawing; such a pattern is drawn solid.
                    sane &= v >= 0 && std::isfinite(v);
                }
                // Below 3 pixels per period the line is drawn solid: lengths 0.5 and 0.25 at scale
                // 2 sum to 1.5 and stay solid, at scale 4 they reach 3 and are dashed. The limit
                // also rules out an all-zero list, which cairo treats as an error.
                dashed = sane && sum >= 3.0 && std::isfinite(sum);
            }
            if (!dashed && hair) {
                hair->begin(colour.r, colour.g, colour.b);
                auto add = [&](std::span<const Point> pts, bool closed) {
                    // No guard test is needed on this path, because polyline itself cuts far
                    // coordinates and breaks at points that are not numbers.
                    t_buf.resize(pts.size());
                    view.pts(pts, t_buf);
                    hair->polyline(t_buf, closed);
                };
                const std::size_t n = g.members.size();
                for (std::size_t j = 0; j < n; ++j) {
                    // The features lie scattered in memory; asking for a later one's holes now
                    // hides most of the wait for it behind the lines drawn meanwhile.
                    if (j + 8 < n) prefetch(&sh.shapes[g.members[j + 8]]->holes);
                    const std::uint32_t i = g.members[j];
                    add(sh.arrays(i), sh.is_poly[i]);
                    const Feature& f = *sh.shapes[i];
                    if (sh.is_poly[i] && f.holes)
                        for (const Ring& h : *f.holes) add(h, true);
                }
                hair->end();
                continue;
            }
            if (dashed)
                cairo_set_dash(ctx, dash.data(), int(dash.size()), 0);
            else
                cairo_set_dash(ctx, nullptr, 0, 0);
            // The whole group goes into one path and one stroke, so a border shared by two shapes
            // is painted once.
            for (std::uint32_t i : g.members) {
                if (sh.is_poly[i])
                    add_poly(i);
                else
                    _add_line(ctx, view, sh.arrays(i));
            }
            cairo_stroke(ctx);
        }
        cairo_set_dash(ctx, nullptr, 0, 0);
        out.shapes_drawn = sel.polys.size() + sel.lines.size();
        out.shapes_in_window = sel.in_window;

        // An index past the end of the scene is ignored. Drawn after the groups and three times as
        // wide, the highlight stays on top of the outlines.
        if (o.selected && *o.selected < sh.count()) {
            _add_ring(ctx, view, sh.arrays(*o.selected));
            set_rgb(ctx, o.highlight);
            cairo_set_line_width(ctx, 3 * o.lw);
            cairo_stroke(ctx);
        }
    }

    if (o.show_text && m.texts().count() && !sel.texts.empty()) {
        draw_texts(ctx, m, view, o, sel.texts, on_map);
        out.texts_drawn = sel.texts.size();
    }

    if (o.marker) {
        const Point p = view.pt(*o.marker);
        // Arcs do not go through the clipping helpers, so a marker beyond the guard is left out
        // altogether.
        if (finite(p) && inside_guard(p)) {
            cairo_new_path(ctx);
            cairo_arc(ctx, p.x, p.y, 14 * o.lw, 0, 2 * std::numbers::pi);
            // Without a new subpath, cairo would join the end of the inner circle to the start of
            // the outer one with a line.
            cairo_new_sub_path(ctx);
            cairo_arc(ctx, p.x, p.y, 22 * o.lw, 0, 2 * std::numbers::pi);
            set_rgb(ctx, o.highlight);
            cairo_set_line_width(ctx, 3 * o.lw);
            cairo_stroke(ctx);
        }
    }
    cairo_restore(ctx);
    return out;
}

}  // namespace detail

}  // namespace dovivi
