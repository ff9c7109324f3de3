#include "core/render/raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace dovivi::detail {

namespace {

// Pixel edges are whole numbers; a clip computed back and forth through the transform may
// land a hair beside one.
constexpr double EDGE_EPS = 1e-6;

// Filled outlines larger than this on the device (in pixels across, or pixels in all) are left
// to cairo, so that one huge text cannot make a huge buffer here.
constexpr long MAX_FILL_SPAN = 8192;
constexpr long MAX_FILL_AREA = 4L << 20;

// Curves are flattened to chords no farther than this from them, in pixels (cairo's own default).
constexpr double FLATTEN_TOL = 0.1;

bool whole(double v) {
    return std::abs(v - std::nearbyint(v)) <= EDGE_EPS;
}

// Coordinates go to a 1/256 pixel grid, as cairo's own, so that neighbouring segments meet
// at exactly the same point whatever arithmetic led there.
double snap(double v) {
    // Adding and taking away 1.5 · 2^52 rounds to a whole number (to even on ties), as
    // nearbyint would, without a library call; exact for anything inside the guard.
    constexpr double MAGIC = 6755399441055744.0;
    return ((v * 256.0 + MAGIC) - MAGIC) * (1.0 / 256.0);
}

bool finite(Point p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

bool in_guard(Point p) {
    return std::abs(p.x) <= GUARD && std::abs(p.y) <= GUARD;
}

// floor for values well inside the guard, without a library call per pixel.
inline long floor_l(double v) {
    const long t = long(v);
    return t - long(v < double(t));
}

inline void prefetch_write(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p, 1);
#else
    (void)p;
#endif
}

std::uint32_t rgb8(double r, double g, double b) {
    auto c8 = [](double v) { return std::uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return c8(r) << 16 | c8(g) << 8 | c8(b);
}

inline std::uint32_t alpha8(double cov) {
    return std::uint32_t(std::min(cov, 1.0) * 255.0 + 0.5);
}

}  // namespace

bool clip_to_guard(Point& a, Point& b) {
    double t0 = 0.0, t1 = 1.0;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x + GUARD, GUARD - a.x, a.y + GUARD, GUARD - a.y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0.0) {
            if (r > t1) return false;
            t0 = std::max(t0, r);
        } else {
            if (r < t0) return false;
            t1 = std::min(t1, r);
        }
    }
    const Point a0 = a;
    a = {a0.x + t0 * dx, a0.y + t0 * dy};
    b = {a0.x + t1 * dx, a0.y + t1 * dy};
    return true;
}

