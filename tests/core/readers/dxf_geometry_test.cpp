/*
 * Checks the geometry used by the DXF reader with small inputs whose results can be worked out by
 * hand. Transforms are tested by mapping single points. The curve tests collect flattened points
 * in a vector, compare the ends closely, and hold the chords between them to the tolerance passed
 * in. Spline data goes through validate before flattening, which either accepts it or throws
 * std::invalid_argument. The last test looks up palette entries and both indices just outside the
 * range.
 */
#include "core/readers/dxf_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "core/readers/dxf_aci.hpp"

using namespace dovivi::dxf;

namespace {

constexpr double PI = std::numbers::pi;

void expect_near(Vec3 a, Vec3 b, double tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Largest distance from the polyline's chords to the circle (sampled inside each chord).
double max_chord_error_to_circle(const std::vector<Vec3>& pts, Vec3 c, double r) {
    // Only x and y are measured. Writing i + 1 < size() keeps the unsigned count from wrapping
    // when pts is empty.
    double worst = 0.0;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        // Steps 0 to 8 cover both ends and the midpoint (k = 4), where a chord between two points
        // of the circle is furthest from it.
        for (int k = 0; k <= 8; ++k) {
            Vec3 p = pts[i] + (pts[i + 1] - pts[i]) * (k / 8.0);
            worst = std::max(worst, std::fabs(std::hypot(p.x - c.x, p.y - c.y) - r));
        }
    }
    return worst;
}

}  // namespace

TEST(OcsToWcs, FollowsTheArbitraryAxisAlgorithm) {
    // Extrusion (0,0,-1) mirrors x: OCS x axis = world y x (0,0,-1) = (-1,0,0).
    Affine m = ocs_to_wcs({0, 0, -1});
    expect_near(m.apply({2, 3, 0}), {-2, 3, 0}, 1e-12);
    // Extrusion along world x: OCS x axis = world z x (1,0,0) = (0,1,0), y axis = (0,0,1).
    Affine mx = ocs_to_wcs({1, 0, 0});
    // 2 along (0,1,0), 3 along (0,0,1) and 4 along the extrusion (1,0,0) add up to (4,2,3).
    expect_near(mx.apply({2, 3, 4}), {4, 2, 3}, 1e-12);
    EXPECT_TRUE(ocs_to_wcs({0, 0, 1}).identity());
    // A zero extrusion has no direction and counts as the default one, while a NaN component is
    // refused.
    EXPECT_TRUE(ocs_to_wcs({0, 0, 0}).identity());
    EXPECT_THROW(ocs_to_wcs({NAN, 0, 1}), std::invalid_argument);
}

TEST(InsertTransform, AppliesBaseScaleRotationThenInsertionPoint) {
    // Base (1,1), scale (2,-1), 90 degrees, insertion (10,20): block point (2,1) is 1 unit right
    // of the base -> scaled (2,0) -> rotated (0,2) -> moved (10,22).
    Affine m = insert_transform({10, 20, 0}, {2, -1, 1}, 90.0, {0, 0, 1}, {1, 1, 0});
    expect_near(m.apply({2, 1, 0}), {10, 22, 0}, 1e-9);
    // The mirrored y: block point (1,2) -> (0,-1) -> rotated (1,0) -> (11,20).
    expect_near(m.apply({1, 2, 0}), {11, 20, 0}, 1e-9);
    // Under extrusion (0,0,-1) the insertion point itself is in the mirrored OCS.
    Affine mm = insert_transform({10, 20, 0}, {1, 1, 1}, 0.0, {0, 0, -1}, {0, 0, 0});
    // (1,0) plus the insertion point gives (11,20) in the OCS, and the mirrored x axis turns that
    // into (-11,20).
    expect_near(mm.apply({1, 0, 0}), {-11, 20, 0}, 1e-9);
}

