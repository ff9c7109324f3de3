/*
 * Builds the maps that place DXF entities in world coordinates and turns their curves into points.
 * The flatteners append to the caller's vector and never clear it, so several curves can share one
 * list. Arcs, bulges and ellipses get their chord count up front from arc_segments, while splines
 * and fit-point curves are bisected by subdivide until each chord is close enough. A Nurbs has to
 * pass validate before evaluate or flatten_nurbs, because these index knots and control points
 * without checking. Unusable input ends in std::invalid_argument, and points appended before the
 * throw stay in the vector.
 */
#include "core/readers/dxf_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "core/model/portable_math.hpp"

namespace dovivi::dxf {

namespace {

constexpr double PI = std::numbers::pi;

[[noreturn]] void bad(const char* what) {
    throw std::invalid_argument(what);
}

// start is the size of out before the current curve, so points of earlier curves in the same
// vector do not count towards the limit.
void check_room(const std::vector<Vec3>& out, std::size_t start) {
    if (out.size() - start > MAX_CURVE_POINTS) {
        bad("curve has too many vertices");
    }
}

double dist_to_segment(Vec3 p, Vec3 a, Vec3 b) {
    Vec3 ab = b - a;
    double l2 = dot(ab, ab);
    // A piece whose ends coincide has no direction to project on, so the distance to that one
    // point is used and the division by l2 is avoided.
    if (l2 <= 0.0) {
        return length(p - a);
    }
    // Clamping measures to the segment rather than its endless line, so a curve that overshoots an
    // end still counts as straying.
    double t = std::clamp(dot(p - a, ab) / l2, 0.0, 1.0);
    return length(p - (a + ab * t));
}

// Appends points of curve(u) for u in (u0, u1], bisecting while the curve strays farther
// than tol from the chord at the quarter points (one test point alone misses S-shapes).
template <class Curve>
void subdivide(const Curve& curve, double u0, Vec3 p0, double u1, Vec3 p1, double tol, int depth,
               std::vector<Vec3>& out, std::size_t start) {
    double um = 0.5 * (u0 + u1);
    Vec3 pm = curve(um);
    // At the depth limit the chord is accepted without a test, which bounds one top-level call to
    // 2^14 = 16384 points even when tol can never be met.
    if (depth < MAX_SUBDIVISION_DEPTH) {
        Vec3 q1 = curve(0.5 * (u0 + um));
        Vec3 q3 = curve(0.5 * (um + u1));
        double err = std::max({dist_to_segment(pm, p0, p1), dist_to_segment(q1, p0, p1), dist_to_segment(q3, p0, p1)});
        if (err > tol) {
            // The first half goes first so that points arrive in order of u. Only p1 is ever
            // appended, so the caller must already have pushed the very first point.
            subdivide(curve, u0, p0, um, pm, tol, depth + 1, out, start);
            subdivide(curve, um, pm, u1, p1, tol, depth + 1, out, start);
            return;
        }
    }
    out.push_back(p1);
    check_room(out, start);
}

}  // namespace

double dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double length(Vec3 a) {
    return std::sqrt(dot(a, a));
}
bool finite(Vec3 a) {
    return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}

Vec3 Affine::apply(Vec3 p) const {
    return apply_dir(p) + t;
}

Vec3 Affine::apply_dir(Vec3 v) const {
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

Affine Affine::compose(const Affine& inner) const {
    Affine r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.m[i][j] = m[i][0] * inner.m[0][j] + m[i][1] * inner.m[1][j] + m[i][2] * inner.m[2][j];
        }
    }
    // The inner offset goes through this whole map, since this(inner(p)) = m * (inner.m * p +
    // inner.t) + t.
    r.t = apply(inner.t);
    return r;
}

double Affine::max_scale() const {
    double col[3];
    double frob = 0.0;
    double best = 0.0;
    for (int j = 0; j < 3; ++j) {
        // These are squared column lengths; the root is taken only on return.
        col[j] = m[0][j] * m[0][j] + m[1][j] * m[1][j] + m[2][j] * m[2][j];
        frob += col[j];
        best = std::max(best, col[j]);
    }
    // Orthogonal columns (rotation and axis scaling, the usual block reference): the longest
    // column is exact. Sheared maps fall back to the Frobenius norm, an upper bound.
    for (int a = 0; a < 3; ++a) {
        for (int b = a + 1; b < 3; ++b) {
            double d = m[0][a] * m[0][b] + m[1][a] * m[1][b] + m[2][a] * m[2][b];
            // The test is relative to the column lengths, so it checks the angle between columns
            // whatever their scale. A zero column gives 0 > 0 and passes as orthogonal.
            if (std::fabs(d) > 1e-9 * std::sqrt(col[a] * col[b])) {
                // For the shear x' = x + y the squared columns are 1, 2 and 1, so the result is 2,
                // above the true stretch of about 1.618.
                return std::sqrt(frob);
            }
        }
    }
    return std::sqrt(best);
}