std::optional<RasterTarget> RasterTarget::of(cairo_t* ctx) {
    if (cairo_status(ctx) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    if (cairo_get_operator(ctx) != CAIRO_OPERATOR_OVER || cairo_get_antialias(ctx) == CAIRO_ANTIALIAS_NONE)
        return std::nullopt;
    cairo_surface_t* target = cairo_get_group_target(ctx);
    if (!target || cairo_surface_status(target) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE)
        return std::nullopt;
    const cairo_format_t format = cairo_image_surface_get_format(target);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return std::nullopt;
    double ox = 0, oy = 0, sx = 1, sy = 1;
    cairo_surface_get_device_offset(target, &ox, &oy);
    cairo_surface_get_device_scale(target, &sx, &sy);
    if (ox != 0 || oy != 0 || sx != 1 || sy != 1) return std::nullopt;

    cairo_matrix_t m;
    cairo_get_matrix(ctx, &m);
    if (!(m.xx > 0) || m.xx != m.yy || m.xy != 0 || m.yx != 0 || !std::isfinite(m.xx)) return std::nullopt;
    if (!std::isfinite(m.x0) || !std::isfinite(m.y0) || std::abs(m.x0) > GUARD || std::abs(m.y0) > GUARD)
        return std::nullopt;

    RasterTarget t;
    t.surface = target;
    t.k = m.xx;
    t.ix = long(std::floor(m.x0));
    t.iy = long(std::floor(m.y0));
    t.fx = m.x0 - double(t.ix);
    t.fy = m.y0 - double(t.iy);

    // The clip, which without one is the surface itself, as one rectangle on pixel edges.
    cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(ctx);
    const bool one = clip->status == CAIRO_STATUS_SUCCESS && clip->num_rectangles == 1;
    cairo_rectangle_t r{};
    if (one) r = clip->rectangles[0];
    cairo_rectangle_list_destroy(clip);
    if (!one) return std::nullopt;
    const double cx0 = r.x * m.xx + m.x0, cy0 = r.y * m.yy + m.y0;
    const double cx1 = (r.x + r.width) * m.xx + m.x0, cy1 = (r.y + r.height) * m.yy + m.y0;
    if (!whole(cx0) || !whole(cy0) || !whole(cx1) || !whole(cy1)) return std::nullopt;
    const long sw = cairo_image_surface_get_width(target), sh = cairo_image_surface_get_height(target);
    t.x0 = std::max(0L, long(std::nearbyint(cx0))) - t.ix;
    t.y0 = std::max(0L, long(std::nearbyint(cy0))) - t.iy;
    t.x1 = std::min(sw, long(std::nearbyint(cx1))) - t.ix;
    t.y1 = std::min(sh, long(std::nearbyint(cy1))) - t.iy;
    if (t.x1 <= t.x0 || t.y1 <= t.y0) return std::nullopt;
    cairo_surface_flush(target);
    t.data = cairo_image_surface_get_data(target);
    t.stride = cairo_image_surface_get_stride(target);
    if (!t.data) return std::nullopt;
    return t;
}

// Covers a band of width w around a-b with butt ends, calling cover(x, y, c) for its pixels
// within [x0, x1) × [y0, y1). Along the major axis each pixel column (or row) whose centre lies
// within the segment's span, half-open, belongs to it, so the segments of a polyline share out
// their columns without overlap; across, a pixel gets the length of its overlap with the band
// at the column's centre, which is the band's area in it for a straight line and keeps the
// ink per unit length the same at every angle. The rectangle only trims the loops: a pixel's
// value never depends on it.
template <class Cover>
void cover_band(Point a, Point b, double w, long x0, long y0, long x1, long y1, Cover&& cover) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    if (dx == 0 && dy == 0) return;
    const bool x_major = std::abs(dx) >= std::abs(dy);
    // Major (u) and minor (v) coordinates, and the rectangle in each.
    double au = x_major ? a.x : a.y, av = x_major ? a.y : a.x;
    double bu = x_major ? b.x : b.y, bv = x_major ? b.y : b.x;
    const long u_lo = x_major ? x0 : y0, u_hi = x_major ? x1 : y1;
    const long v_lo = x_major ? y0 : x0, v_hi = x_major ? y1 : x1;
    if (bu < au) {
        std::swap(au, bu);
        std::swap(av, bv);
    }
    const double slope = (bv - av) / (bu - au);
    const double half = 0.5 * w * std::sqrt(1.0 + slope * slope);
    if (std::max(av, bv) + half < double(v_lo) || std::min(av, bv) - half >= double(v_hi)) return;

    // Columns whose centre c + 0.5 lies in [au, bu).
    double c0 = std::max(std::ceil(au - 0.5), double(u_lo));
    double c1 = std::min(std::ceil(bu - 0.5), double(u_hi));
    // Only the columns where the band can reach the rectangle's rows; generous by two columns.
    if (slope != 0) {
        double ua = au + (double(v_lo) - half - 1.0 - av) / slope;
        double ub = au + (double(v_hi) + half + 1.0 - av) / slope;
        if (ua > ub) std::swap(ua, ub);
        if (std::isfinite(ua)) c0 = std::max(c0, std::floor(ua) - 2.0);
        if (std::isfinite(ub)) c1 = std::min(c1, std::ceil(ub) + 2.0);
    }
    if (!(c1 > c0)) return;
    for (long c = long(c0), ce = long(c1); c < ce; ++c) {
        const double v = av + (double(c) + 0.5 - au) * slope;
        const double top = v - half, bot = v + half;
        const long r0 = std::max(floor_l(top), v_lo);
        const long r1 = std::min(floor_l(bot), v_hi - 1);
        for (long r = r0; r <= r1; ++r) {
            const double cov = std::min(double(r + 1), bot) - std::max(double(r), top);
            if (cov <= 0) continue;
            if (x_major)
                cover(c, r, cov);
            else
                cover(r, c, cov);
        }
    }
}