TEST(FlattenArc, StaysWithinToleranceForSmallAndLargeRadii) {
    // With vertices on the circle, a tolerance of 0.05 needs at least 7 chords at radius 0.5 but
    // 497 at radius 2500, so a fixed step count would not suit both.
    for (double r : {0.5, 10.0, 2500.0}) {
        SCOPED_TRACE(r);
        std::vector<Vec3> pts;
        flatten_arc({100, 200, 0}, r, 0.0, 2 * PI, 0.05, pts);
        EXPECT_LE(max_chord_error_to_circle(pts, {100, 200, 0}, r), 0.05 + 1e-9);
        expect_near(pts.front(), pts.back(), 1e-9);
    }
    std::vector<Vec3> cw;
    flatten_arc({0, 0, 0}, 1.0, PI / 2, -PI / 2, 0.01, cw);  // clockwise from (0,1) to (1,0)
    expect_near(cw.front(), {0, 1, 0}, 1e-12);
    expect_near(cw.back(), {1, 0, 0}, 1e-12);
}

TEST(FlattenBulge, MakesTheArcOfTheBulgeOnTheRightSide) {
    // Bulge 1 is a half circle; positive turns counter-clockwise, so from (0,0) to (2,0) it
    // passes below the chord through (1,-1).
    std::vector<Vec3> pts;
    flatten_bulge({0, 0, 0}, {2, 0, 0}, 1.0, 0.001, pts);
    // flatten_bulge leaves out the segment's end point, so consecutive segments do not repeat a
    // vertex. The last half of the arc is measured only once the end is added.
    pts.push_back({2, 0, 0});
    EXPECT_LE(max_chord_error_to_circle(pts, {1, 0, 0}, 1.0), 0.001 + 1e-9);
    double ymin = 0;
    for (auto& p : pts) ymin = std::min(ymin, p.y);
    // No vertex has to fall exactly on (1,-1), but the nearest one is within the chord tolerance
    // of that depth.
    EXPECT_NEAR(ymin, -1.0, 0.001);
    std::vector<Vec3> neg;
    flatten_bulge({0, 0, 0}, {2, 0, 0}, -1.0, 0.001, neg);
    double ymax = 0;
    for (auto& p : neg) ymax = std::max(ymax, p.y);
    EXPECT_NEAR(ymax, 1.0, 0.001);
    std::vector<Vec3> straight;
    flatten_bulge({0, 0, 0}, {2, 0, 0}, 0.0, 0.001, straight);
    EXPECT_EQ(straight.size(), 1u);
}

TEST(FlattenEllipse, HitsTheAxesAndStaysOnTheCurve) {
    std::vector<Vec3> pts;
    flatten_ellipse({0, 0, 0}, {4, 0, 0}, {0, 1, 0}, 0.0, PI, 0.01, pts);
    expect_near(pts.front(), {4, 0, 0}, 1e-12);
    expect_near(pts.back(), {-4, 0, 0}, 1e-12);
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        Vec3 m = (pts[i] + pts[i + 1]) * 0.5;
        // Distance of the chord midpoint to the ellipse, approximated radially, small enough.
        double k = std::sqrt(m.x * m.x / 16 + m.y * m.y);
        EXPECT_LE(std::hypot(m.x, m.y) * (1 / k - 1), 0.01 * 1.5);
    }
}

TEST(Nurbs, ReproducesACircleQuarterWithWeights) {
    // The rational quadratic quarter circle: weights 1, sqrt(2)/2, 1.
    Nurbs s;
    s.degree = 2;
    s.control = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // At the middle parameter these weights give (0.707, 0.707), at radius 1. With equal weights
    // the point would be (0.75, 0.75), at radius 1.06.
    s.weights = {1, std::sqrt(2.0) / 2, 1};
    // The count must be control points + degree + 1, here 3 + 2 + 1 = 6. Three equal knots at each
    // end make the curve start and finish on its outer control points.
    s.knots = {0, 0, 0, 1, 1, 1};
    validate(s);
    std::vector<Vec3> pts;
    flatten_nurbs(s, 0.001, pts);
    expect_near(pts.front(), {1, 0, 0}, 1e-12);
    expect_near(pts.back(), {0, 1, 0}, 1e-12);
    for (auto& p : pts) EXPECT_NEAR(std::hypot(p.x, p.y), 1.0, 1e-9);
    EXPECT_LE(max_chord_error_to_circle(pts, {0, 0, 0}, 1.0), 0.001 + 1e-9);
}

