/*
 * Builds polygon and line features from raw points and measures them: thinning, area, containment,
 * boxes and layer names. The functions keep no state between calls, so what ties them together is
 * the ring convention: make_path_feature ends a polygon with its starting point, polygon_area
 * needs that closing point, and point_in_polygon works with or without it. extent reads every
 * vertex through bbox, while robust_extent looks at first vertices alone so that a few stray
 * features cannot stretch the box.
 */
#include "core/model/features.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace dovivi {

std::string_view kind_name(Kind k) {
    switch (k) {
        case Kind::polygon:
            return "polygon";
        case Kind::line:
            return "line";
        case Kind::text:
            return "text";
        case Kind::point:
            return "point";
    }
    return "line";
}

// The match is exact and case-sensitive; the names must stay the same as those in kind_name for a
// kind to survive a round trip.
std::optional<Kind> parse_kind(std::string_view name) {
    if (name == "polygon") return Kind::polygon;
    if (name == "line") return Kind::line;
    if (name == "text") return Kind::text;
    if (name == "point") return Kind::point;
    return std::nullopt;
}

std::optional<Feature> make_path_feature(std::span<const Point> points, std::string layer, std::optional<Rgb> color,
                                         std::optional<bool> closed) {
    // Room for the closing point only where it will likely be needed: a feature keeps its ring
    // for the life of the drawing, so spare capacity is memory held for nothing.
    const bool may_close = closed.value_or(false) && !points.empty() && !close_enough(points.front(), points.back());
    Ring kept;
    kept.reserve(points.size() + (may_close ? 1 : 0));
    // Each point is compared with the last one kept, not with its input neighbour, so slow drift
    // is not lost: x = 0, 0.6e-6, 1.2e-6 keeps the first and the third.
    for (const Point& p : points) {
        if (kept.empty() || !close_enough(p, kept.back())) kept.push_back(p);
    }
    if (kept.size() < 2) return std::nullopt;
    bool is_closed = closed.has_value() ? *closed : (kept.size() >= 4 && close_enough(kept.front(), kept.back()));
    if (is_closed && kept.size() >= 3) {
        const bool open_end = !close_enough(kept.back(), kept.front());
        // Three distinct points plus the closing one make the smallest polygon. A run a, b, a
        // counts 3 + 0 and falls through to a line, even when closed is true.
        if (kept.size() + (open_end ? 1 : 0) >= 4) {
            if (open_end) kept.push_back(kept.front());
            Feature f(Kind::polygon, std::move(layer), std::move(kept));
            f.color = color;
            return f;
        }
    }
    Feature f(Kind::line, std::move(layer), std::move(kept));
    f.color = color;
    return f;
}

namespace {

// Squared distance from p to the segment a-b, to be compared with a squared tolerance. Clamping t
// measures past an end from that end: p = (5,0) against (0,0)-(3,0) gives 4. A zero-length
// segment, as a closed ring's first chord can be, measures from a.
double seg_dist2(Point p, Point a, Point b) {
    double dx = b.x - a.x;
    double dy = b.y - a.y;
    double len2 = dx * dx + dy * dy;
    double qx = a.x;
    double qy = a.y;
    if (len2 > 0.0) {
        double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2;
        t = std::clamp(t, 0.0, 1.0);
        qx = a.x + t * dx;
        qy = a.y + t * dy;
    }
    double ex = p.x - qx;
    double ey = p.y - qy;
    return ex * ex + ey * ey;
}

}  // namespace

Ring simplify(std::span<const Point> coords, double tol) {
    const std::size_t n = coords.size();
    // Written as a negation so that a NaN tolerance also returns the points unchanged.
    if (!(tol > 0.0) || n <= 3) return Ring(coords.begin(), coords.end());
    std::vector<char> keep(n, 0);
    keep[0] = keep[n - 1] = 1;
    const double tol2 = tol * tol;
    std::vector<std::pair<std::size_t, std::size_t>> stack;
    stack.emplace_back(0, n - 1);
    while (!stack.empty()) {
        auto [i0, i1] = stack.back();
        stack.pop_back();
        // Starting below zero means a span with no inner points never passes the test and is not
        // split further.
        double best = -1.0;
        std::size_t best_i = 0;
        for (std::size_t i = i0 + 1; i < i1; ++i) {
            double d = seg_dist2(coords[i], coords[i0], coords[i1]);
            if (d > best) {
                best = d;
                best_i = i;
            }
        }
        if (best > tol2) {
            keep[best_i] = 1;
            stack.emplace_back(i0, best_i);
            stack.emplace_back(best_i, i1);
        }
    }
    Ring out;
    for (std::size_t i = 0; i < n; ++i) {
        if (keep[i]) out.push_back(coords[i]);
    }
    // A ring smaller than the tolerance would collapse: a square of side 0.5 with tol 1 keeps just
    // its two ends. It is returned whole instead.
    if (close_enough(coords.front(), coords.back()) && out.size() < 4) return Ring(coords.begin(), coords.end());
    return out;
}

