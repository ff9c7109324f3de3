// Broken drawings and odd views: NaN, infinite and 1e300 coordinates, a drawing with a single
// vertex, clicks far outside the data and degenerate scales must give quiet, correct answers.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/viewer/identify.hpp"
#include "core/viewer/measure.hpp"
#include "core/viewer/search.hpp"
#include "core/viewer/snapping.hpp"
#include "viewer_fixtures.hpp"

namespace dovivi::viewer {
namespace {

using namespace testing;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// A sound 10 m parcel beside shapes with broken coordinates.
Scene broken_scene() {
    // The sound parcel must stay first: the polygon check further down expects shape index 0.
    // Finite values of 1e300 do harm too, as their products overflow to infinity and infinity
    // minus infinity gives NaN.
    return scene_of({
        poly("A", square(0, 0, 10)),
        line("A", {{5, 5}, {NaN, 5}, {8, 8}}),
        poly("A", {{0, 0}, {INF, 0}, {INF, INF}, {0, 0}}),
        line("B", {{1e300, 1e300}, {-1e300, 1e300}}),
        poly("B", {{1e300, -1e300}, {1.0000001e300, -1e300}, {1e300, -0.9999999e300}, {1e300, -1e300}}),
        text("C", {NaN, NaN}, "LUK 1/NaN"),
        text("C", {20, 20}, "LUK 2/40"),
        text("C", {1e300, 1e300}, "1e300"),
    });
}

TEST(BadInput, BrokenCoordinatesNeverBreakSnapIdentifyOrSearch) {
    const Scene sc = broken_scene();
    const ShapeIndex* ix = sc.shape_index();
    SnapSettings all;
    // Switches on all five snap kinds, so every kind of candidate meets the broken shapes.
    all.kinds = {true, true, true, true, true};
    const Point pointers[] = {{0.5, 0.3}, {5, 5}, {1e300, 1e300}, {-1e300, 0}, {1e12, -1e12}};
    const double scales[] = {1.0, 1e-300, 1e300, 1e-12};
    for (const Point p : pointers) {
        for (const double s : scales) {
            SCOPED_TRACE(std::to_string(p.x) + " at scale " + std::to_string(s));
            const View v = view_at(p.x, p.y, s);
            // One of the points already placed is NaN as well, so that input of snap is covered
            // too.
            const std::vector<Point> placed = {{0, 0}, {NaN, 1}};
            // A null index is allowed, so each pointer and scale runs both without and with the
            // index.
            for (const ShapeIndex* index : {static_cast<const ShapeIndex*>(nullptr), ix}) {
                const SnapResult r = snap(sc, index, v, 200, 200, all, placed);
                if (r.kind) {
                    // Finding nothing is a valid answer, but a reported hit must have real
                    // coordinates. For identify it is enough that it returns.
                    EXPECT_FALSE(std::isnan(r.p.x) || std::isnan(r.p.y));
                }
                (void)identify(sc, index, p, degrees());
            }
        }
    }
    // The sound parcel still works among them.
    const View v = view_at(0, 0, 1.0);
    // At scale 1 this pixel is hypot(0.5, 0.3), about 0.58 pixels, from the parcel's corner at (0,
    // 0), hence an end snap.
    const Point s = px(v, {0.5, 0.3});
    EXPECT_EQ(snap(sc, ix, v, s.x, s.y, SnapSettings{}).kind, SnapKind::end);
    EXPECT_EQ(polygon_at(sc, ix, {5, 5}), std::optional<std::size_t>(0));

    std::shared_ptr<const TextIndex> tix;
    // Both LUK labels count, even the one placed at NaN, since the search goes by the text and
    // ignores case.
    EXPECT_EQ(text_search(sc, tix, "luk")->results.size(), 2u);
    const auto areas = search_areas(sc, "0", "");
    ASSERT_TRUE(areas);
    // Shapes whose area comes out as NaN must not reach the results of an area search.
    for (const auto& r : areas->results) EXPECT_FALSE(std::isnan(*r.area));
}

TEST(BadInput, ADrawingWithOneVertexMeasuresQuietly) {
    const Scene sc = scene_of({text("A", {500, 500}, "145")});
    const View v = view_at(500, 500);
    Measurement m;
    m.start(MeasureMode::area);
    const SnapResult r = snap(sc, nullptr, v, 10, 10, SnapSettings{}, m.points());
    EXPECT_FALSE(r.kind);  // nothing to snap to
    // Without a snap, r.p still holds a usable point, and it becomes the first vertex.
    m.click(r.p, r.p);
    // The pointer is 3 and 4 units away, so 5 units: the perimeter counts the way out and back,
    // 10.00 m. After finish no pointer is left and it falls to 0.00 m.
    EXPECT_EQ(m.bar_text(Point{r.p.x + 3, r.p.y + 4}),
              "Diện tích: 0.0 m²  (0.0000 ha)    ·    Chu vi: 10.00 m    ·    1 đỉnh");
    m.finish();
    EXPECT_EQ(m.bar_text(), "✔  Diện tích: 0.0 m²  (0.0000 ha)    ·    Chu vi: 0.00 m    ·    1 đỉnh    ·    Esc: xóa");
    EXPECT_TRUE(measure_overlay(m, v).labels.empty());
    EXPECT_FALSE(identify(sc, nullptr, {-1e9, 3e9}, degrees()).selected);
}

TEST(BadInput, AnEmptySceneAnswersEveryToolQuietly) {
    const Scene empty;
    const View v = view_at(0, 0);
    EXPECT_FALSE(snap(empty, nullptr, v, 1, 1, SnapSettings{}).kind);
    EXPECT_FALSE(polygon_at(empty, nullptr, {0, 0}));
    std::shared_ptr<const TextIndex> tix;
    // Both searches return no result object here, so callers must test the return value before
    // reading its results.
    EXPECT_FALSE(text_search(empty, tix, "145"));
    EXPECT_FALSE(search_areas(empty, "1", "2"));
}

}  // namespace
}  // namespace dovivi::viewer