TEST(Nurbs, RefusesOrRepairsBadData) {
    struct Case {
        const char* what;
        int degree;
        std::size_t ctrl;
        std::size_t knots;
        bool ok;
    };
    // The refused degrees come with a matching knot count (4 + 1000 + 1 = 1005, 4 + 0 + 1 = 5), so
    // only the degree can be the cause. The wrong count is 7 where 5 + 3 + 1 = 9 is needed.
    const Case cases[] = {
        {"degree 1000", 1000, 4, 1005, false},
        {"degree 0", 0, 4, 5, false},
        {"wrong knot count", 3, 5, 7, false},
        {"no knots: clamped uniform made", 3, 5, 0, true},
        {"fewer points than order: degree lowered", 3, 2, 6, true},
        {"one control point", 3, 1, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Nurbs s;
        s.degree = c.degree;
        for (std::size_t i = 0; i < c.ctrl; ++i) s.control.push_back({double(i), double(i % 2), 0});
        for (std::size_t i = 0; i < c.knots; ++i) s.knots.push_back(double(i));
        if (c.ok) {
            EXPECT_NO_THROW(validate(s));
            std::vector<Vec3> pts;
            flatten_nurbs(s, 0.01, pts);
            // Reaching the outer control points shows that the repaired knots are clamped; plain
            // uniform knots would begin the curve elsewhere.
            expect_near(pts.front(), s.control.front(), 1e-9);
            expect_near(pts.back(), s.control.back(), 1e-9);
        } else {
            EXPECT_THROW(validate(s), std::invalid_argument);
        }
    }
    Nurbs nan;
    nan.degree = 1;
    nan.control = {{0, 0, 0}, {INFINITY, 0, 0}};
    EXPECT_THROW(validate(nan), std::invalid_argument);
    Nurbs descending;
    descending.degree = 1;
    descending.control = {{0, 0, 0}, {1, 0, 0}};
    // Four knots is the right count for two points of degree 1, so only the step back from 1 to
    // 0.5 is at fault.
    descending.knots = {0, 1, 0.5, 1};
    EXPECT_THROW(validate(descending), std::invalid_argument);
}

TEST(FitPoints, PassThroughEveryFitPointAndFollowTheEndTangents) {
    const std::vector<Vec3> fit = {{0, 0, 0}, {10, 5, 0}, {20, 0, 0}, {30, 5, 0}};
    std::vector<Vec3> pts;
    flatten_fit_points(fit, Vec3{1, 0, 0}, Vec3{1, 0, 0}, 0.01, pts);
    for (const Vec3& f : fit) {
        bool hit = false;
        // Each fit point must itself be a vertex; a chord passing close by is not enough.
        for (const Vec3& p : pts) hit = hit || (length(p - f) < 1e-9);
        EXPECT_TRUE(hit) << f.x;
    }
    // Leaves the start horizontally.
    EXPECT_NEAR(pts[1].y / pts[1].x, 0.0, 0.05);
    EXPECT_THROW(flatten_fit_points(std::vector<Vec3>{{1, 1, 0}, {1, 1, 0}}, {}, {}, 0.01, pts), std::invalid_argument);
}

TEST(AciPalette, MatchesThePublishedTable) {
    struct Row {
        int index;
        int r, g, b;
    };
    // Published AutoCAD colour index table.
    const Row rows[] = {{1, 255, 0, 0},      {3, 0, 255, 0},      {7, 255, 255, 255}, {8, 128, 128, 128},
                        {10, 255, 0, 0},     {11, 255, 127, 127}, {12, 204, 0, 0},    {19, 76, 38, 38},
                        {20, 255, 63, 0},    {23, 204, 127, 102}, {35, 153, 114, 76}, {43, 204, 178, 102},
                        {49, 76, 66, 38},    {50, 255, 255, 0},   {60, 191, 255, 0},  {250, 51, 51, 51},
                        {255, 255, 255, 255}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        auto c = aci_color(row.index);
        // ASSERT leaves the test here when there is no colour, before c is dereferenced below.
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(c->r, row.r);
        EXPECT_EQ(c->g, row.g);
        EXPECT_EQ(c->b, row.b);
    }
    // 0 and 256 stand for BYBLOCK and BYLAYER in DXF, so they have no colour of their own.
    EXPECT_FALSE(aci_color(0).has_value());
    EXPECT_FALSE(aci_color(256).has_value());
}