bool Affine::identity() const {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The comparison is exact: a map that is off by a rounding error is not the identity,
            // though -0.0 passes as 0.0.
            if (m[i][j] != (i == j ? 1.0 : 0.0)) {
                return false;
            }
        }
    }
    return t == Vec3{};
}

Affine ocs_to_wcs(Vec3 n) {
    if (!finite(n)) {
        bad("extrusion is not finite");
    }
    double len = length(n);
    Affine a;
    if (len <= 1e-12) {
        return a;
    }
    n = n * (1.0 / len);
    if (n.x == 0.0 && n.y == 0.0 && n.z > 0.0) {
        return a;
    }
    // The arbitrary-axis algorithm: the OCS x axis is world y (or z) crossed with the normal,
    // depending on whether the normal lies within 1/64 of the world z axis.
    constexpr double LIMIT = 1.0 / 64.0;
    // Switching the helper axis keeps the cross product well away from zero when the normal is
    // nearly parallel to world z. For n = (0,0,-1) this gives ax = (-1,0,0) and ay = (0,1,0), so
    // the OCS x axis is mirrored.
    Vec3 ax = (std::fabs(n.x) < LIMIT && std::fabs(n.y) < LIMIT) ? cross(Vec3{0, 1, 0}, n) : cross(Vec3{0, 0, 1}, n);
    ax = ax * (1.0 / length(ax));
    Vec3 ay = cross(n, ax);
    ay = ay * (1.0 / length(ay));
    // Columns are the OCS axes in world coordinates.
    a.m[0][0] = ax.x;
    a.m[0][1] = ay.x;
    a.m[0][2] = n.x;
    a.m[1][0] = ax.y;
    a.m[1][1] = ay.y;
    a.m[1][2] = n.y;
    a.m[2][0] = ax.z;
    a.m[2][1] = ay.z;
    a.m[2][2] = n.z;
    return a;
}

Affine insert_transform(Vec3 insert, Vec3 scale, double rotation_deg, Vec3 extrusion, Vec3 base) {
    if (!finite(insert) || !finite(scale) || !finite(base) || !std::isfinite(rotation_deg)) {
        bad("block reference is not finite");
    }
    // Whole turns are removed while still in degrees, so 725 becomes 5 before the inexact factor
    // PI enters.
    double r = std::fmod(rotation_deg, 360.0) * PI / 180.0;  // exact, and small for the sine and cosine
    const auto [s, c] = pmath::sin_cos(r);
    Affine local;  // scale, then rotate about z, in the reference's OCS
    local.m[0][0] = c * scale.x;
    local.m[0][1] = -s * scale.y;
    local.m[0][2] = 0.0;
    local.m[1][0] = s * scale.x;
    local.m[1][1] = c * scale.y;
    local.m[1][2] = 0.0;
    local.m[2][0] = 0.0;
    local.m[2][1] = 0.0;
    local.m[2][2] = scale.z;
    // Chosen so that the base point lands exactly on the insertion point. With base (10,0,0),
    // scale 2, rotation 90 and insert (5,5,0), the base maps to (0,20,0), so t is (5,-15,0).
    local.t = insert - local.apply_dir(base);
    // The extrusion is applied last because insert and the rotation are given in the OCS.
    // ocs_to_wcs also rejects a non-finite extrusion.
    return ocs_to_wcs(extrusion).compose(local);
}