// --- Hairlines ----------------------------------------------------------------------------

std::optional<Hairlines> Hairlines::open(cairo_t* ctx, double lw) {
    std::optional<RasterTarget> t = RasterTarget::of(ctx);
    if (!t) return std::nullopt;
    const double w = lw * t->k;
    if (!(w > 0 && w <= MAX_HAIRLINE_PX)) return std::nullopt;
    Hairlines h(*t);
    h.m_w = w;
    h.m_pitch = long(t->stride / 4);
    return h;
}

namespace {

// Zeroed coverage buffers handed back by the drawers of earlier frames, a few at most.
struct CoveragePool {
    using Buffer = std::unique_ptr<std::uint8_t[], void (*)(void*)>;
    static constexpr std::size_t MAX_KEPT = 4;
    std::mutex lock;
    std::vector<std::pair<std::size_t, Buffer>> kept;  // size in bytes, buffer

    static CoveragePool& get() {
        static CoveragePool pool;
        return pool;
    }
};

}  // namespace

Hairlines::~Hairlines() {
    if (!m_cov || !m_cov_clean) return;  // a group cut short by an error: let it go
    CoveragePool& pool = CoveragePool::get();
    std::lock_guard<std::mutex> lk(pool.lock);
    if (pool.kept.size() < CoveragePool::MAX_KEPT)
        pool.kept.emplace_back(m_cov_bytes, CoveragePool::Buffer(m_cov.release(), std::free));
}

void Hairlines::begin(double r, double g, double b) {
    m_rgb = rgb8(r, g, b);
    if (!m_cov) {
        m_cov_bytes = std::size_t(m_pitch) * std::size_t(m_t.y1 - m_t.y0);
        {
            CoveragePool& pool = CoveragePool::get();
            std::lock_guard<std::mutex> lk(pool.lock);
            for (auto it = pool.kept.begin(); it != pool.kept.end(); ++it) {
                if (it->first != m_cov_bytes) continue;
                m_cov.reset(it->second.release());
                pool.kept.erase(it);
                break;
            }
        }
        // calloc: a large block comes zeroed from the system, not cleared a second time.
        if (!m_cov) m_cov.reset(static_cast<std::uint8_t*>(std::calloc(m_cov_bytes, 1)));
        if (!m_cov) throw std::bad_alloc();
    }
    m_cov_clean = false;
    m_touched.clear();
    m_bx0 = m_t.x1;
    m_by0 = m_t.y1;
    m_bx1 = m_t.x0;
    m_by1 = m_t.y0;
}

void Hairlines::end() {
    if (m_touched.empty()) {
        m_cov_clean = true;
        return;
    }
    cairo_surface_flush(m_t.surface);
    // The coverage buffer is laid out like the pixels of the writable rows.
    std::uint32_t* row0 = m_t.pixel(-m_t.ix, m_t.y0);
    auto paint = [&](std::size_t idx) {
        blend_over(row0[idx], m_rgb, m_cov[idx]);
        m_cov[idx] = 0;
    };
    // A group spread thinly over the frame is painted pixel by pixel from its list, each
    // pixel asked for well ahead: a frame is larger than the caches and its pixels come in
    // the order the lines run, so nearly every one is a miss that would otherwise be waited
    // for alone. A dense group is painted by sweeping its box in memory order.
    const std::size_t box = std::size_t(m_bx1 - m_bx0) * std::size_t(m_by1 - m_by0);
    if (m_touched.size() * 16 < box) {
        constexpr std::size_t AHEAD = 24;
        const std::size_t n = m_touched.size();
        for (std::size_t j = 0; j < n; ++j) {
            if (j + AHEAD < n) prefetch_write(row0 + m_touched[j + AHEAD]);
            paint(m_touched[j]);
        }
    } else {
        for (long y = m_by0; y < m_by1; ++y) {
            const std::size_t base = std::size_t((y - m_t.y0) * m_pitch);
            std::size_t i = base + std::size_t(m_bx0 + m_t.ix);
            const std::size_t e = base + std::size_t(m_bx1 + m_t.ix);
            for (; i + 8 <= e; i += 8) {
                std::uint64_t word;
                std::memcpy(&word, &m_cov[i], 8);
                if (word == 0) continue;
                for (std::size_t j = i; j < i + 8; ++j)
                    if (m_cov[j]) paint(j);
            }
            for (; i < e; ++i)
                if (m_cov[i]) paint(i);
        }
    }
    m_touched.clear();
    m_cov_clean = true;
    cairo_surface_mark_dirty(m_t.surface);
}

