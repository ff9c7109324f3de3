/*
 * Builds small rings and features by hand and checks the geometry helpers against results worked
 * out on paper: turning a path into a line or polygon, simplifying, area, hit testing and extents.
 * The cases sit on the borders where a rule flips, such as a distance equal to the tolerance or a
 * point on an edge. Exact comparison of coordinates is deliberate, since the helpers pick or keep
 * input points rather than compute new ones. Each test builds its own data, so they can run in any
 * order.
 */
#include "core/model/features.hpp"

#include <gtest/gtest.h>

namespace dovivi {
namespace {

Ring pts(std::initializer_list<Point> p) {
    return Ring(p);
}

TEST(MakePathFeature, CollapsesRunsAndDecidesTheKind) {
    // The three points of the first call collapse to one, which is too little for even a line, so
    // the result is empty rather than a degenerate feature.
    const Point A{0, 0}, B{10, 0}, C{10, 10};
    const Point A2{0.0000005, -0.0000005};  // within 1e-6 of A
    EXPECT_FALSE(make_path_feature(pts({A, A2, A}), "L", std::nullopt));

    auto ab = make_path_feature(pts({A, B}), "L", std::nullopt);
    ASSERT_TRUE(ab);
    EXPECT_EQ(ab->kind, Kind::line);
    EXPECT_EQ(ab->coords, pts({A, B}));

    // The closed flag makes the path a polygon, and the missing closing point is added as a copy
    // of the first.
    auto tri = make_path_feature(pts({A, B, C}), "L", Rgb{1, 2, 3}, true);
    ASSERT_TRUE(tri);
    EXPECT_EQ(tri->kind, Kind::polygon);
    EXPECT_EQ(tri->coords, pts({A, B, C, A}));
    EXPECT_EQ(tri->color, (Rgb{1, 2, 3}));
    EXPECT_EQ(tri->layer, "L");

    auto ring = make_path_feature(pts({A, B, C, A}), "L", std::nullopt);
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->kind, Kind::polygon);

    // Going out and back ends where it began but encloses nothing, so it stays a line whether the
    // flag is set or left to be worked out from the points.
    for (std::optional<bool> closed : {std::optional<bool>(true), std::optional<bool>()}) {
        auto aba = make_path_feature(pts({A, B, A}), "L", std::nullopt, closed);
        ASSERT_TRUE(aba);
        EXPECT_EQ(aba->kind, Kind::line);
        EXPECT_EQ(aba->coords, pts({A, B, A}));
    }
}

TEST(MakePathFeature, ComparesWithTheLastKeptPointNotTheLastInputPoint) {
    // Each step is 0.6e-6 but the third point is 1.2e-6 from the first kept one.
    auto f = make_path_feature(pts({{0, 0}, {0.6e-6, 0}, {1.2e-6, 0}, {5, 5}}), "L", std::nullopt);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->coords, pts({{0, 0}, {1.2e-6, 0}, {5, 5}}));
}

TEST(MakePathFeature, AnUnflaggedRingKeepsTheDrawingsOwnLastPoint) {
    // This point is 0.4e-6 from the first, near enough to close the ring without a flag. It must
    // come back with its own coordinates, neither snapped to the first point nor followed by an
    // extra closing point.
    const Point last{0.0000004, 0};
    auto f = make_path_feature(pts({{0, 0}, {1, 0}, {1, 1}, last}), "L", std::nullopt);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, Kind::polygon);
    EXPECT_EQ(f->coords.back(), last);
}