std::size_t arc_segments(double radius, double sweep, double tol) {
    double r = std::fabs(radius);
    double a = std::fabs(sweep);
    // Written as negated comparisons so that NaN also takes this branch; the same form is used for
    // tol and n below.
    if (!(r > 0.0) || !(a > 0.0)) {
        return 1;
    }
    if (!(tol > 0.0)) {
        tol = 1e-9 * r;
    }
    // A chord spanning angle d strays r (1 - cos(d/2)) from the arc.
    double step = tol >= r ? PI / 2 : 2.0 * pmath::acos(1.0 - tol / r);
    // The cap of PI/4 gives a full circle at least 8 chords.
    step = std::min(step, PI / 4);  // even a huge tolerance keeps a circle recognisable
    double n = std::ceil(a / step);
    // A tiny tol / r can round the step to 0 and make n infinite, so the limit has to be applied
    // before the cast to an integer.
    if (!(n < static_cast<double>(MAX_CURVE_POINTS))) {
        return MAX_CURVE_POINTS;
    }
    return std::max<std::size_t>(1, static_cast<std::size_t>(n));
}

void flatten_arc(Vec3 center, double radius, double a0, double sweep, double tol, std::vector<Vec3>& out) {
    if (!finite(center) || !std::isfinite(radius) || !std::isfinite(a0) || !std::isfinite(sweep)) {
        bad("arc is not finite");
    }
    std::size_t n = arc_segments(radius, sweep, tol);
    for (std::size_t i = 0; i <= n; ++i) {
        // Each angle is computed from a0 instead of by adding steps, so rounding does not build up
        // along the arc.
        double a = a0 + sweep * static_cast<double>(i) / static_cast<double>(n);
        const auto [s, c] = pmath::sin_cos(a);
        out.push_back({center.x + radius * c, center.y + radius * s, center.z});
    }
}

void flatten_bulge(Vec3 a, Vec3 b, double bulge, double tol, std::vector<Vec3>& out) {
    if (!finite(a) || !finite(b) || !std::isfinite(bulge)) {
        bad("polyline vertex is not finite");
    }
    double dx = b.x - a.x;
    double dy = b.y - a.y;
    double chord = pmath::hypot(dx, dy);
    // Coincident ends leave no chord direction to place a centre with, so they are treated as a
    // straight segment whatever the bulge.
    if (bulge == 0.0 || chord <= 0.0) {
        out.push_back(a);
        return;
    }
    double theta = 4.0 * pmath::atan(bulge);  // signed included angle
    // Follows from chord = 2 r sin(theta / 2). From (0,0) to (2,0) with bulge 0.4142, theta is 90
    // degrees, the radius 1.414, h is 1 and the centre (1,1).
    double radius = chord / (2.0 * pmath::sin(std::fabs(theta) / 2.0));
    // Centre lies on the chord's perpendicular bisector, on the left for a positive bulge.
    double mx = 0.5 * (a.x + b.x);
    double my = 0.5 * (a.y + b.y);
    // For arcs over a half circle the cosine is negative, which moves the centre to the other side
    // of the chord without a separate case.
    double h = radius * pmath::cos(theta / 2.0);  // distance from chord midpoint to centre
    double nx = -dy / chord;
    double ny = dx / chord;
    double sgn = theta > 0 ? 1.0 : -1.0;
    Vec3 c{mx + sgn * nx * h, my + sgn * ny * h, a.z};
    double a0 = pmath::atan2(a.y - c.y, a.x - c.x);
    std::size_t n = arc_segments(radius, theta, tol);
    out.push_back(a);
    // Stops before n because b belongs to the next segment, which starts by appending it;
    // flatten_polyline relies on this to avoid doubled vertices.
    for (std::size_t i = 1; i < n; ++i) {
        double t = a0 + theta * static_cast<double>(i) / static_cast<double>(n);
        const auto [st, ct] = pmath::sin_cos(t);
        out.push_back({c.x + radius * ct, c.y + radius * st, a.z});
    }
}

void flatten_polyline(std::span<const Vec3> v, std::span<const double> bulge, bool closed, double tol,
                      std::vector<Vec3>& out) {
    if (bulge.size() != v.size()) bad("one bulge per vertex");
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i + 1 < n) {
            flatten_bulge(v[i], v[i + 1], bulge[i], tol, out);
        } else if (closed && n > 1) {
            flatten_bulge(v[i], v[0], bulge[i], tol, out);
            // flatten_bulge leaves out its end point, so the return to the start is added here. A
            // closed triangle with straight sides yields 4 points.
            out.push_back(v[0]);
        } else {
            // The last vertex of an open polyline has no segment after it, so its bulge is
            // ignored. A single vertex lands here even when closed.
            out.push_back(v[i]);
        }
    }
}

