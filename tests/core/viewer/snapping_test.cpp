// Snapping: the five kinds with their scores, the tie and penalty rules, the candidate masks,
// and segment crossings. Views are 1 pixel per drawing unit unless a row says otherwise, so
// the snap radius is 10 drawing units and a score is distance / 10 plus the kind's penalty.

#include "core/viewer/snapping.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer_fixtures.hpp"

namespace dovivi::viewer {
namespace {

using namespace testing;

// Rows that pass DEFAULTS depend on near being off. With it on, the pointer (30, 2) would snap to
// the foot (30, 0), only 2 units away, instead of coming back raw.
constexpr SnapSettings DEFAULTS{};  // end, mid, int, perp on; near off

// Starts from fresh default settings and sets one kind, leaving the other four as they are by
// default. The enumerator's numeric value is the index into kinds, so the order of SnapKind and
// the order of that array must stay in step.
SnapSettings with(SnapKind k, bool on) {
    SnapSettings s;
    s.kinds[std::size_t(k)] = on;
    return s;
}

// One row of the table, filled by position. The last two fields have defaults, so most rows stop
// at expect, but a row that sets visible must also write out scale. The points are in drawing
// units whatever the scale; the test converts the pointer to pixels.
struct SnapCase {
    std::string what;
    std::vector<Feature> features;
    SnapSettings settings;
    std::vector<Point> placed;
    Point pointer;
    std::optional<SnapKind> kind;  // no value: the raw pointer comes back
    Point expect;
    double scale = 1.0;
    std::optional<std::set<std::string>> visible = std::nullopt;
};

// Expected points and kinds worked out by hand from the scores (distance / 10 + penalty).
std::vector<SnapCase> snap_cases() {
    // Long enough that its midpoint (50, 0) is at least 20 units from every pointer used with it,
    // so only the vertex (0, 0), a foot or nothing can answer.
    const Feature x_axis = line("A", {{0, 0}, {100, 0}});
    const Feature short_x = line("A", {{0, 0}, {12, 0}});  // vertex (0, 0), midpoint (6, 0)
    // Both midpoints fall on the crossing (0, 0). From (2, 1) all three are 2.24 units away, so
    // distance cannot separate them and the row tests the penalties alone.
    const std::vector<Feature> cross = {line("A", {{-50, 0}, {50, 0}}), line("A", {{0, -50}, {0, 50}})};
    // A's vertex (0, 0) lies on B: a touching pair whose crossing is that very vertex.
    const std::vector<Feature> tee = {line("A", {{0, 0}, {10, 0}}), line("A", {{0, -5}, {0, 5}})};
    // Each row should leave one rule to decide the result. In the area mode row the line's vertex
    // (0, -8) is also in reach of (1, 1), at 9.06 units or 0.91, but the first placed point scores
    // 0.14. In the row with end off, the point hit is the first of two placed, so placed points
    // other than the last must count too. When changing a coordinate, work out the scores of all
    // nearby vertices, midpoints and feet again.
    return {
        {"end: the vertex within the radius", {x_axis}, DEFAULTS, {}, {3, 4}, SnapKind::end, {0, 0}},
        {"end: vertex 0.26 beats midpoint 0.34 + 0.15", {short_x}, DEFAULTS, {}, {2.6, 0}, SnapKind::end, {0, 0}},
        {"mid: midpoint 0.2 + 0.15 beats vertex 0.4", {short_x}, DEFAULTS, {}, {4, 0}, SnapKind::mid, {6, 0}},
        {"mid: off, so the vertex wins", {short_x}, with(SnapKind::mid, false), {}, {4, 0}, SnapKind::end, {0, 0}},
        {"near: off at start, nothing else within the radius", {x_axis}, DEFAULTS, {}, {30, 2}, std::nullopt, {30, 2}},
        {"near: switched on, the foot on the segment",
         {x_axis},
         with(SnapKind::near, true),
         {},
         {30, 2},
         SnapKind::near,
         {30, 0}},
        {"near: 0.1 + 0.6 loses to the vertex at 0.61",
         {x_axis},
         with(SnapKind::near, true),
         {},
         {6, 1},
         SnapKind::end,
         {0, 0}},
        {"near: 0.1 + 0.6 beats the vertex at 0.81",
         {x_axis},
         with(SnapKind::near, true),
         {},
         {8, 1},
         SnapKind::near,
         {8, 0}},
        {"int: the crossing beats both midpoints there", cross, DEFAULTS, {}, {2, 1}, SnapKind::intersection, {0, 0}},
        {"perp: the foot from the last placed point", {x_axis}, DEFAULTS, {{20, 30}}, {21, 1}, SnapKind::perp, {20, 0}},
        {"perp: never before the first point is placed", {x_axis}, DEFAULTS, {}, {21, 1}, std::nullopt, {21, 1}},
        {"perp: a foot beyond the segment's end does not count",
         {short_x},
         DEFAULTS,
         {{20, 30}},
         {12, 3},
         SnapKind::end,
         {12, 0}},
        {"placed points snap as end with no penalty even with end off",
         {line("A", {{200, 200}, {300, 200}})},
         with(SnapKind::end, false),
         {{5, 5}, {50, 50}},
         {6, 5},
         SnapKind::end,
         {5, 5}},
        {"area mode: the first point again snaps exactly onto it",
         {line("A", {{0, -8}, {40, -8}})},
         DEFAULTS,
         {{0, 0}, {40, 0}, {40, 40}},
         {1, 1},
         SnapKind::end,
         {0, 0}},
        {"tie: a vertex and a crossing at the same point, the vertex was gathered first",
         tee,
         DEFAULTS,
         {},
         {1, 1},
         SnapKind::end,
         {0, 0}},
        {"tie: with end off the same touching point is a crossing",
         tee,
         with(SnapKind::end, false),
         {},
         {1, 1},
         SnapKind::intersection,
         {0, 0}},
        {"off: the raw pointer",
         {x_axis},
         SnapSettings{false, {true, true, true, true, true}},
         {},
         {3, 4},
         std::nullopt,
         {3, 4}},
        {"mask: a shape on a hidden layer",
         {line("B", {{0, 0}, {100, 0}})},
         DEFAULTS,
         {},
         {3, 4},
         std::nullopt,
         {3, 4},
         1.0,
         std::set<std::string>{"A"}},
        {"mask: a shape 1.5 pixels long on screen",
         {line("A", {{0, 0}, {1.5, 0}})},
         DEFAULTS,
         {},
         {0.5, 0.5},
         std::nullopt,
         {0.5, 0.5}},
        {"mask: the same shape 3 pixels long at scale 2",
         {line("A", {{0, 0}, {1.5, 0}})},
         DEFAULTS,
         {},
         {0.5, 0.5},
         SnapKind::end,
         {0, 0},
         2.0},
        {"mask: the box grown by the radius must hold the pointer",
         {line("A", {{20, 20}, {30, 20}})},
         DEFAULTS,
         {},
         {9, 9},
         std::nullopt,
         {9, 9}},
    };
}

// Runs each row twice, first with a null index and then with the scene's shape index, and expects
// the same answer, so the index may speed up the search but not change it. The tolerance absorbs
// rounding, since the pointer goes from drawing units to pixels before snap sees it.
TEST(Snap, FindsEachKindWithItsScoreTiesAndPenalties) {
    for (const SnapCase& c : snap_cases()) {
        SCOPED_TRACE(c.what);
        const Scene sc = scene_of(c.features, c.visible);
        const View v = view_at(0, 0, c.scale);
        const Point s = px(v, c.pointer);
        for (const bool indexed : {false, true}) {
            const ShapeIndex* ix = sc.shape_index();
            const SnapResult r = snap(sc, indexed ? ix : nullptr, v, s.x, s.y, c.settings, c.placed);
            EXPECT_EQ(r.kind, c.kind);
            EXPECT_NEAR(r.p.x, c.expect.x, 1e-9);
            EXPECT_NEAR(r.p.y, c.expect.y, 1e-9);
        }
    }
}

TEST(Snap, ExaminesOnlyTheFirst3000CandidateShapesInSceneOrder) {
    // 3000 copies of a line whose vertex (0, -15) is 9 units away, then one line with a vertex
    // right under the pointer: it is candidate 3001 and never examined.
    std::vector<Feature> fs(3000, line("A", {{0, -20}, {0, -15}}));
    // If examined, this line would win with a score of 0, so the result shows whether the limit
    // held. It must stay last, because candidates are taken in scene order.
    fs.push_back(line("A", {{0, -6}, {0, -1}}));
    const Scene sc = scene_of(std::move(fs));
    const View v = view_at(0, 0);
    const Point s = px(v, {0, -6});
    const SnapResult r = snap(sc, nullptr, v, s.x, s.y, DEFAULTS);
    EXPECT_EQ(r.kind, SnapKind::end);
    EXPECT_EQ(r.p, (Point{0, -15}));
}

TEST(Snap, LabelsAndPenaltiesAreTheMenuOnes) {
    EXPECT_EQ(snap_label(SnapKind::end), "Điểm đầu / đỉnh");
    EXPECT_EQ(snap_label(SnapKind::mid), "Trung điểm");
    EXPECT_EQ(snap_label(SnapKind::intersection), "Giao điểm");
    EXPECT_EQ(snap_label(SnapKind::perp), "Vuông góc");
    EXPECT_EQ(snap_label(SnapKind::near), "Gần nhất");
    // The short name differs from the enumerator because int is a C++ keyword and cannot be one.
    EXPECT_EQ(snap_kind_name(SnapKind::intersection), "int");
}

// Two segments, a1 to b1 and a2 to b2, and their crossing; no value in at means none is expected.
struct CrossCase {
    const char* what;
    Point a1, b1, a2, b2;
    std::optional<Point> at;
};

// Expected crossings by hand; parameters count within 1e-9 of the ends.
constexpr CrossCase CROSSINGS[] = {
    {"an X crossing in the middle", {0, 0}, {10, 10}, {0, 10}, {10, 0}, Point{5, 5}},
    {"a T: one segment's end on the other's inside", {0, 0}, {10, 0}, {5, 0}, {5, 7}, Point{5, 0}},
    {"two segments touching end to end at an angle", {0, 0}, {10, 0}, {10, 0}, {10, 5}, Point{10, 0}},
    {"an end 1e-10 short of the other segment still touches", {0, 0}, {10, 0}, {5, 1e-10}, {5, 7}, Point{5, 0}},
    {"an end 1e-6 short does not", {0, 0}, {10, 0}, {5, 1e-6 * 7}, {5, 7}, std::nullopt},
    {"parallel segments", {0, 0}, {10, 0}, {0, 1}, {10, 1}, std::nullopt},
    {"collinear overlapping segments have no single crossing", {0, 0}, {10, 0}, {5, 0}, {15, 0}, std::nullopt},
    {"lines that would cross beyond the segments' ends", {0, 0}, {1, 1}, {3, 0}, {2, 1}, std::nullopt},
    {"a zero-length segment", {0, 0}, {10, 0}, {5, 0}, {5, 0}, std::nullopt},
};

// The tolerance applies to the parameter along a segment, not to a distance. For the end at y =
// 1e-10 the crossing lies at -1e-10 / 7, about -1.4e-11, which counts; for y = 7e-6 it lies at
// about -1e-6, which does not.
TEST(SegmentCrossing, FindsCrossingAndTouchingSegmentsOnly) {
    for (const CrossCase& c : CROSSINGS) {
        SCOPED_TRACE(c.what);
        const auto p = detail::segment_crossing(c.a1, c.b1, c.a2, c.b2);
        // Must be an ASSERT: it ends the test on a mismatch, so below this line both values are
        // present or both are absent and c.at is never dereferenced empty.
        ASSERT_EQ(p.has_value(), c.at.has_value());
        if (!p) continue;
        EXPECT_NEAR(p->x, c.at->x, 1e-9);
        EXPECT_NEAR(p->y, c.at->y, 1e-9);
    }
}

}  // namespace
}  // namespace dovivi::viewer
