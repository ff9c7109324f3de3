// Identify: the smallest visible closed area under a click, its info text, the coordinate
// copies and the Google Maps addresses.

#include "core/viewer/identify.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/geo/vn2000.hpp"
#include "core/model/error.hpp"
#include "support/scoped_env.hpp"
#include "viewer_fixtures.hpp"

namespace dovivi::viewer {
namespace {

using namespace testing;

// A text far away keeps every square here well below a quarter of the extent (not big).
Feature far_text() {
    // The extent becomes about 1,000 × 1,000, a quarter of which is 250,000, while the largest
    // square beside this text covers 10,000.
    return text("C", {1000, 1000}, "xa");
}

// One click on a small scene. The expected index counts lines too: in the case with a line first,
// the polygon behind it is 1. No value means no area may be found.
struct HitCase {
    const char* what;
    std::vector<Feature> features;
    std::set<std::string> visible;
    Point click;
    std::optional<std::size_t> expect;  // shape index
};

std::vector<HitCase> hit_cases() {
    const std::set<std::string> all = {"A", "B", "C"};
    Feature holed = poly("A", square(0, 0, 100));
    // The hole spans 40 to 60 both ways, exactly the square another case puts into it. At (50, 50)
    // the hole does not stop the outer polygon from being hit, but the 400 m² square wins there by
    // being smaller.
    holed.holes = std::vector<Ring>{square(40, 40, 20)};
    // Two cases rest on numbers. The point (9, 9) lies in the triangle's 10 × 10 box but beyond
    // its slanted edge, where x + y = 10. The 100 × 100 square fills 10,000 of an extent of about
    // 150 × 150 = 22,500, some 44%, and so is big.
    return {
        {"overlap: the smaller wins",
         {poly("A", square(0, 0, 100)), poly("A", square(10, 10, 20)), far_text()},
         all,
         {15, 15},
         1},
        {"overlap, smaller first in the scene",
         {poly("A", square(10, 10, 20)), poly("A", square(0, 0, 100)), far_text()},
         all,
         {15, 15},
         0},
        {"equal areas: the earlier in the scene",
         {poly("A", square(0, 0, 50)), poly("A", square(0, 0, 50)), far_text()},
         all,
         {5, 5},
         0},
        {"the smaller on a hidden layer is passed over",
         {poly("A", square(0, 0, 100)), poly("B", square(10, 10, 20)), far_text()},
         {"A", "C"},
         {15, 15},
         0},
        {"lines are not closed areas",
         {line("A", square(10, 10, 20)), poly("A", square(0, 0, 100)), far_text()},
         all,
         {15, 15},
         1},
        {"inside a hole still the holed polygon", {holed, far_text()}, all, {50, 50}, 0},
        {"unless a smaller polygon fills the hole",
         {holed, poly("A", square(40, 40, 20)), far_text()},
         all,
         {50, 50},
         1},
        {"the box edge counts, the ring test decides",
         {poly("A", {{0, 0}, {10, 0}, {0, 10}, {0, 0}}), far_text()},
         all,
         {9, 9},
         std::nullopt},
        {"a polygon over a quarter of the extent is big and skipped",
         {poly("A", square(0, 0, 100)), text("C", {150, 150}, "x")},
         all,
         {50, 50},
         std::nullopt},
        {"far outside the data", {poly("A", square(0, 0, 100)), far_text()}, all, {-5e6, 7e7}, std::nullopt},
    };
}

TEST(PolygonAt, PicksTheSmallestVisibleClosedAreaUnderThePoint) {
    for (const HitCase& c : hit_cases()) {
        SCOPED_TRACE(c.what);
        const Scene sc = scene_of(c.features, c.visible);
        const ShapeIndex* ix = sc.shape_index();
        EXPECT_EQ(polygon_at(sc, ix, c.click), c.expect);
        // Without an index the answer must be the same, ties and hidden layers included.
        EXPECT_EQ(polygon_at(sc, nullptr, c.click), c.expect);
    }
}

TEST(Identify, InfoTextListsLayerAreaPerimeterLabelsAndPosition) {
    // A 60 × 40 parcel on layer "A" with two labels inside, one text inside its box but outside
    // the (triangular) ring, one on a hidden layer and one far away.
    const Ring tri = {{100, 20}, {160, 20}, {160, 60}, {100, 20}};
    // The slanted edge rises from (100, 20) to (160, 60). At x = 150 it is at y = 53.3, so "LUK"
    // at 30 lies inside; at x = 105 it is at 23.3, so "ngoài" at 55 lies outside.
    const Scene sc = scene_of({poly("A", tri), text("A", {150, 30}, "LUK"), text("A", {155, 25}, "145/499"),
                               text("A", {105, 55}, "ngoài"), text("B", {150, 30}, "ẩn"), far_text()},
                              std::set<std::string>{"A", "C"});
    const Identified id = identify(sc, nullptr, {150, 30}, degrees());
    ASSERT_EQ(id.selected, std::optional<std::size_t>(0));
    // The area is that of the triangle, 60 × 40 / 2 = 1,200 m². The last run gives X before Y, but
    // latitude before longitude, so 30 and 150 change places.
    const std::vector<InfoRun> expect = {
        {InfoStyle::h, "LỚP\n"},
        {InfoStyle::v, "A\n\n"},
        {InfoStyle::h, "DIỆN TÍCH (THEO HÌNH)\n"},
        {InfoStyle::v, "1,200.0 m²  (0.1200 ha)\n\n"},
        {InfoStyle::h, "CHU VI\n"},
        {InfoStyle::v, "172.11 m\n\n"},  // 60 + 40 + hypot(60, 40)
        {InfoStyle::h, "CHỮ TRONG VÙNG (2)\n"},
        {InfoStyle::t, "LUK\n145/499\n\n"},
        {InfoStyle::h, "TỌA ĐỘ\n"},
        {InfoStyle::v, "X 150.00   Y 30.00\n30.000000, 150.000000\n\n"},
    };
    EXPECT_EQ(id.info, expect);
}

TEST(Identify, NothingUnderTheClickSaysSoAndKeepsThePosition) {
    const Scene sc = scene_of({poly("A", square(0, 0, 10)), far_text()});
    // The converter fails here, and identify absorbs that by leaving out the latitude and
    // longitude line instead of raising.
    const Identified id = identify(sc, nullptr, {-1234.5, 7}, broken());
    EXPECT_FALSE(id.selected);
    const std::vector<InfoRun> expect = {
        {InfoStyle::h, "Không có vùng khép kín tại điểm này.\n\n"},
        {InfoStyle::h, "TỌA ĐỘ\n"},
        {InfoStyle::v, "X -1,234.50   Y 7.00\n\n"},  // no WGS84 line: the converter fails
    };
    EXPECT_EQ(id.info, expect);
}

TEST(Identify, AFindingComesFirst) {
    const Scene sc = scene_of({poly("A", square(0, 0, 10)), far_text()});
    // No polygon is selected, yet the finding still opens the text, ahead of the other sections.
    const auto info = info_text(sc, std::nullopt, {1, 2}, std::string("Thửa 145"), degrees());
    ASSERT_GE(info.size(), 2u);
    EXPECT_EQ(info[0], (InfoRun{InfoStyle::h, "KẾT QUẢ TÌM\n"}));
    EXPECT_EQ(info[1], (InfoRun{InfoStyle::t, "Thửa 145\n\n"}));
}

TEST(Identify, TestsOnlyTheFirst200TextsInTheBoxAndLists40) {
    std::vector<Feature> fs = {poly("A", square(0, 0, 100)), far_text()};
    // The texts run from x = 1 to 1 + 249 × 0.3 = 75.7 at y = 50, all inside the square, so a
    // count below 250 can come from the limit alone.
    for (int i = 0; i < 250; ++i) fs.push_back(text("A", {1.0 + i * 0.3, 50}, "t" + std::to_string(i)));
    const Scene sc = scene_of(std::move(fs));
    const auto info = identify(sc, nullptr, {50, 50}, degrees()).info;
    const auto row = std::find(info.begin(), info.end(), InfoRun{InfoStyle::h, "CHỮ TRONG VÙNG (200)\n"});
    ASSERT_NE(row, info.end());
    // The list is the run right after its heading.
    const std::string& list = (row + 1)->text;
    // Forty rows have 39 line breaks between them, and two more close the section. The heading
    // still says 200, the number found, not the number listed.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 39 + 2);
    EXPECT_TRUE(list.starts_with("t0\nt1\n"));
    EXPECT_TRUE(list.ends_with("\nt39\n\n"));
}

// Sets the maps server for each test, so the expected addresses are fixed, and clears it
// afterwards so that later tests do not inherit it.
class MapsServer : public ::testing::Test {
  protected:
    // The value ends in a slash, yet the links below have just one before "maps".
    void SetUp() override { dovivi::testing::set_env("DOVIVI_MAPS_SERVER", "http://127.0.0.1:9/"); }
    void TearDown() override { dovivi::testing::unset_env("DOVIVI_MAPS_SERVER"); }
};

TEST_F(MapsServer, LinkAtAPointHasSevenDecimalsAndAWholeZoom) {
    // The zoom is cut, not rounded: 18.9 gives 18. The point is x, y, so longitude comes first
    // here and latitude first in the link.
    const MapsLink l = gmaps_at({105.8, 21.0}, degrees(), 18.9);
    EXPECT_EQ(l.url,
              "http://127.0.0.1:9/maps/@?api=1&map_action=map&center=21.0000000,105.8000000&zoom=18&basemap=satellite");
    EXPECT_FALSE(l.warning);
    // A place outside Vietnam sets the warning, but the link is still built.
    const MapsLink far = gmaps_at({2.35, 48.85}, degrees(), 19);
    EXPECT_EQ(far.warning, "Vị trí nằm ngoài Việt Nam — kiểm tra lại tỉnh / Đảo X/Y ở thẻ Xuất KMZ.");
    EXPECT_NE(far.url.find("center=48.8500000,2.3500000&zoom=19"), std::string::npos);
}

TEST_F(MapsServer, LinkForTheViewTakesTheZoomFromTheScale) {
    // 1 pixel per unit at latitude 10: log2(156543.03 × cos 10°) = 17.23 -> 17.
    const MapsLink l = gmaps_view(View(106.0, 10.0, 1.0, 800, 600), degrees());
    EXPECT_NE(l.url.find("center=10.0000000,106.0000000&zoom=17&"), std::string::npos);
}

TEST(MapsZoom, RoundsAndStaysWithin3And21) {
    // The zoom is log2(156543.03 × cos(latitude) × scale), kept within 3 to 21.
    EXPECT_EQ(gmaps_view_zoom(10.0, 1.0), 17);
    EXPECT_EQ(gmaps_view_zoom(0.0, 2.0 / 156543.03), 3);  // zoom 1 raised to 3
    EXPECT_EQ(gmaps_view_zoom(0.0, 1e9), 21);             // mpp held at 1e-6 m
    EXPECT_EQ(gmaps_view_zoom(16.0, 0.0), 3);             // infinite metres per pixel
    // log2(8) is exactly 3, the lower bound reached without raising; 1,024 on the next line gives
    // 10.
    EXPECT_EQ(gmaps_view_zoom(0.0, 8.0 / 156543.03), 3);
    EXPECT_EQ(gmaps_view_zoom(0.0, 1024.0 / 156543.03), 10);
}

TEST(Copy, XyWithThreeDecimalsAndLatLonWithSevenLatitudeFirst) {
    EXPECT_EQ(copy_xy_text({586512.3, 2318842.75}), "586512.300, 2318842.750");
    // The point is given as x, y, but the copied text puts latitude first, unlike the x, y copy
    // above.
    EXPECT_EQ(copy_latlon_text({105.8, 21.0}, degrees()), "21.0000000, 105.8000000");
    EXPECT_EQ(copied_message("1, 2"), "Đã sao chép: 1, 2");
}

TEST(Copy, AFailingConverterIsACoordinateError) {
    // The unary plus turns each lambda into a plain function pointer. Without it the three would
    // have different types and the list could not be looped over.
    for (auto fn : {+[] {
                        copy_latlon_text({1, 2}, broken());
                    },
                    +[] {
                        gmaps_at({1, 2}, broken());
                    },
                    +[] { gmaps_view(View(1, 2, 1, 10, 10), broken()); }}) {
        try {
            fn();
            // Reached only if the call returns normally, so a missing exception fails the test.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            // The converter's own message must arrive whole, after the coordinate error prefix.
            // These three calls pass the failure on, whereas identify hides it.
            EXPECT_EQ(std::string(e.what()),
                      "Lỗi tọa độ: Không đọc được kinh tuyến: 'abc'" + std::string(MERIDIAN_FORMS_NOTE));
        }
    }
}

}  // namespace
}  // namespace dovivi::viewer