void flatten_ellipse(Vec3 center, Vec3 major, Vec3 minor, double t0, double sweep, double tol, std::vector<Vec3>& out) {
    if (!finite(center) || !finite(major) || !finite(minor) || !std::isfinite(t0) || !std::isfinite(sweep)) {
        bad("ellipse is not finite");
    }
    // The ellipse is an affine image of the circle of the major radius that shrinks lengths,
    // so chords fine enough for that circle are fine enough for the ellipse.
    double r = std::max(length(major), length(minor));
    std::size_t n = arc_segments(r, sweep, tol);
    for (std::size_t i = 0; i <= n; ++i) {
        double t = t0 + sweep * static_cast<double>(i) / static_cast<double>(n);
        const auto [s, c] = pmath::sin_cos(t);
        out.push_back(center + major * c + minor * s);
    }
}

// Changes the spline in place: it may lower the degree, drop weights or fill in knots. Afterwards
// there are n + p + 1 ascending knots and a domain of positive length, which the evaluation code
// depends on.
void validate(Nurbs& s) {
    if (s.degree < 1 || s.degree > MAX_SPLINE_DEGREE) {
        bad("spline degree out of range");
    }
    std::size_t n = s.control.size();
    std::size_t p = static_cast<std::size_t>(s.degree);
    if (n > MAX_SPLINE_POINTS || s.knots.size() > MAX_SPLINE_POINTS + 64) {
        bad("spline too large");
    }
    if (n < p + 1) {
        // A curve of fewer control points than its order: lower the degree the way a
        // two-point spline is a straight line.
        if (n < 2) {
            bad("spline has too few control points");
        }
        s.degree = static_cast<int>(n - 1);
        p = n - 1;
        // Knots given for the old degree no longer fit in number, so they are rebuilt below.
        // Degree 3 with two control points becomes degree 1 with knots 0 0 1 1.
        s.knots.clear();
    }
    for (const Vec3& c : s.control) {
        if (!finite(c)) {
            bad("spline control point is not finite");
        }
    }
    if (!s.weights.empty()) {
        if (s.weights.size() != n) {
            bad("spline weights do not match control points");
        }
        for (double w : s.weights) {
            if (!std::isfinite(w) || !(w > 0.0)) {
                bad("spline weight is not positive");
            }
        }
        if (std::all_of(s.weights.begin(), s.weights.end(), [](double w) { return w == 1.0; })) {
            s.weights.clear();
        }
    }
    if (s.knots.empty()) {
        // Clamped uniform knots.
        for (std::size_t i = 0; i <= p; ++i) s.knots.push_back(0.0);
        // Five control points of degree 3 give 0 0 0 0 1 2 2 2 2, which is 5 + 3 + 1 = 9 knots.
        for (std::size_t i = 1; i < n - p; ++i) s.knots.push_back(static_cast<double>(i));
        for (std::size_t i = 0; i <= p; ++i) s.knots.push_back(static_cast<double>(n - p));
    }
    if (s.knots.size() != n + p + 1) {
        bad("spline knot count does not match");
    }
    for (std::size_t i = 0; i < s.knots.size(); ++i) {
        // Equal neighbours are allowed, since repeated knots are how a spline is clamped or given
        // a corner.
        if (!std::isfinite(s.knots[i]) || (i > 0 && s.knots[i] < s.knots[i - 1])) {
            bad("spline knots are not ascending");
        }
    }
    // The domain runs from knots[p] to knots[n]; a positive length guarantees that find_span has a
    // non-empty span to return.
    if (!(s.knots[n] > s.knots[p])) {
        bad("spline has an empty domain");
    }
}