void Hairlines::cover(long x, long y, double cov) {
    const std::uint8_t a = std::uint8_t(alpha8(cov));
    if (a == 0) return;
    const std::uint32_t idx = std::uint32_t((y - m_t.y0) * m_pitch + x + m_t.ix);
    std::uint8_t& c = m_cov[idx];
    if (c == 0) {
        m_touched.push_back(idx);
        m_bx0 = std::min(m_bx0, x);
        m_bx1 = std::max(m_bx1, x + 1);
        m_by0 = std::min(m_by0, y);
        m_by1 = std::max(m_by1, y + 1);
    }
    c = std::max(c, a);
}

// Segments share out the pixels along their major axis, which leaves a corner where the major
// axis changes or turns back without the pixel that cairo's round join would give it; such a
// vertex gets a dot the size of the join.
void Hairlines::polyline(std::span<const Point> pts, bool closed) {
    if (pts.size() < 2) return;
    // How a segment runs: 0 none yet, else 1-4 for right, left, down, up along its major axis.
    auto run_of = [](Point a, Point b) {
        const double dx = b.x - a.x, dy = b.y - a.y;
        if (dx == 0 && dy == 0) return 0;
        if (std::abs(dx) >= std::abs(dy)) return dx > 0 ? 1 : 2;
        return dy > 0 ? 3 : 4;
    };
    int first_run = 0, last_run = 0;
    Point last_end{};
    auto step = [&](Point a, Point b) {
        if (!finite(a) || !finite(b)) {
            last_run = 0;
            return;
        }
        const bool whole = in_guard(a) && in_guard(b);
        if (!whole && !clip_to_guard(a, b)) {
            last_run = 0;
            return;
        }
        a = {snap(a.x), snap(a.y)};
        b = {snap(b.x), snap(b.y)};
        const int run = run_of(a, b);
        if (run == 0) return;
        if (last_run != 0 && last_run != run && last_end == a) dot(a);
        if (first_run == 0) first_run = run;
        segment(a, b);
        last_run = whole ? run : 0;
        last_end = b;
    };
    Point prev = m_t.device(pts[0]);
    const Point first = prev;
    for (std::size_t i = 1; i < pts.size(); ++i) {
        const Point cur = m_t.device(pts[i]);
        step(prev, cur);
        prev = cur;
    }
    if (closed) {
        step(prev, first);
        const Point start{snap(first.x), snap(first.y)};
        if (last_run != 0 && first_run != 0 && last_run != first_run && last_end == start) dot(start);
    }
}

// A square of the round join's area, box-filtered.
void Hairlines::dot(Point p) {
    const double half = 0.5 * m_w * 0.886;
    const long xa = std::max(floor_l(p.x - half), m_t.x0), xb = std::min(floor_l(p.x + half), m_t.x1 - 1);
    const long ya = std::max(floor_l(p.y - half), m_t.y0), yb = std::min(floor_l(p.y + half), m_t.y1 - 1);
    for (long y = ya; y <= yb; ++y) {
        const double oy = std::min(double(y + 1), p.y + half) - std::max(double(y), p.y - half);
        for (long x = xa; x <= xb; ++x) {
            const double ox = std::min(double(x + 1), p.x + half) - std::max(double(x), p.x - half);
            if (ox > 0 && oy > 0) cover(x, y, ox * oy);
        }
    }
}

void Hairlines::segment(Point a, Point b) {
    cover_band(a, b, m_w, m_t.x0, m_t.y0, m_t.x1, m_t.y1, [this](long x, long y, double c) { cover(x, y, c); });
}

// --- AreaFill -----------------------------------------------------------------------------

void AreaFill::clear() {
    m_edges.clear();
    m_open = false;
}

