/*
 * Finds the point of the drawing that the pointer snaps to. The pixel and the snap radius are
 * converted to drawing units, then each nearby shape offers its best vertex, midpoint and nearest
 * point to one shared Best. The same loop collects the segments within the radius, and crossings
 * and perpendicular feet are worked out from that list afterwards, so the shape loop has to run
 * first. Points already placed are offered last. If nothing was offered, the raw pointer position
 * is returned without a kind.
 */
#include "core/viewer/snapping.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/viewer/viewport.hpp"

namespace dovivi::viewer {

namespace {

// Compared with the raw cross product, which grows with both segment lengths, so it is not an
// angle limit.
constexpr double CROSS_EPS = 1e-12;
// Slack as a fraction of a segment's length, so that segments meeting at an end point still count
// after rounding; on a segment 1000 units long it is 1e-6 units.
constexpr double PARAM_EPS = 1e-9;
constexpr double ZERO_LEN2 = 1e-12;  // squared length that stands in for a zero-length segment

double dist(Point a, double x, double y) {
    const double dx = a.x - x, dy = a.y - y;
    return std::sqrt(dx * dx + dy * dy);
}

double cross(double px, double py, double qx, double qy) {
    return px * qy - py * qx;
}

// r is not normalised, so a parameter from 0 to 1 runs along the whole segment.
struct Segment {
    Point a;
    Point r;  // b - a
};

struct Candidate {
    double score;
    Point p;
    SnapKind kind;
};

// Keeps the first of the lowest scores: later candidates replace it only when strictly lower.
struct Best {
    std::optional<Candidate> c;
    void offer(double score, Point p, SnapKind k) {
        if (!c || score < c->score) c = Candidate{score, p, k};
    }
};

// Solves s1.a + t·s1.r = s2.a + u·s2.r; taking the cross product with one direction eliminates the
// other unknown. For (0,0)-(10,0) and (5,-5)-(5,5), den is 100 and t and u are both 50 / 100 =
// 0.5, giving (5,0).
std::optional<Point> crossing(const Segment& s1, const Segment& s2) {
    const double den = cross(s1.r.x, s1.r.y, s2.r.x, s2.r.y);
    // Written as a negated test so that a NaN also gives no value.
    if (!(std::abs(den) > CROSS_EPS)) return std::nullopt;
    const double ax = s2.a.x - s1.a.x, ay = s2.a.y - s1.a.y;
    const double t = cross(ax, ay, s2.r.x, s2.r.y) / den;
    const double u = cross(ax, ay, s1.r.x, s1.r.y) / den;
    if (t >= -PARAM_EPS && t <= 1.0 + PARAM_EPS && u >= -PARAM_EPS && u <= 1.0 + PARAM_EPS)
        return Point{s1.a.x + t * s1.r.x, s1.a.y + t * s1.r.y};
    return std::nullopt;
}

}  // namespace

std::string_view snap_kind_name(SnapKind k) {
    switch (k) {
        case SnapKind::end:
            return "end";
        case SnapKind::mid:
            return "mid";
        case SnapKind::intersection:
            return "int";
        case SnapKind::perp:
            return "perp";
        case SnapKind::near:
            return "near";
    }
    return "near";
}

std::string_view snap_label(SnapKind k) {
    switch (k) {
        case SnapKind::end:
            return "Điểm đầu / đỉnh";
        case SnapKind::mid:
            return "Trung điểm";
        case SnapKind::intersection:
            return "Giao điểm";
        case SnapKind::perp:
            return "Vuông góc";
        case SnapKind::near:
            return "Gần nhất";
    }
    return "Gần nhất";
}

// Penalties are in units of the snap radius: with 10 pixels, a midpoint 1 pixel away scores 0.1 +
// 0.15 = 0.25 and loses to a vertex 2 pixels away at 0.2.
double snap_penalty(SnapKind k) {
    switch (k) {
        case SnapKind::end:
            return 0.0;
        case SnapKind::mid:
            return 0.15;
        case SnapKind::intersection:
            return 0.0;
        case SnapKind::perp:
            return 0.25;
        case SnapKind::near:
            return 0.6;
    }
    return 0.0;
}

namespace detail {
std::optional<Point> segment_crossing(Point a1, Point b1, Point a2, Point b2) {
    return crossing(Segment{a1, {b1.x - a1.x, b1.y - a1.y}}, Segment{a2, {b2.x - a2.x, b2.y - a2.y}});
}
}  // namespace detail

SnapResult snap(const Scene& scene, const ShapeIndex* index, const View& view, double sx, double sy,
                const SnapSettings& settings, std::span<const Point> placed) {
    const Point raw = to_world(view, sx, sy);
    SnapResult res{raw, std::nullopt};
    const SceneShapes& sh = scene.shapes();
    if (!settings.on || sh.count() == 0) return res;
    const double x = raw.x, y = raw.y;
    // Pixels to drawing units: at 5 pixels per unit the radius is 10 / 5 = 2 units.
    const double tol = SNAP_PIXELS / view.s;
    // A degenerate view (zero, infinite or NaN scale) has no meaningful radius.
    if (!(tol > 0.0) || !std::isfinite(tol) || !std::isfinite(x) || !std::isfinite(y)) return res;

    // Kept between calls to reuse its buffer, and separate per thread so that concurrent calls do
    // not share it.
    thread_local std::vector<std::uint32_t> near_ids;
    near_ids.clear();
    shapes_near(scene, index, raw, tol, near_ids);

    const auto& vis = scene.shape_vis();
    Best best;
    std::vector<Segment> segs;
    std::size_t examined = 0;
    for (const std::uint32_t i : near_ids) {
        if (examined >= SNAP_MAX_SHAPES) break;
        if (!vis[i]) continue;
        const Box& b = sh.bb[i];
        if (!(x >= b.xmin - tol && x <= b.xmax + tol && y >= b.ymin - tol && y <= b.ymax + tol)) continue;
        if (!(sh.size[i] * view.s >= MIN_PIXELS)) continue;
        // Counted after the filters, so hidden, distant or tiny shapes do not use up the limit.
        ++examined;

        const std::span<const Point> a = sh.arrays(i);
        if (settings.wants(SnapKind::end)) {
            // A NaN vertex never wins, so one broken point cannot hide the shape's good ones.
            std::size_t k_best = 0;
            double d_best = INFINITY;
            for (std::size_t k = 0; k < a.size(); ++k) {
                const double d = dist(a[k], x, y);
                if (d < d_best) {
                    d_best = d;
                    k_best = k;
                }
            }
            // A shape with no usable vertex leaves d_best infinite and fails here, before
            // a[k_best] is read.
            if (d_best <= tol) best.offer(d_best / tol, a[k_best], SnapKind::end);
        }

        bool any_near = false;
        double mid_d = 0.0, near_d = 0.0;
        Point mid_p{}, near_p{};
        // Adding to k rather than subtracting from the unsigned size keeps an empty shape from
        // wrapping around.
        for (std::size_t k = 0; k + 1 < a.size(); ++k) {
            const double dx = a[k + 1].x - a[k].x, dy = a[k + 1].y - a[k].y;
            double l2 = dx * dx + dy * dy;
            // Avoids 0 / 0 for two equal vertices: the numerator is 0 as well, so t becomes 0 and
            // q is the vertex.
            if (l2 == 0.0) l2 = ZERO_LEN2;
            // Projects the pointer and clamps to the segment: for (0,0)-(10,0) and pointer (12,1),
            // 120 / 100 = 1.2 becomes 1, so q is the end (10,0).
            const double t = std::clamp(((x - a[k].x) * dx + (y - a[k].y) * dy) / l2, 0.0, 1.0);
            const Point q{a[k].x + t * dx, a[k].y + t * dy};
            const double dseg = dist(q, x, y);
            if (!(dseg <= tol)) continue;
            // Stored whichever kinds are wanted, because the crossing and perpendicular searches
            // below read this list.
            segs.push_back(Segment{a[k], {dx, dy}});
            const Point m{(a[k].x + a[k + 1].x) / 2.0, (a[k].y + a[k + 1].y) / 2.0};
            const double dm = dist(m, x, y);
            if (!any_near || dm < mid_d) {
                mid_d = dm;
                mid_p = m;
            }
            if (!any_near || dseg < near_d) {
                near_d = dseg;
                near_p = q;
            }
            // Set after both comparisons, which use it to recognise the first segment in reach.
            any_near = true;
        }
        if (!any_near) continue;
        // The segment is within the radius but its midpoint may not be, hence the extra test; the
        // nearest point below needs none.
        if (settings.wants(SnapKind::mid) && mid_d <= tol)
            best.offer(mid_d / tol + snap_penalty(SnapKind::mid), mid_p, SnapKind::mid);
        if (settings.wants(SnapKind::near))
            best.offer(near_d / tol + snap_penalty(SnapKind::near), near_p, SnapKind::near);
    }

    if (!segs.empty()) {
        // Bounds the pairwise loop to 400 · 399 / 2 = 79,800 tests and keeps the segments found
        // first; the perpendicular search sees the same shortened list.
        if (segs.size() > SNAP_MAX_SEGMENTS) segs.resize(SNAP_MAX_SEGMENTS);
        if (settings.wants(SnapKind::intersection) && segs.size() >= 2) {
            std::optional<Point> ip;
            double ip_d = 0.0;
            for (std::size_t i = 0; i < segs.size(); ++i) {
                for (std::size_t j = i + 1; j < segs.size(); ++j) {
                    const auto c = crossing(segs[i], segs[j]);
                    if (!c) continue;
                    const double d = dist(*c, x, y);
                    if (!ip || d < ip_d) {
                        ip = c;
                        ip_d = d;
                    }
                }
            }
            // Two segments in reach can still cross outside the radius. At an equal score, a
            // vertex offered earlier keeps its place.
            if (ip && ip_d <= tol) best.offer(ip_d / tol, *ip, SnapKind::intersection);
        }
        if (settings.wants(SnapKind::perp) && !placed.empty()) {
            const Point l = placed.back();
            std::optional<Point> foot;
            double foot_d = 0.0;
            for (const Segment& s : segs) {
                double r2 = s.r.x * s.r.x + s.r.y * s.r.y;
                if (r2 == 0.0) r2 = ZERO_LEN2;
                const double t = ((l.x - s.a.x) * s.r.x + (l.y - s.a.y) * s.r.y) / r2;
                // Not clamped, unlike the nearest point: a foot beyond either end is dropped. From
                // (3,4) to (0,0)-(10,0), t is 30 / 100 = 0.3 and the foot is (3,0).
                if (!(t >= 0.0 && t <= 1.0)) continue;
                const Point f{s.a.x + t * s.r.x, s.a.y + t * s.r.y};
                const double d = dist(f, x, y);
                if (!(d <= tol)) continue;
                if (!foot || d < foot_d) {
                    foot = f;
                    foot_d = d;
                }
            }
            if (foot) best.offer(foot_d / tol + snap_penalty(SnapKind::perp), *foot, SnapKind::perp);
        }
    }

    // Offered even when the end kind is switched off, since settings.wants is not consulted here.
    for (const Point& p : placed) {
        const double d = dist(p, x, y);
        if (d <= tol) best.offer(d / tol, p, SnapKind::end);
    }

    if (best.c) {
        res.p = best.c->p;
        res.kind = best.c->kind;
    }
    return res;
}

}  // namespace dovivi::viewer
