#include "core/imagery/autoalign.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "core/imagery/basemap.hpp"
#include "core/model/error.hpp"
#include "core/render/view.hpp"

namespace dovivi {

using imagery::Grid;

namespace {

constexpr double COARSE_MIN_MPP_M = 6.0;
constexpr double COARSE_PIXELS = 1800.0;
constexpr double FINE_MIN_MPP_M = 1.5;
constexpr double FINE_PIXELS = 2500.0;
constexpr double FINE_MIN_SEARCH_M = 60.0;
constexpr double EXCLUSION_M = 25.0;
constexpr double OK_SCORE = 8.0;
constexpr double OK_RATIO = 1.4;
constexpr double NO_RIVAL_RATIO = 99.0;

const char* const TOO_FEW_LINES = "Bản vẽ quá ít nét để so với ảnh vệ tinh.";
const char* const NO_IMAGERY = "Không tải được ảnh vệ tinh (kiểm tra Internet).";

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double hann(int n, int N) {
    return N > 1 ? 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (N - 1)) : 1.0;
}

// Liang-Barsky: clips the segment to [lo, hi] on both axes; false when nothing is left.
bool clip_segment(double& x0, double& y0, double& x1, double& y1, double xlo, double ylo, double xhi, double yhi) {
    double t0 = 0, t1 = 1, dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - xlo, xhi - x0, y0 - ylo, yhi - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    double ax = x0 + t0 * dx, ay = y0 + t0 * dy;
    x1 = x0 + t1 * dx;
    y1 = y0 + t1 * dy;
    x0 = ax;
    y0 = ay;
    return true;
}

// Offset from the middle sample of the vertex of the parabola through (-1, a), (0, b), (1, c),
// within half a sample; 0 when b is no strict maximum (a flat or bent-up top says nothing).
double parabola_vertex(double a, double b, double c) {
    const double bend = a - 2.0 * b + c;
    if (!(bend < 0.0)) return 0.0;
    return std::clamp(0.5 * (a - c) / bend, -0.5, 0.5);
}

// A connected one-pixel line (Bresenham) between the pixels holding the two points.
void draw_pixel_segment(Grid& g, double ax, double ay, double bx, double by) {
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) return;
    if (!clip_segment(ax, ay, bx, by, 0.0, 0.0, g.w - 1e-9, g.h - 1e-9)) return;
    int x0 = int(std::floor(ax)), y0 = int(std::floor(ay)), x1 = int(std::floor(bx)), y1 = int(std::floor(by));
    int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        if (x0 >= 0 && y0 >= 0 && x0 < g.w && y0 < g.h) g.at(x0, y0) = 255.0f;
        if (x0 == x1 && y0 == y1) break;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// The fine pass draws lines as a Gaussian ridge across them, at the exact position of the
// segment rather than on the pixels holding it: a drawing's lines then sit where they lie to a
// small fraction of a pixel, which the fine pass needs to do better than its own pixel.
constexpr double LINE_SIGMA = 1.0;  // pixels
constexpr double LINE_REACH = 3.0 * LINE_SIGMA;

// Raises every pixel within LINE_REACH of the segment to exp(-d^2 / 2 sigma^2), d the distance
// from the pixel's centre (pixel (i, j) spans [i, i + 1) x [j, j + 1)) to the segment.
void draw_ridge_segment(Grid& g, double ax, double ay, double bx, double by) {
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) return;
    constexpr double R = LINE_REACH;
    if (!clip_segment(ax, ay, bx, by, -R, -R, g.w + R, g.h + R)) return;
    // Walk along the longer axis (u), the shorter one (v) across: a few pixels per step
    // whatever the segment's direction.
    const bool steep = std::abs(by - ay) > std::abs(bx - ax);
    double ua = steep ? ay : ax, va = steep ? ax : ay, ub = steep ? by : bx, vb = steep ? bx : by;
    if (ua > ub) {
        std::swap(ua, ub);
        std::swap(va, vb);
    }
    const int nu = steep ? g.h : g.w, nv = steep ? g.w : g.h;
    const double du = ub - ua, dv = vb - va, len2 = du * du + dv * dv;
    const double slope = du > 0 ? dv / du : 0.0;
    const double k = -0.5 / (LINE_SIGMA * LINE_SIGMA);
    const int u0 = std::max(0, int(std::floor(ua - R))), u1 = std::min(nu - 1, int(std::ceil(ub + R)));
    for (int u = u0; u <= u1; ++u) {
        const double uc = u + 0.5;
        // the segment's span across, over the stretch along it that can come within reach
        const double s0 = std::clamp(uc - R, ua, ub), s1 = std::clamp(uc + R, ua, ub);
        const double v0 = va + (s0 - ua) * slope, v1 = va + (s1 - ua) * slope;
        const int vlo = std::max(0, int(std::floor(std::min(v0, v1) - R)));
        const int vhi = std::min(nv - 1, int(std::ceil(std::max(v0, v1) + R)));
        for (int v = vlo; v <= vhi; ++v) {
            const double vc = v + 0.5;
            const double t = len2 > 0 ? std::clamp(((uc - ua) * du + (vc - va) * dv) / len2, 0.0, 1.0) : 0.0;
            const double eu = ua + t * du - uc, ev = va + t * dv - vc;
            const double d2 = eu * eu + ev * ev;
            if (d2 > R * R) continue;
            float& p = steep ? g.at(v, u) : g.at(u, v);
            p = std::max(p, float(std::exp(k * d2)));
        }
    }
}

}  // namespace