void AreaFill::edge(Point a, Point b) {
    if (a == b) return;
    m_edges.push_back(a);
    m_edges.push_back(b);
}

void AreaFill::move_to(Point p) {
    close_path();
    p = {snap(p.x), snap(p.y)};
    m_start = m_pen = p;
    m_open = true;
}

void AreaFill::line_to(Point p) {
    p = {snap(p.x), snap(p.y)};
    if (!m_open) {
        m_start = m_pen = p;
        m_open = true;
        return;
    }
    edge(m_pen, p);
    m_pen = p;
}

void AreaFill::curve_to(Point c1, Point c2, Point p) {
    if (!m_open) move_to(c1);
    const Point p0 = m_pen;
    // Uniform steps keep every chord within FLATTEN_TOL: the distance is at most 3/4 of the
    // larger second difference of the control points over the square of the steps.
    const double ax = p0.x - 2 * c1.x + c2.x, ay = p0.y - 2 * c1.y + c2.y;
    const double bx = c1.x - 2 * c2.x + p.x, by = c1.y - 2 * c2.y + p.y;
    const double dd = std::sqrt(std::max(ax * ax + ay * ay, bx * bx + by * by));
    const int n = std::clamp(int(std::ceil(std::sqrt(0.75 * dd / FLATTEN_TOL))), 1, 64);
    for (int i = 1; i < n; ++i) {
        const double t = double(i) / n, u = 1 - t;
        const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        line_to({a * p0.x + b * c1.x + c * c2.x + d * p.x, a * p0.y + b * c1.y + c * c2.y + d * p.y});
    }
    line_to(p);
}

void AreaFill::close_path() {
    if (m_open && !(m_pen == m_start)) edge(m_pen, m_start);
    m_pen = m_start;
    m_open = false;
}