double reduce_angle(double deg) {
    // fmod keeps the sign of its input, so -390 gives -30 and then 330.
    double a = std::fmod(deg, 360.0);
    if (a < 0) a += 360.0;
    if (a >= 360.0) a = 0.0;  // -1e-17 + 360 rounds to 360
    return a;
}

double polygon_area(std::span<const Point> coords) {
    if (coords.size() < 2) return 0.0;
    double s = 0.0;
    for (std::size_t i = 0; i + 1 < coords.size(); ++i) {
        s += coords[i].x * coords[i + 1].y - coords[i + 1].x * coords[i].y;
    }
    // The sum's sign depends on the winding direction, hence the absolute value. A closed 2 by 2
    // square sums to 8 and gives 4.
    return std::abs(s) / 2.0;
}

bool point_in_polygon(double x, double y, std::span<const Point> coords) {
    const std::size_t n = coords.size();
    if (n == 0) return false;
    bool inside = false;
    std::size_t j = n - 1;
    for (std::size_t i = 0; i < n; j = i++) {
        const Point& pi = coords[i];
        const Point& pj = coords[j];
        // A vertex exactly at y counts as below, so a ray crossing the outline at a vertex flips
        // once. Horizontal edges and a repeated closing point fail the test, which keeps the
        // divisor below from being zero.
        if ((pi.y > y) != (pj.y > y)) {
            double xc = pi.x + (pj.x - pi.x) * (y - pi.y) / (pj.y - pi.y);
            if (x < xc) inside = !inside;
        }
    }
    return inside;
}

Box bbox(std::span<const Point> coords) {
    // Reads the first point unconditionally, so callers must rule out an empty sequence, as extent
    // does.
    Box b{coords.front().x, coords.front().y, coords.front().x, coords.front().y};
    for (const Point& p : coords) {
        b.xmin = std::min(b.xmin, p.x);
        b.ymin = std::min(b.ymin, p.y);
        b.xmax = std::max(b.xmax, p.x);
        b.ymax = std::max(b.ymax, p.y);
    }
    return b;
}

std::optional<Box> extent(std::span<const Feature> features) {
    std::optional<Box> out;
    for (const Feature& f : features) {
        if (f.coords.empty()) continue;
        Box b = bbox(f.coords);
        if (!out) {
            out = b;
        } else {
            out->xmin = std::min(out->xmin, b.xmin);
            out->ymin = std::min(out->ymin, b.ymin);
            out->xmax = std::max(out->xmax, b.xmax);
            out->ymax = std::max(out->ymax, b.ymax);
        }
    }
    return out;
}

std::vector<std::string> layer_names(std::span<const Feature> features) {
    // Hashed rather than kept in order as they come: a large drawing has hundreds of thousands
    // of features on a few dozen layers, and neighbours mostly share theirs.
    std::unordered_set<std::string_view> seen;
    const std::string* last = nullptr;
    for (const Feature& f : features) {
        if (last != nullptr && *last == f.layer) continue;
        last = &f.layer;
        // The set holds views into the features' own strings; they are copied into owned strings
        // before returning.
        seen.insert(f.layer);
    }
    std::vector<std::string> out(seen.begin(), seen.end());
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<Box> robust_extent(std::span<const Feature> features, double lo, double hi) {
    std::vector<double> xs;
    std::vector<double> ys;
    xs.reserve(features.size());
    ys.reserve(features.size());
    for (const Feature& f : features) {
        if (f.coords.empty()) continue;
        xs.push_back(f.coords.front().x);
        ys.push_back(f.coords.front().y);
    }
    if (xs.empty()) return std::nullopt;
    const std::size_t n = xs.size();
    auto i0 = static_cast<std::size_t>(std::floor(static_cast<double>(n) * lo));
    auto hi_floor = static_cast<long long>(std::floor(static_cast<double>(n) * hi));
    // With the default quantiles, 200 points give positions 2 and 197. A single point gives 0 - 1,
    // which is why the subtraction is signed and clamped to 0.
    auto i1 = static_cast<std::size_t>(std::max(hi_floor - 1, 0LL));
    i0 = std::min(i0, n - 1);
    i1 = std::min(i1, n - 1);
    // Only four order statistics are needed; nth_element keeps this linear on big drawings.
    auto nth = [](std::vector<double>& v, std::size_t k) {
        // Reorders the vector but keeps its values, so the next call on it is still right. The x
        // and y lists lose their pairing, which is harmless because each axis is measured
        // separately.
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
        return v[k];
    };
    double x0 = nth(xs, i0);
    double x1 = nth(xs, i1);
    double y0 = nth(ys, i0);
    double y1 = nth(ys, i1);
    return Box{x0, y0, x1, y1};
}

}  // namespace dovivi