namespace detail {

double _units_per_metre(const Converter& conv, const Box& ext) {
    if (!conv.is_wgs84()) return 1.0;
    double lat = 0.0;
    try {
        lat = conv((ext.xmin + ext.xmax) / 2, (ext.ymin + ext.ymax) / 2).y;
    } catch (const std::exception&) {
        lat = 0.0;  // the basemap will refuse the area itself, with the message users need
    }
    if (!std::isfinite(lat)) lat = 0.0;
    lat = std::clamp(lat, -85.0, 85.0);
    // Degrees of longitude per metre along the parallel: the smaller ground step of a degree,
    // so the search reaches at least as far as asked in both directions.
    double m_per_deg = 6378137.0 * std::numbers::pi / 180.0 * std::cos(lat * std::numbers::pi / 180.0);
    return 1.0 / m_per_deg;
}

AlignLines _collect_lines(std::span<const Feature> features) {
    AlignLines out;
    for (const auto& f : features) {
        if (f.kind != Kind::line && f.kind != Kind::polygon) continue;
        if (f.coords.size() < 2 || f.source == "HATCH_PATTERN") continue;
        out.push_back({std::span<const Point>(f.coords), f.kind == Kind::polygon});
    }
    return out;
}

Grid _hp(const Grid& img, double radius) {
    Grid b(img.w, img.h);
    for (std::size_t i = 0; i < img.v.size(); ++i) b.v[i] = std::floor(std::clamp(img.v[i], 0.0f, 1.0f) * 255.0f);
    imagery::gaussian_blur(b, radius);
    for (std::size_t i = 0; i < img.v.size(); ++i) b.v[i] = img.v[i] - b.v[i] / 255.0f;
    return b;
}

Grid _edges(const Surface& surface, int w, int h, bool ridges) {
    Grid g(w, h);
    cairo_surface_t* s = surface.get();
    if (!s || cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) return g;
    cairo_surface_flush(s);
    const std::uint8_t* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    int sw = std::min(w, cairo_image_surface_get_width(s)), sh = std::min(h, cairo_image_surface_get_height(s));
    for (int y = 0; y < sh; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < sw; ++x) {
            std::uint32_t p = row[x];
            g.at(x, y) = float((((p >> 16) & 255u) + ((p >> 8) & 255u) + (p & 255u)) / 3u);
        }
    }
    imagery::gaussian_blur(g, 1.0);
    Grid mag = imagery::gradient_magnitude(g);
    // A step between two fields shows in the gradient, but a thin line (a dyke, a path, a
    // drawn boundary) has none on its middle, only on its two flanks: compared with the
    // drawing's single line, the fine peak split in two, a pixel either side of the truth
    // (2-3 m at 1.5 m a pixel), and which half won depended on how the imagery was drawn. The
    // second derivative across is largest just there, so the two together mark steps and thin
    // lines alike at their middle. The coarse pass, whose pixels are far larger than any such
    // split, keeps the plain gradient its reliability thresholds were set on.
    if (ridges) {
        const Grid ridge = imagery::ridge_magnitude(g);
        for (std::size_t i = 0; i < mag.v.size(); ++i) mag.v[i] = std::hypot(mag.v[i], ridge.v[i]);
    }
    float div = float(imagery::percentile(mag.v, 99.0) + 1e-9);
    for (auto& v : mag.v) v = std::clamp(v / div, 0.0f, 1.0f);
    return mag;
}

