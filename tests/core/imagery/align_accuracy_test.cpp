// The alignment's accuracy against imagery drawn by a renderer other than the program's own.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/imagery/autoalign.hpp"
#include "core/imagery/basemap.hpp"
#include "core/imagery/hand_drawn_tiles.hpp"
#include "core/imagery/synthetic_world.hpp"
#include "core/imagery/tile_server.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

using test::HandDrawnStyle;
using test::HandDrawnTiles;
using test::SyntheticWorld;
using test::TempDir;
using test::TileRequest;
using test::TileServer;

struct Imagery {
    const char* what;
    HandDrawnStyle style;
};

// The estimate against tiles drawn by another rasteriser than ours (hand_drawn_tiles.hpp):
// thin anti-aliased lines over grainy ground, JPEG at quality 85, zoom 17 (about 1.1 m a
// pixel here), with a known offset in each of eight directions, at 3, 7 and 15 m in turn. It
// must land within a metre of the true offset whichever pixel-centre convention drew the
// imagery. Drawn with centres at the corners, the imagery itself puts everything half a pixel
// east and south; within a quarter metre of where the imagery puts the ground shows the
// estimate adds no bias of its own.
TEST(EstimateShiftOnForeignImagery, LandsWithinAMetreAtZoom17InEveryDirection) {
    const SyntheticWorld world;
    const auto ground = world.drawing(1400, {0, 0});
    const double lat = world.conv()(world.origin()).y * std::numbers::pi / 180;
    const double half_pixel = std::numbers::pi * 6378137.0 * std::cos(lat) / (256 << 17);
    const Imagery imageries[] = {
        {"centres at pixel centres", {false, 0.0, 85}},
        {"centres at pixel corners", {true, 0.0, 85}},
        {"centres at pixel centres, blurred", {false, 0.8, 85}},
        {"centres at pixel corners, blurred", {true, 0.8, 85}},
    };
    const double distances[] = {3.0, 7.0, 15.0};
    int turn = 0;
    for (const auto& im : imageries) {
        SCOPED_TRACE(im.what);
        HandDrawnTiles tiles(ground, world.conv(), im.style);
        TileServer server([&](const TileRequest& t, httplib::Response& res) {
            res.set_content(tiles.jpeg(t.z, t.x, t.y), "image/jpeg");
        });
        const Point drawn_off = im.style.centre_at_corner ? Point{half_pixel, -half_pixel} : Point{0, 0};
        for (int dir = 0; dir < 8; ++dir) {
            const double a = dir * std::numbers::pi / 4, metres = distances[turn++ % 3];
            const Point off{metres * std::cos(a), metres * std::sin(a)};
            SCOPED_TRACE(::testing::Message() << "offset " << off.x << ", " << off.y);
            TempDir d;
            testing::ScopedEnv url("DOVIVI_TILE_SERVER", server.url());
            testing::ScopedEnv data("LOCALAPPDATA", d.path().string());
            AlignStats stats;
            const Alignment r = estimate_shift(world.drawing(600, off), world.conv(), 300.0, {}, &stats);
            ASSERT_EQ(stats.fine.zoom, 17);
            EXPECT_LE(std::hypot(r.dx + off.x, r.dy + off.y), 1.0) << r.dx << ", " << r.dy;
            EXPECT_LE(std::hypot(r.dx + off.x - drawn_off.x, r.dy + off.y - drawn_off.y), 0.25) << r.dx << ", " << r.dy;
        }
    }
}

}  // namespace
}  // namespace dovivi
