/*
 * Checks how hand-made drawing features become the columns a renderer reads, and how drawing
 * coordinates map to output coordinates. Small helpers make the features, Scene::build takes them
 * with a list of layer names, and the tests read back parallel columns in which one index means
 * one shape throughout. Visibility comes as a second step that derives a new Scene from an
 * existing one. Expected values are small enough to work out by hand, and the edge cases are empty
 * input, undefined coordinates and areas exactly on a limit.
 */
#include "core/render/scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/render/view.hpp"

namespace dovivi {
namespace {

Feature poly(std::string layer, Ring r) {
    return Feature(Kind::polygon, std::move(layer), std::move(r));
}
Feature line(std::string layer, Ring r) {
    return Feature(Kind::line, std::move(layer), std::move(r));
}
Feature text(std::string layer, Point p, std::string s) {
    Feature f(Kind::text, std::move(layer), {p});
    f.text = std::move(s);
    return f;
}
// The first corner is repeated at the end to close the ring, so a square has five coordinates, not
// four.
Ring square(double x, double y, double a) {
    return {{x, y}, {x + a, y}, {x + a, y + a}, {x, y + a}, {x, y}};
}

TEST(View, MapsDrawingToOutputWithYDownAndBoxIsWhatTheAreaShows) {
    // The first two arguments land in the middle of the 40 by 20 output. Point (105, 201) is 5
    // right and 1 up, so at scale 2 it maps to (20 + 10, 10 - 2). The box reaches 20 / 2 = 10 to
    // each side and 10 / 2 = 5 up and down.
    const View v(100, 200, 2.0, 40, 20);
    EXPECT_EQ(v.pt(100, 200), (Point{20, 10}));
    EXPECT_EQ(v.pt(105, 201), (Point{30, 8}));
    EXPECT_EQ(v.box(), (Box{90, 195, 110, 205}));
    const Ring in = {{90, 205}, {110, 195}};
    EXPECT_EQ(v.pts(in), (Ring{{0, 0}, {40, 20}}));
}

TEST(Scene, KeepsLinesAndPolygonsAsShapesAndTextsApartInInputOrder) {
    std::vector<Feature> fs;
    fs.push_back(line("A", {{0, 0}, {10, 0}}));
    fs.push_back(Feature(Kind::point, "A", {{5, 5}}));
    fs.push_back(line("A", {{1, 1}}));  // one coordinate: not a shape
    fs.push_back(text("B", {50, 60}, "12"));
    fs.push_back(poly("C", square(0, 0, 4)));
    const Scene sc = Scene::build(std::move(fs), {"A", "B"});

    const SceneShapes& sh = sc.shapes();
    // Five features go in, but only the first line and the polygon become shapes, so shape indexes
    // do not match input indexes.
    ASSERT_EQ(sh.count(), 2u);
    EXPECT_EQ(sh.arrays(0).size(), 2u);
    EXPECT_EQ(sh.arrays(1).size(), 5u);
    EXPECT_EQ(sh.bb[1], (Box{0, 0, 4, 4}));
    EXPECT_EQ(sh.size[0], 10.0);
    EXPECT_EQ(sh.is_poly[0], 0);
    EXPECT_EQ(sh.is_poly[1], 1);
    EXPECT_EQ(sh.area[0], 0.0);
    EXPECT_EQ(sh.area[1], 16.0);
    EXPECT_EQ(sh.shape_layer[0], 0);
    EXPECT_EQ(sh.shape_layer[1], -1);  // "C" is not in the layer list

    ASSERT_EQ(sc.texts().count(), 1u);
    EXPECT_EQ(sc.texts().text_xy[0], (Point{50, 60}));
    EXPECT_EQ(sc.texts().text_anchor[0], "sw");
    EXPECT_EQ(sc.texts().text_layer[0], 1);

    // The far corner comes from the text at (50, 60), so texts widen the extent as shapes do.
    EXPECT_EQ(sc.extent(), (Box{0, 0, 50, 60}));
    EXPECT_EQ(sc.layer_counts().at("A"), 3u);  // points and degenerate lines counted too
    // The layer outside the list stays hidden even when every listed layer is shown.
    EXPECT_EQ(sc.shape_vis(), (std::vector<std::uint8_t>{1, 0}));
    // Big: area above a quarter of the extent's 50 × 60.
    EXPECT_EQ(sh.big[1], 0);
}

TEST(Scene, FillKindComesFromTheHatchAndElseFromTheSource) {
    struct Row {
        std::optional<std::vector<HatchLine>> hatch;
        std::string source;
        int kind;
    };
    // When a hatch is present it decides alone: an empty list gives 1 and a list with lines gives
    // 2, whatever the source says. Only without a hatch does the source matter.
    const Row rows[] = {
        {std::nullopt, "LWPOLYLINE", 0},
        {std::nullopt, "HATCH", 1},
        {std::nullopt, "HATCH_PATTERN", 2},
        {std::vector<HatchLine>{}, "HATCH_PATTERN", 1},
        {std::vector<HatchLine>{HatchLine{}}, "HATCH", 2},
        {std::vector<HatchLine>{HatchLine{}}, "BLOCK", 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.source);
        Feature f = poly("A", square(0, 0, 1));
        f.hatch = r.hatch;
        f.source = r.source;
        EXPECT_EQ(detail::fill_kind_of(f), r.kind);
    }
}

TEST(Scene, DashTableHoldsDistinctPatternsWithTheirScreenFlag) {
    std::vector<Feature> fs;
    for (int i = 0; i < 5; ++i) fs.push_back(line("A", {{0, 0}, {1, 0}}));
    fs[0].dash = std::vector<double>{2, 1};
    fs[1].dash = std::vector<double>{};  // empty means solid
    fs[2].dash = std::vector<double>{2, 1};
    fs[2].dash_screen = true;
    fs[3].dash = std::vector<double>{2, 1};
    const Scene sc = Scene::build(std::move(fs), {"A"});
    // The second {2, 1} differs only in its screen flag and so gets its own entry 1, while the
    // fourth feature reuses entry 0. Empty and missing patterns both give -1.
    EXPECT_EQ(sc.shapes().dash_key, (std::vector<std::int32_t>{0, -1, 1, 0, -1}));
    ASSERT_EQ(sc.shapes().dash_table.size(), 2u);
    EXPECT_FALSE(sc.shapes().dash_table[0].screen);
    EXPECT_TRUE(sc.shapes().dash_table[1].screen);
}

TEST(Scene, VisibilityChangeMakesANewSceneAndLeavesTheSnapshotAlone) {
    std::vector<Feature> fs;
    fs.push_back(line("A", {{0, 0}, {1, 0}}));
    fs.push_back(line("B", {{0, 0}, {1, 0}}));
    fs.push_back(text("B", {0, 0}, "x"));
    // The optional third argument names the layers shown at the start; here B is listed but
    // hidden.
    const auto before =
        std::make_shared<const Scene>(Scene::build(std::move(fs), {"A", "B"}, std::set<std::string>{"A"}));
    EXPECT_EQ(before->shape_vis(), (std::vector<std::uint8_t>{1, 0}));
    EXPECT_EQ(before->text_vis(), (std::vector<std::uint8_t>{0}));

    const Scene after = before->with_visible({"B"});
    EXPECT_EQ(after.shape_vis(), (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(after.text_vis(), (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(before->shape_vis(), (std::vector<std::uint8_t>{1, 0}));
    // The geometry columns are shared, not copied.
    EXPECT_EQ(&after.shapes(), &before->shapes());
}

TEST(Scene, EmptyAndTextOnlyScenes) {
    const Scene empty;
    EXPECT_FALSE(empty.has_data());
    EXPECT_EQ(empty.shapes().count(), 0u);

    std::vector<Feature> fs;
    fs.push_back(text("A", {3, 4}, "a"));
    fs.push_back(text("A", {7, 1}, "b"));
    const Scene sc = Scene::build(std::move(fs), {"A"});
    // With no shapes, the extent spans the text positions: x from 3 to 7 and y from 1 to 4.
    EXPECT_EQ(sc.extent(), (Box{3, 1, 7, 4}));
    EXPECT_TRUE(sc.shapes().bb.empty());
}

TEST(Scene, NotANumberCoordinatesDoNotPoisonTheExtent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Feature> fs;
    // One coordinate is half defined: its y of 1 lies inside the second line's range of 0 to 3, so
    // it cannot shift the expected box.
    fs.push_back(line("A", {{nan, nan}, {nan, 1}}));
    fs.push_back(line("A", {{0, 0}, {2, 3}}));
    fs.push_back(text("A", {nan, 0}, "x"));
    const Scene sc = Scene::build(std::move(fs), {"A"});
    EXPECT_EQ(sc.extent(), (Box{0, 0, 2, 3}));
}

TEST(Scene, BigMarksAreasAboveAQuarterOfTheExtent) {
    std::vector<Feature> fs;
    fs.push_back(poly("A", square(0, 0, 10)));  // the extent itself: 100
    fs.push_back(poly("A", square(0, 0, 5)));   // exactly a quarter: not big
    fs.push_back(poly("A", square(0, 0, 6)));
    // A quarter of the extent is 25. The areas are 100, 25 and 36, and the comparison is strict,
    // so the middle one is not marked.
    const Scene sc = Scene::build(std::move(fs), {"A"});
    EXPECT_EQ(sc.shapes().big, (std::vector<std::uint8_t>{1, 0, 1}));
}

}  // namespace
}  // namespace dovivi