TEST(FeatureFields, SourceAndAnchorKeepAnyTextAndCopiesStandAlone) {
    Feature f;
    EXPECT_EQ(f.source, "");
    EXPECT_EQ(f.anchor, "sw");
    f.anchor = "ne";
    // Pins the number that stands for a known text, as does the 10 for "BLOCK" below; renumbering
    // the table breaks these lines.
    EXPECT_EQ(f.anchor.code(), 8u);

    // A value outside the table (a project file may name any source) is kept as given, and a
    // copy owns its own text: it outlives the feature it came from and changes alone.
    std::optional<Feature> src(std::in_place);
    src->source = std::string("S") + std::to_string(300);
    src->anchor = "";
    Feature copy = *src;
    // Copy and move both happen before the reset destroys the source, so the reads after it show
    // whether either still leaned on the old object.
    Feature moved = std::move(*src);
    src.reset();
    EXPECT_EQ(copy.source, "S300");
    EXPECT_FALSE(copy.source.code());
    EXPECT_TRUE(copy.anchor.empty());
    EXPECT_EQ(moved.source, copy.source);
    copy.source = "BLOCK";
    EXPECT_EQ(copy.source.code(), 10u);
    EXPECT_EQ(moved.source, "S300");
    EXPECT_EQ(std::string(moved.source) + "!", "S300!");
}

TEST(FeatureFields, HatchKeepsItsThreeStatesThroughCopies) {
    Feature none, solid, pattern;
    // An empty list is a state of its own, distinct from no hatch at all; code that treats the two
    // alike would lose the solid fill.
    solid.hatch = std::vector<HatchLine>{};
    pattern.hatch = std::vector<HatchLine>{{45, 0, 0, 1, -1, {0.5, -0.25}}};
    for (const Feature* f : {&none, &solid, &pattern}) {
        Feature c = *f;
        EXPECT_EQ(c.hatch.has_value(), f->hatch.has_value());
        EXPECT_TRUE(c.hatch == f->hatch);
    }
    EXPECT_FALSE(Feature(none).hatch);
    EXPECT_TRUE(Feature(solid).hatch->empty());

    Feature c = pattern;
    c.hatch->front().angle = 30;  // a deep copy: the original keeps its line
    EXPECT_EQ(pattern.hatch->front().angle, 45);
    c.hatch.reset();
    EXPECT_TRUE(c.hatch == std::nullopt);
    EXPECT_EQ(pattern.hatch->size(), 1u);
}

TEST(Simplify, ReturnsItsInputWhenNothingMayBeRemoved) {
    // The middle point is exactly 1.0 off the chord, which would be dropped in a longer path (see
    // the next test); three points are returned as they are.
    Ring three = pts({{0, 0}, {5, 1}, {10, 0}});
    EXPECT_EQ(simplify(three, 1.0), three);
    Ring four = pts({{0, 0}, {5, 0.1}, {10, 0}, {20, 0}});
    EXPECT_EQ(simplify(four, 0.0), four);
    EXPECT_EQ(simplify(four, -1.0), four);
}

TEST(Simplify, DropsAPointExactlyAtTheTolerance) {
    // The point (5, 1) lies 1.0 from the chord (0, 0) to (20, 0), so the comparison has to keep
    // only points strictly farther away than the tolerance.
    EXPECT_EQ(simplify(pts({{0, 0}, {5, 1}, {10, 0}, {20, 0}}), 1.0), pts({{0, 0}, {20, 0}}));
}

TEST(Simplify, ReducesASquareRingToItsCornersAndKeepsThinRings) {
    // First and last point coincide, so the chord between them has no length or direction to
    // measure against; the corners must survive all the same.
    Ring sq = pts({{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 10}, {5, 10}, {0, 10}, {0, 5}, {0, 0}});
    EXPECT_EQ(simplify(sq, 0.3), pts({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}));
    // A ring 0.1 high would flatten to nothing at tolerance 1.0, so it is returned point for point
    // instead.
    Ring thin = pts({{0, 0}, {10, 0}, {10, 0.1}, {5, 0.1}, {0, 0}});
    EXPECT_EQ(simplify(thin, 1.0), thin);
}

