// The spatial index must never lose a shape: its answers are compared with plain scans on
// random drawings that mix parcels, long roads, a whole-sheet frame and broken coordinates.

#include "core/render/shape_index.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/viewer/identify.hpp"
#include "core/viewer/snapping.hpp"
#include "viewer_fixtures.hpp"

namespace dovivi::viewer {
namespace {

using namespace testing;

// Checks ShapeIndex against plain scans over seeded random drawings, so each run sees the same
// shapes. The first test compares its box queries with a loop over the bounding boxes. The second
// runs snap and polygon_at once with the index and once with a null pointer, and wants equal
// answers. The last makes sure that an index built for other shapes is recognised and bypassed.
std::vector<Feature> random_drawing(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(0, 1000), side(0.2, 40), tiny(0, 1e-3);
    std::vector<Feature> fs;
    const char* layers[] = {"A", "B", "C"};
    for (int i = 0; i < 1500; ++i) {
        const double x = pos(rng), y = pos(rng), a = side(rng);
        // Every third shape is an open line on layer A, the others are squares on B and C, so
        // hiding a layer also changes the mix of shapes.
        if (i % 3 == 0)
            fs.push_back(line(layers[i % 3], {{x, y}, {x + a, y + a / 2}, {x + a / 3, y + a}}));
        else
            fs.push_back(poly(layers[i % 3], square(x, y, a)));
        // Six lines at most a thousandth of a unit long, to cover boxes with no height and almost
        // no width.
        if (i % 250 == 0) fs.push_back(line("A", {{x, y}, {x + tiny(rng), y}}));
    }
    fs.push_back(line("A", {{0, 500}, {1000, 510}}));  // a road across the sheet
    fs.push_back(poly("B", square(-10, -10, 1020)));   // the sheet's frame
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    fs.push_back(line("A", {{500, 500}, {nan, 3}}));
    fs.push_back(line("A", {{400, 400}, {inf, 400}}));
    // Neighbouring doubles near 1e300 are about 1e284 apart, so adding 1e290 does give a second,
    // different point.
    fs.push_back(line("C", {{1e300, 1e300}, {1e300, 1e300 + 1e290}}));
    return fs;
}

TEST(ShapeIndex, QueriesReturnEveryShapeWhoseBoxMeetsTheQuery) {
    const Scene sc = scene_of(random_drawing(1));
    const ShapeIndex* ix = sc.shape_index();
    ASSERT_TRUE(ix->indexes(sc));
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> pos(-50, 1050), r(0, 200);
    const SceneShapes& sh = sc.shapes();
    for (int k = 0; k < 300; ++k) {
        // Every tenth query has no size, as when asking for the shapes at a single point.
        const double x = pos(rng), y = pos(rng), h = k % 10 == 0 ? 0.0 : r(rng);
        const Box q{x - h, y - h, x + h, y + h};
        std::vector<std::uint32_t> got;
        ix->query(q, got);
        ASSERT_TRUE(std::is_sorted(got.begin(), got.end()));
        // Sorted and without repeats: the binary search below relies on the first, and a shape
        // that spans several parts of the index must still be reported once.
        ASSERT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
        for (std::size_t i = 0; i < sh.count(); ++i) {
            const Box& b = sh.bb[i];
            // Boxes that only touch count as meeting. A comparison with NaN is false, so a box
            // with such a bound demands nothing here.
            const bool meets = b.xmin <= q.xmax && b.xmax >= q.xmin && b.ymin <= q.ymax && b.ymax >= q.ymin;
            if (meets) {
                // Only one direction is tested: the index may return extra shapes, which callers
                // have to sort out, but it may not lose one.
                EXPECT_TRUE(std::binary_search(got.begin(), got.end(), std::uint32_t(i))) << "shape " << i;
            }
        }
    }
}

TEST(ShapeIndex, SnapAndIdentifyAgreeWithAndWithoutTheIndex) {
    // Layer C is hidden, so both ways also have to agree on leaving its shapes out.
    const Scene sc = scene_of(random_drawing(3), std::set<std::string>{"A", "B"});
    const ShapeIndex* ix = sc.shape_index();
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> pos(0, 1000);
    const double scales[] = {0.4, 1.0, 5.0, 60.0};
    SnapSettings all;
    all.kinds = {true, true, true, true, true};
    for (int k = 0; k < 400; ++k) {
        const Point p{pos(rng), pos(rng)};
        // The view is centred a little away from the point, so a mix-up of the view centre and the
        // cursor would show.
        const View v = view_at(p.x + 3, p.y - 2, scales[k % 4]);
        const Point s = px(v, p);
        const std::vector<Point> placed = {{p.x + 5, p.y + 5}};
        // snap takes the cursor in pixels, hence the conversion above, while polygon_at below
        // takes the drawing point directly.
        const SnapResult a = snap(sc, ix, v, s.x, s.y, all, placed);
        const SnapResult b = snap(sc, nullptr, v, s.x, s.y, all, placed);
        EXPECT_EQ(a.kind, b.kind);
        // Compared exactly, without a tolerance: the index may only narrow down the candidates,
        // not change the arithmetic.
        EXPECT_EQ(a.p, b.p);
        EXPECT_EQ(polygon_at(sc, ix, p), polygon_at(sc, nullptr, p));
    }
}

TEST(ShapeIndex, AnIndexOfOtherShapesIsNotUsed) {
    // The far text keeps the squares from covering a quarter of the extent (which would make them big).
    const Scene mine = scene_of({poly("A", square(0, 0, 10)), text("A", {100, 100}, "x")});
    const Scene other = scene_of({poly("A", square(100, 100, 10)), text("A", {0, 0}, "x")});
    const ShapeIndex* ix = other.shape_index();
    EXPECT_FALSE(ix->indexes(mine));
    EXPECT_TRUE(ix->indexes(other.with_visible({"B"})));  // a layer switch shares the shapes
    // The other scene's square lies at 100 to 110, so trusting that index would find nothing at
    // (5, 5). The right answer shows that the lookup went to the scene's own shapes.
    EXPECT_EQ(polygon_at(mine, ix, {5, 5}), std::optional<std::size_t>(0));
}

}  // namespace
}  // namespace dovivi::viewer