namespace {

// de Boor in homogeneous coordinates for the span k (knots[k] <= u < knots[k+1]).
Vec3 de_boor(const Nurbs& s, std::size_t k, double u) {
    const std::size_t p = static_cast<std::size_t>(s.degree);
    double hx[MAX_SPLINE_DEGREE + 1], hy[MAX_SPLINE_DEGREE + 1], hz[MAX_SPLINE_DEGREE + 1], hw[MAX_SPLINE_DEGREE + 1];
    // Only control points k - p to k affect this span. The fixed arrays suffice because validate
    // caps the degree.
    for (std::size_t j = 0; j <= p; ++j) {
        const std::size_t i = k - p + j;
        double w = s.weights.empty() ? 1.0 : s.weights[i];
        hx[j] = s.control[i].x * w;
        hy[j] = s.control[i].y * w;
        hz[j] = s.control[i].z * w;
        hw[j] = w;
    }
    for (std::size_t r = 1; r <= p; ++r) {
        // j runs downwards so that entry j - 1 still holds the value of the previous round when
        // entry j is overwritten.
        for (std::size_t j = p; j >= r; --j) {
            const std::size_t i = k - p + j;
            double den = s.knots[i + p + 1 - r] - s.knots[i];
            double a = den > 0.0 ? (u - s.knots[i]) / den : 0.0;
            hx[j] = (1 - a) * hx[j - 1] + a * hx[j];
            hy[j] = (1 - a) * hy[j - 1] + a * hy[j];
            hz[j] = (1 - a) * hz[j - 1] + a * hz[j];
            hw[j] = (1 - a) * hw[j - 1] + a * hw[j];
        }
    }
    // Weights are positive and each round blends them with factors between 0 and 1, so hw[p]
    // cannot be zero in theory for u inside the span.
    return {hx[p] / hw[p], hy[p] / hw[p], hz[p] / hw[p]};
}

std::size_t find_span(const Nurbs& s, double u) {
    const std::size_t p = static_cast<std::size_t>(s.degree);
    const std::size_t n = s.control.size();
    if (u >= s.knots[n]) {
        // The end of the domain belongs to the last non-empty span.
        std::size_t k = n - 1;
        while (k > p && !(s.knots[k] < s.knots[k + 1])) --k;
        return k;
    }
    // The knot before the first one greater than u starts the span, which steps over repeated
    // knots. Since evaluate clamps u to at least knots[p], the result is never below p.
    auto it = std::upper_bound(s.knots.begin() + static_cast<std::ptrdiff_t>(p),
                               s.knots.begin() + static_cast<std::ptrdiff_t>(n), u);
    return static_cast<std::size_t>(it - s.knots.begin()) - 1;
}

}  // namespace

Vec3 evaluate(const Nurbs& s, double u) {
    const std::size_t p = static_cast<std::size_t>(s.degree);
    const std::size_t n = s.control.size();
    u = std::clamp(u, s.knots[p], s.knots[n]);
    return de_boor(s, find_span(s, u), u);
}

void flatten_nurbs(const Nurbs& s, double tol, std::vector<Vec3>& out) {
    const std::size_t p = static_cast<std::size_t>(s.degree);
    const std::size_t n = s.control.size();
    const std::size_t start = out.size();
    auto curve = [&s](double u) { return evaluate(s, u); };
    double u0 = s.knots[p];
    Vec3 p0 = curve(u0);
    out.push_back(p0);
    for (std::size_t k = p; k < n; ++k) {
        double a = s.knots[k];
        double b = s.knots[k + 1];
        // Repeated knots make spans of zero length, which carry no part of the curve.
        if (!(b > a)) continue;
        // A span is a polynomial of degree p: splitting it into p pieces first keeps the
        // quarter-point test from missing a wave inside one span.
        std::size_t pieces = std::max<std::size_t>(1, p);
        for (std::size_t i = 1; i <= pieces; ++i) {
            double u1 = a + (b - a) * static_cast<double>(i) / static_cast<double>(pieces);
            Vec3 p1 = curve(u1);
            subdivide(curve, u0, p0, u1, p1, tol, 0, out, start);
            // The end of this piece is the start of the next, so neighbouring pieces meet in the
            // same computed point.
            u0 = u1;
            p0 = p1;
        }
    }
}

