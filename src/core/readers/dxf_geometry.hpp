#pragma once
// Curve geometry of the DXF reader: the arbitrary-axis algorithm for object coordinate
// systems, block-reference transforms, and the flattening of arcs, bulges, ellipses and
// splines into polylines that stay within a tolerance of the true curve. Pure functions;
// every one throws std::invalid_argument on input it cannot use (non-finite numbers,
// inconsistent spline data), so a caller can drop the one entity that holds it.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace dovivi::dxf {

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    friend bool operator==(const Vec3&, const Vec3&) = default;
};

inline Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator*(Vec3 a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
double dot(Vec3 a, Vec3 b);
Vec3 cross(Vec3 a, Vec3 b);
double length(Vec3 a);
bool finite(Vec3 a);

// Limits that keep hostile input from costing time or memory out of proportion to the file.
inline constexpr std::size_t MAX_CURVE_POINTS = 20000;    // vertices of one flattened curve
inline constexpr int MAX_SPLINE_DEGREE = 15;              // larger degrees are refused
inline constexpr std::size_t MAX_SPLINE_POINTS = 100000;  // control or fit points of one spline
inline constexpr int MAX_SUBDIVISION_DEPTH = 14;          // bisection depth of adaptive flattening

// Affine map p -> m * p + t (rows of m are the output axes' components).
struct Affine {
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Vec3 t;

    Vec3 apply(Vec3 p) const;
    Vec3 apply_dir(Vec3 v) const;  // linear part only
    // this after inner: p -> this(inner(p))
    Affine compose(const Affine& inner) const;
    // Largest factor by which the map can stretch a length (exact for orthogonal axes, an
    // upper bound otherwise). Used to tighten the flattening tolerance inside block references.
    double max_scale() const;
    bool identity() const;
};

// The object coordinate system of an extrusion direction (arbitrary-axis algorithm): the
// map from OCS to world coordinates. (0,0,1) gives the identity; a zero vector counts as it.
Affine ocs_to_wcs(Vec3 extrusion);

// The transform of a block reference: block coordinates relative to the block's base point,
// scaled, rotated by rotation_deg about the reference's z axis, moved to the insertion point
// (given in the reference's OCS) and carried into world coordinates by its extrusion.
Affine insert_transform(Vec3 insert, Vec3 scale, double rotation_deg, Vec3 extrusion, Vec3 base);

// Number of chords for an arc of the given radius and sweep (radians) so that no chord lies
// farther than tol from the arc; at least 1, at most MAX_CURVE_POINTS.
std::size_t arc_segments(double radius, double sweep, double tol);

// Appends the points of the arc around centre (in its plane z = center.z) from angle a0,
// sweeping by sweep radians (negative: clockwise); the start point is included.
void flatten_arc(Vec3 center, double radius, double a0, double sweep, double tol, std::vector<Vec3>& out);

// Appends the polyline segment from a to b with DXF bulge (tan of a quarter of the included
// angle; positive counter-clockwise), excluding b itself; bulge 0 appends only a.
void flatten_bulge(Vec3 a, Vec3 b, double bulge, double tol, std::vector<Vec3>& out);

// Appends a polyline's vertices with their bulges flattened (bulge[i] belongs to the segment
// from vertex i to the next); a closed one goes back to its start and ends on it.
void flatten_polyline(std::span<const Vec3> vertices, std::span<const double> bulges, bool closed, double tol,
                      std::vector<Vec3>& out);

// Appends the points of the elliptic arc centre + cos(t) major + sin(t) minor for t from t0
// over sweep (radians, negative: clockwise), both ends included.
void flatten_ellipse(Vec3 center, Vec3 major, Vec3 minor, double t0, double sweep, double tol, std::vector<Vec3>& out);

struct Nurbs {
    int degree = 3;
    std::vector<double> knots;
    std::vector<Vec3> control;
    std::vector<double> weights;  // empty: all 1
};

// Checks degree, counts, knot order and weights; repairs what is unambiguous (a missing
// knot vector becomes a clamped uniform one). Throws std::invalid_argument otherwise.
void validate(Nurbs& spline);

// The point of a validated spline at parameter u (clamped into its domain).
Vec3 evaluate(const Nurbs& spline, double u);

// Appends the flattened validated spline, both ends included.
void flatten_nurbs(const Nurbs& spline, double tol, std::vector<Vec3>& out);

// Appends a cubic curve through every fit point (chord-length parameters, C2 joints), with
// the given end tangent directions or natural ends, both ends included. Fewer than 2 fit
// points throw.
void flatten_fit_points(std::span<const Vec3> fit, std::optional<Vec3> start_tangent, std::optional<Vec3> end_tangent,
                        double tol, std::vector<Vec3>& out);

}  // namespace dovivi::dxf