TEST(PolygonArea, DoesNotAddTheClosingEdge) {
    // The square stands away from the origin so that a missing edge shows: the closing edge
    // contributes -1 to a doubled sum of 2, and without it the sum is 3, giving 1.5. Callers must
    // pass a closed ring to get the true area.
    EXPECT_DOUBLE_EQ(polygon_area(pts({{1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}})), 1.0);
    EXPECT_DOUBLE_EQ(polygon_area(pts({{1, 1}, {2, 1}, {2, 2}, {1, 2}})), 1.5);
    EXPECT_DOUBLE_EQ(polygon_area(pts({{1, 1}})), 0.0);
    EXPECT_DOUBLE_EQ(polygon_area(pts({{0, 0}, {0, 2}, {2, 2}, {2, 0}, {0, 0}})), 4.0);  // clockwise
}

TEST(PointInPolygon, FollowsTheHalfOpenRule) {
    Ring sq = pts({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    // Unlike the area, the hit test must give the same answer with or without the repeated last
    // point.
    Ring open = pts({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    struct Row {
        double x, y;
        bool inside;
    } rows[] = {
        {5, 5, true},   {15, 5, false}, {-1, 5, false}, {5, 0, true},  // bottom edge counts as inside
        {5, 10, false},                                                // top edge does not
        {0, 5, true},   {10, 5, false}, {5, 20, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y);
        EXPECT_EQ(point_in_polygon(r.x, r.y, sq), r.inside);
        EXPECT_EQ(point_in_polygon(r.x, r.y, open), r.inside);
    }
}

TEST(Extent, IsEmptyWithoutPointsAndCoversEveryPoint) {
    // Two features without coordinates, not an empty list, so the loop over features runs yet
    // finds no point.
    std::vector<Feature> none(2);
    EXPECT_FALSE(extent(none));
    EXPECT_FALSE(robust_extent(none));
    std::vector<Feature> fs;
    fs.emplace_back(Kind::line, "a", pts({{1, 2}, {5, -3}}));
    fs.emplace_back(Kind::point, "a", pts({{-4, 7}}));
    EXPECT_EQ(extent(fs), (Box{-4, -3, 5, 7}));
}

TEST(LayerNames, DistinctAndSortedByCodePoint) {
    EXPECT_TRUE(layer_names({}).empty());
    std::vector<Feature> fs;
    for (const char* name : {"b", "b", "Đường", "a", "b", "", "a", "Z", "Đường"})
        fs.emplace_back(Kind::point, name, pts({{0, 0}}));
    // The empty name counts as a layer, capitals sort before small letters, and "Đ" follows all of
    // ASCII; a locale's collation would order these differently.
    EXPECT_EQ(layer_names(fs), (std::vector<std::string>{"", "Z", "a", "b", "Đường"}));
}

TEST(RobustExtent, UsesIndexEightOfTenAsMaximum) {
    std::vector<Feature> fs;
    // Features are added in descending order, so the values have to be sorted first. The second
    // point at 1e9 must not show in the result: only the first point of each feature counts.
    for (int i = 9; i >= 0; --i) fs.emplace_back(Kind::point, "a", pts({{double(i), double(10 * i)}, {1e9, 1e9}}));
    EXPECT_EQ(robust_extent(fs), (Box{0, 0, 8, 80}));
    // Identical points give a box of zero width and height, which is a valid result and not an
    // empty one.
    std::vector<Feature> same(5, Feature(Kind::point, "a", pts({{3, 4}})));
    EXPECT_EQ(robust_extent(same), (Box{3, 4, 3, 4}));
    std::vector<Feature> one(1, Feature(Kind::point, "a", pts({{3, 4}})));
    EXPECT_EQ(robust_extent(one), (Box{3, 4, 3, 4}));
}

TEST(RobustExtent, DropsOnePercentOnEachSideOfAThousand) {
    std::vector<Feature> fs;
    for (int i = 0; i < 1000; ++i) fs.emplace_back(Kind::point, "a", pts({{double(i), double(-i)}}));
    // Sorted, x keeps indexes 10 to 989. The y values are negated, so their smallest kept value is
    // -989 and their largest -10.
    EXPECT_EQ(robust_extent(fs), (Box{10, -989, 989, -10}));
}

}  // namespace
}  // namespace dovivi