void flatten_fit_points(std::span<const Vec3> fit_in, std::optional<Vec3> start_tangent,
                        std::optional<Vec3> end_tangent, double tol, std::vector<Vec3>& out) {
    if (fit_in.size() > MAX_SPLINE_POINTS) {
        bad("spline too large");
    }
    std::vector<Vec3> fit;
    fit.reserve(fit_in.size());
    for (const Vec3& f : fit_in) {
        if (!finite(f)) {
            bad("fit point is not finite");
        }
        // Equal neighbours would make a parameter interval of zero length and a division by zero
        // in slope. Only neighbours are compared, so a curve that returns to its start keeps its
        // last point.
        if (fit.empty() || !(fit.back() == f)) fit.push_back(f);
    }
    if (fit.size() < 2) {
        bad("spline has too few fit points");
    }
    const std::size_t m = fit.size();
    // Chord-length parameters.
    std::vector<double> u(m, 0.0);
    // Points (0,0), (3,4) and (3,10) get the parameters 0, 5 and 11.
    for (std::size_t i = 1; i < m; ++i) u[i] = u[i - 1] + length(fit[i] - fit[i - 1]);
    const double total = u[m - 1];
    // Second derivatives of a C2 cubic per coordinate: tridiagonal system (Thomas algorithm).
    // Ends: clamped to the given tangent direction (scaled to unit speed), else natural.
    std::vector<Vec3> d2(m);
    {
        // The initial rows read 1 * d2 = 0, which is the natural end condition; rows 0 and m - 1
        // keep it unless a tangent replaces them.
        std::vector<double> lower(m, 0.0), diag(m, 1.0), upper(m, 0.0);
        std::vector<Vec3> rhs(m);
        auto slope = [&](std::size_t i) { return (fit[i + 1] - fit[i]) * (1.0 / (u[i + 1] - u[i])); };
        auto unit = [](std::optional<Vec3> t) -> std::optional<Vec3> {
            // An unusable tangent falls back to a natural end instead of rejecting the curve.
            if (!t || !finite(*t) || length(*t) <= 0.0) return std::nullopt;
            return *t * (1.0 / length(*t));
        };
        std::optional<Vec3> ts = unit(start_tangent);
        std::optional<Vec3> te = unit(end_tangent);
        if (ts) {
            double h = u[1] - u[0];
            diag[0] = h / 3.0;
            upper[0] = h / 6.0;
            rhs[0] = slope(0) - *ts;
        }
        // Each inner row makes the slopes of the two cubics meeting at fit[i] equal.
        for (std::size_t i = 1; i + 1 < m; ++i) {
            double h0 = u[i] - u[i - 1];
            double h1 = u[i + 1] - u[i];
            lower[i] = h0 / 6.0;
            diag[i] = (h0 + h1) / 3.0;
            upper[i] = h1 / 6.0;
            rhs[i] = slope(i) - slope(i - 1);
        }
        if (te) {
            double h = u[m - 1] - u[m - 2];
            lower[m - 1] = h / 6.0;
            diag[m - 1] = h / 3.0;
            // The sign is opposite to the start row because the end tangent also points in the
            // direction of travel.
            rhs[m - 1] = *te - slope(m - 2);
        }
        // Elimination needs no row swaps: in each row the diagonal outweighs the other entries
        // together.
        for (std::size_t i = 1; i < m; ++i) {
            double w = lower[i] / diag[i - 1];
            diag[i] -= w * upper[i - 1];
            rhs[i] = rhs[i] - rhs[i - 1] * w;
        }
        d2[m - 1] = rhs[m - 1] * (1.0 / diag[m - 1]);
        for (std::size_t i = m - 1; i-- > 0;) {
            d2[i] = (rhs[i] - d2[i + 1] * upper[i]) * (1.0 / diag[i]);
        }
    }
    auto curve = [&](double t) {
        t = std::clamp(t, 0.0, total);
        std::size_t i = static_cast<std::size_t>(std::upper_bound(u.begin(), u.end(), t) - u.begin());
        // At t = total the search returns m; the clamp brings it to m - 1, so the last interval m
        // - 2 is used and u[i + 1] stays in range.
        i = std::clamp<std::size_t>(i, 1, m - 1) - 1;
        double h = u[i + 1] - u[i];
        double a = (u[i + 1] - t) / h;
        double b = (t - u[i]) / h;
        // At either end of an interval a and b are 1 and 0, the cubic terms vanish and the curve
        // meets the fit point.
        return fit[i] * a + fit[i + 1] * b + (d2[i] * (a * a * a - a) + d2[i + 1] * (b * b * b - b)) * (h * h / 6.0);
    };
    const std::size_t start = out.size();
    out.push_back(fit[0]);
    for (std::size_t i = 0; i + 1 < m; ++i) {
        // The stored fit points serve as piece ends, so they appear unchanged in the output. One
        // start for all intervals makes the point limit apply to the whole curve.
        subdivide(curve, u[i], fit[i], u[i + 1], fit[i + 1], tol, 0, out, start);
    }
}

}  // namespace dovivi::dxf