Grid _lines(const AlignLines& lines, double x0, double y1, double mpp, int w, int h, Point shift, bool exact) {
    Grid g(w, h);
    // The moved point first, then its raster position: the same numbers as moving the points
    // themselves, without a copy of every line of the drawing.
    auto px = [&](Point p) { return ((p.x + shift.x) - x0) / mpp; };
    auto py = [&](Point p) { return (y1 - (p.y + shift.y)) / mpp; };
    auto draw = exact ? draw_ridge_segment : draw_pixel_segment;
    for (const auto& l : lines) {
        const auto& p = l.pts;
        for (std::size_t i = 0; i + 1 < p.size(); ++i) draw(g, px(p[i]), py(p[i]), px(p[i + 1]), py(p[i + 1]));
        if (l.closed && p.size() > 2) draw(g, px(p.back()), py(p.back()), px(p[0]), py(p[0]));
    }
    if (exact) return g;
    imagery::gaussian_blur(g, 1.0);
    for (auto& v : g.v) v /= 255.0f;
    return g;
}

PassResult _pass(const AlignLines& lines, const Box& ext, const Converter& conv, double mpp, double search,
                 Basemap& basemap, double exclusion, AlignStats::Pass* stats, bool subpixel, Point shift) {
    auto t0 = std::chrono::steady_clock::now();
    double x0 = ext.xmin - search, y0 = ext.ymin - search, x1 = ext.xmax + search, y1 = ext.ymax + search;
    double fw = std::floor((x1 - x0) / mpp), fh = std::floor((y1 - y0) / mpp);
    // mpp is chosen so rasters stay a few thousand pixels across; anything else is a caller's bug
    // or a degenerate extent, and must not turn into gigabytes.
    if (!(fw >= 2 && fh >= 2 && fw <= 16384 && fh <= 16384)) throw Error(NO_IMAGERY);
    const int w = int(fw), h = int(fh);
    View view((x0 + x1) / 2, (y0 + y1) / 2, 1.0 / mpp, w, h);
    Surface s = basemap.surface(view, conv, true, w, h, 0, ALIGN_MAX_TILES, true);
    // Not one tile of imagery could be had (every download failed, or only "no imagery here"
    // tiles came): lines compared with an empty picture would only say "not sure".
    if (!s || basemap.last_stats().loaded == 0) throw Error(NO_IMAGERY);
    if (stats) {
        auto st = basemap.last_stats();
        stats->w = w;
        stats->h = h;
        stats->tiles = st.tiles;
        stats->zoom = st.z;
        stats->tiles_s = seconds_since(t0);
    }
    auto t1 = std::chrono::steady_clock::now();

    Grid E = _hp(_edges(s, w, h, subpixel));
    s = Surface();
    std::vector<float> wx(static_cast<std::size_t>(w)), wy(static_cast<std::size_t>(h));
    for (int j = 0; j < w; ++j) wx[std::size_t(j)] = float(std::sqrt(hann(j, w)));
    for (int i = 0; i < h; ++i) wy[std::size_t(i)] = float(std::sqrt(hann(i, h)));
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) E.at(j, i) *= wy[std::size_t(i)] * wx[std::size_t(j)];
    // The raster's own edges (the view is centred, so they sit up to half a pixel inside the
    // search area): the lines must land where the imagery's pixels are.
    Grid L = _hp(_lines(lines, view.cx - w * mpp / 2, view.cy + h * mpp / 2, mpp, w, h, shift, subpixel));
    if (stats) stats->images_s = seconds_since(t1);
    auto t2 = std::chrono::steady_clock::now();

    int r = std::min({int(std::floor(search / mpp)), w - 1, h - 1});
    if (stats) {
        stats->fft_rows = imagery::correlation_size(h, r);
        stats->fft_cols = imagery::correlation_size(w, r);
    }
    Grid win = imagery::correlate_window(E, L, r);
    E = Grid();
    L = Grid();

    double sum = 0, sum2 = 0;
    int px = 0, py = 0;
    float peak = win.v.empty() ? 0.0f : win.v[0];
    for (int iy = 0; iy < win.h; ++iy)
        for (int ix = 0; ix < win.w; ++ix) {
            float v = win.at(ix, iy);
            sum += v;
            sum2 += double(v) * v;
            if (v > peak) {
                peak = v;
                px = ix;
                py = iy;
            }
        }
    double n = double(win.v.size());
    double mean = sum / n;
    double sd = std::sqrt(std::max(0.0, sum2 / n - mean * mean));
    if (!(sd > 0)) sd = 1.0;
    double excl = std::max(8.0, exclusion / mpp);
    double excl2 = excl * excl;
    bool any = false;
    float rival = 0.0f;
    for (int iy = 0; iy < win.h; ++iy)
        for (int ix = 0; ix < win.w; ++ix) {
            double d2 = double(ix - px) * (ix - px) + double(iy - py) * (iy - py);
            if (d2 <= excl2) continue;
            float v = win.at(ix, iy);
            if (!any || v > rival) rival = v;
            any = true;
        }
    if (stats) stats->fft_s = seconds_since(t2);
    // Sub-pixel peak: the vertex of the parabola through the peak and its two neighbours, on
    // each axis where the peak has both (at the window's edge the whole pixel stands).
    double fx = 0.0, fy = 0.0;
    if (subpixel) {
        if (px > 0 && px + 1 < win.w) fx = parabola_vertex(win.at(px - 1, py), peak, win.at(px + 1, py));
        if (py > 0 && py + 1 < win.h) fy = parabola_vertex(win.at(px, py - 1), peak, win.at(px, py + 1));
    }
    PassResult res;
    res.east = (px + fx - r) * mpp;
    res.north = -(py + fy - r) * mpp;
    res.best = peak / sd;
    res.second = any ? rival / sd : 0.0;
    return res;
}

}  // namespace detail