// Signed-area accumulation: every edge adds, to the cells of each row it crosses, the area
// between it and the cell's right side, signed by its direction; a running sum along the row
// then gives each pixel its winding-weighted coverage, which is clamped to 1 (the non-zero
// rule for outlines whose contours do not overlap, as a font's do not). A row's values depend
// only on the edges and the row, never on which rows are written.
bool AreaFill::paint(double r, double g, double b, const std::optional<Halo>& halo) {
    close_path();
    if (m_edges.empty()) return true;
    double xmin = INFINITY, xmax = -INFINITY, ymin = INFINITY, ymax = -INFINITY;
    for (const Point& p : m_edges) {
        xmin = std::min(xmin, p.x);
        xmax = std::max(xmax, p.x);
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
    }
    if (!(std::abs(xmin) <= GUARD && std::abs(xmax) <= GUARD && std::abs(ymin) <= GUARD && std::abs(ymax) <= GUARD))
        return false;
    // The halo is the outline stroked at twice its radius, as cairo would stroke it, with
    // square ends in place of round joins; it reaches that far beyond the outline.
    const bool ringed = halo && halo->radius > 0 && halo->alpha > 0;
    const double rad = ringed ? std::min(halo->radius, 8.0) : 0.0;
    const long margin = ringed ? long(std::ceil(rad)) + 1 : 0;
    // Columns from the outline's own left edge (the running sums start there), one more for
    // the carry of the rightmost cell; rows only as far as the writable ones need.
    const long cx0 = floor_l(xmin) - margin, cx1 = floor_l(xmax) + 2 + margin;
    const long py0 = std::max(floor_l(ymin) - margin, m_t.y0), py1 = std::min(floor_l(ymax) + 1 + margin, m_t.y1);
    const long px0 = std::max(cx0, m_t.x0), px1 = std::min(cx1, m_t.x1);
    if (py1 <= py0 || px1 <= px0) {
        clear();
        return true;
    }
    const long ry0 = py0, ry1 = py1;
    const long cols = cx1 - cx0, rows = ry1 - ry0;
    if (cols > MAX_FILL_SPAN || rows > MAX_FILL_SPAN || cols * rows > MAX_FILL_AREA) return false;
    m_acc.assign(std::size_t(cols * rows), 0.0f);

    for (std::size_t i = 0; i < m_edges.size(); i += 2) {
        Point p0 = m_edges[i], p1 = m_edges[i + 1];
        if (p0.y == p1.y) continue;  // adds no area to any row
        float dir = 1.0f;
        if (p0.y > p1.y) {
            std::swap(p0, p1);
            dir = -1.0f;
        }
        const double dxdy = (p1.x - p0.x) / (p1.y - p0.y);
        const long y_from = std::max(floor_l(p0.y), ry0), y_to = std::min(floor_l(p1.y) + 1, ry1);
        for (long y = y_from; y < y_to; ++y) {
            const double top = std::max(double(y), p0.y), bot = std::min(double(y + 1), p1.y);
            if (!(bot > top)) continue;
            const double xa = p0.x + (top - p0.y) * dxdy - double(cx0);
            const double xb = p0.x + (bot - p0.y) * dxdy - double(cx0);
            const float d = float(bot - top) * dir;
            float* row = &m_acc[std::size_t((y - ry0) * cols)];
            const double lo = std::min(xa, xb), hi = std::max(xa, xb);
            const long i0 = floor_l(lo), i1 = floor_l(hi);
            if (i0 == i1) {
                // Within one cell: its part right of the edge's middle, the rest carried on.
                const double mid = 0.5 * (lo + hi) - double(i0);
                row[i0] += d * float(1.0 - mid);
                row[i0 + 1] += d * float(mid);
                continue;
            }
            // Across cells: cell c gets F(c) = G(c + 1) − G(c) of d, where G(X) is the mean
            // width between the edge and X, right of the edge; the row keeps differences.
            const double inv = 1.0 / (hi - lo);
            auto G = [&](double X) {
                if (X <= lo) return 0.0;
                if (X >= hi) return X - 0.5 * (lo + hi);
                return 0.5 * (X - lo) * (X - lo) * inv;
            };
            double prev = 0.0;
            for (long c = i0; c <= i1 + 1; ++c) {
                const double f = c <= i1 ? G(double(c + 1)) - G(double(c)) : 1.0;
                row[c] += d * float(f - prev);
                prev = f;
            }
        }
    }

    if (ringed) {
        m_ring.assign(m_acc.size(), 0.0f);
        for (std::size_t i = 0; i < m_edges.size(); i += 2) {
            Point p0 = m_edges[i], p1 = m_edges[i + 1];
            const double len = std::sqrt((p1.x - p0.x) * (p1.x - p0.x) + (p1.y - p0.y) * (p1.y - p0.y));
            const double ux = (p1.x - p0.x) / len * rad, uy = (p1.y - p0.y) / len * rad;
            p0 = {p0.x - ux, p0.y - uy};
            p1 = {p1.x + ux, p1.y + uy};
            cover_band(p0, p1, 2 * rad, cx0, ry0, cx1, ry1, [&](long x, long y, double c) {
                float& h = m_ring[std::size_t((y - ry0) * cols + (x - cx0))];
                h = std::max(h, float(c));
            });
        }
    }

    cairo_surface_flush(m_t.surface);
    const std::uint32_t fill = rgb8(r, g, b);
    const std::uint32_t ring = ringed ? rgb8(halo->r, halo->g, halo->b) : 0;
    const double ring_a = ringed ? std::clamp(halo->alpha, 0.0, 1.0) : 0.0;
    for (long y = py0; y < py1; ++y) {
        // The rows below are asked for while this one is painted (see Hairlines::end).
        if (y + 2 < py1)
            for (long x = px0; x < px1; x += 16) prefetch_write(m_t.pixel(x, y + 2));
        std::uint32_t* px = m_t.pixel(0, y);
        const float* a = &m_acc[std::size_t((y - ry0) * cols)];
        const float* h = ringed ? &m_ring[std::size_t((y - ry0) * cols)] : nullptr;
        float acc = 0;
        for (long x = cx0; x < cx1; ++x) {
            acc += a[x - cx0];
            if (x < px0 || x >= px1) continue;
            if (h) blend_over(px[x], ring, alpha8(double(h[x - cx0]) * ring_a));
            blend_over(px[x], fill, alpha8(double(std::min(std::abs(acc), 1.0f))));
        }
    }
    cairo_surface_mark_dirty(m_t.surface);
    clear();
    return true;
}

}  // namespace dovivi::detail