Alignment estimate_shift(std::span<const Feature> features, const Converter& conv, std::optional<double> search,
                         const ProgressFn& progress, AlignStats* stats, Feedback* feedback) {
    check_cancel(feedback);
    auto lines = detail::_collect_lines(features);
    if (lines.size() < std::size_t(MIN_LINES)) throw Error(TOO_FEW_LINES);
    auto ext_opt = robust_extent(features);
    if (!ext_opt) throw Error(TOO_FEW_LINES);
    Box ext = *ext_opt;

    const detail::CoarsePlan plan = detail::_coarse_plan(ext, conv, search);
    const double k = plan.units_per_metre;

    Basemap basemap("Vệ tinh");

    {
        char km[32];
        std::snprintf(km, sizeof km, "%.0f", plan.search / k / 1000.0);
        const std::string text =
            std::string("Đang so bản vẽ với ảnh vệ tinh (vòng 1/2, tìm trong phạm vi ") + km + " km)…";
        if (progress) progress(text);
        report(feedback, 0.0, text);
    }
    check_cancel(feedback);
    auto p1 = detail::_pass(lines, ext, conv, plan.mpp, plan.search, basemap, EXCLUSION_M * k,
                            stats ? &stats->coarse : nullptr);

    const std::string fine_text = "Đang tinh chỉnh (vòng 2/2)…";
    if (progress) progress(fine_text);
    report(feedback, 0.5, fine_text);
    check_cancel(feedback);
    Box ext2{ext.xmin + p1.east, ext.ymin + p1.north, ext.xmax + p1.east, ext.ymax + p1.north};
    double span = std::max(ext2.xmax - ext2.xmin, ext2.ymax - ext2.ymin);
    double mpp2 = std::max(FINE_MIN_MPP_M * k, (span + 12 * plan.mpp) / FINE_PIXELS);
    double search2 = std::max(6 * plan.mpp, FINE_MIN_SEARCH_M * k);
    auto p2 = detail::_pass(lines, ext2, conv, mpp2, search2, basemap, EXCLUSION_M * k, stats ? &stats->fine : nullptr,
                            true, Point{p1.east, p1.north});
    check_cancel(feedback);
    report(feedback, 1.0);

    Alignment a = detail::_verdict(p1);
    a.dx = p1.east + p2.east;
    a.dy = p1.north + p2.north;
    a.fine = p2.best;
    return a;
}

namespace detail {

CoarsePlan _coarse_plan(const Box& ext, const Converter& conv, std::optional<double> search) {
    CoarsePlan plan;
    plan.units_per_metre = _units_per_metre(conv, ext);
    plan.search = search ? *search : SEARCH_M * plan.units_per_metre;
    if (!(plan.search > 0) || !std::isfinite(plan.search)) throw Error(NO_IMAGERY);
    const double size = std::max(ext.xmax - ext.xmin, ext.ymax - ext.ymin) + 2 * plan.search;
    plan.mpp = std::max(COARSE_MIN_MPP_M * plan.units_per_metre, size / COARSE_PIXELS);
    return plan;
}

Alignment _verdict(const PassResult& coarse) {
    Alignment a;
    a.dx = coarse.east;
    a.dy = coarse.north;
    a.score = coarse.best;
    a.ratio = coarse.second > 0 ? coarse.best / coarse.second : NO_RIVAL_RATIO;
    a.ok = a.score >= OK_SCORE && a.ratio >= OK_RATIO;
    return a;
}

Alignment _coarse(const AlignLines& lines, const Box& ext, const Converter& conv, Basemap& basemap,
                  std::optional<double> search, AlignStats::Pass* stats) {
    if (lines.size() < std::size_t(MIN_LINES)) throw Error(TOO_FEW_LINES);
    const CoarsePlan plan = _coarse_plan(ext, conv, search);
    return _verdict(_pass(lines, ext, conv, plan.mpp, plan.search, basemap, EXCLUSION_M * plan.units_per_metre, stats));
}

}  // namespace detail

}  // namespace dovivi
