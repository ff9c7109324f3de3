// The WGS84 position search: the forms a position copied from Google Maps takes, the texts
// refused with their messages, and where the view goes.

#include "core/viewer/position.hpp"

#include <gtest/gtest.h>

#include "core/geo/vn2000.hpp"
#include "core/model/error.hpp"
#include "core/model/numfmt.hpp"
#include "viewer_fixtures.hpp"

namespace dovivi::viewer {
namespace {

using namespace testing;

// Checks the way from a typed position to a new view. parse_position turns text into a latitude
// and longitude or throws a ValueError whose message is shown to the user. search_position builds
// on it: it converts the position into drawing coordinates, looks for a polygon there and returns
// a message with an optional placement. The tests take the accepted and refused texts from two
// tables, then run searches that hit, miss, fail or go through a real VN-2000 conversion.
struct PosCase {
    const char* text;
    double lat, lon;
};

// What Google Maps puts on the clipboard (right click on the map, or the coordinates in a place's
// panel), and the same typed by hand; values read as written.
constexpr PosCase ACCEPTED[] = {
    {"10.762622, 106.660172", 10.762622, 106.660172},
    {"10.762622,106.660172", 10.762622, 106.660172},
    {"(10.762622, 106.660172)", 10.762622, 106.660172},
    {"  10.7626 ; 106.6602  ", 10.7626, 106.6602},
    {"10.7626°, 106.6602°", 10.7626, 106.6602},
    {"10.7626\t106.6602\n", 10.7626, 106.6602},
    {"+21.0285 , +105.8542", 21.0285, 105.8542},
    {"-33.8688, 151.2093", -33.8688, 151.2093},
    {"90, -180", 90, -180},
    {"1e1, 1.06e2", 10, 106},
    {"10.7626\u00a0106.6602", 10.7626, 106.6602},  // a no-break space from a web page
};

// The first number goes to latitude and the second to longitude, with no attempt to swap them. The
// limits themselves are accepted, as the row with 90 and -180 shows.
TEST(ParsePosition, ReadsLatitudeThenLongitudeInTheFormsGoogleMapsGives) {
    for (const PosCase& c : ACCEPTED) {
        // Names the table row in a failure message, since the checks below are the same lines for
        // every row.
        SCOPED_TRACE(c.text);
        const Wgs84Position p = parse_position(c.text);
        EXPECT_DOUBLE_EQ(p.lat, c.lat);
        EXPECT_DOUBLE_EQ(p.lon, c.lon);
    }
}

// Answers a text that does not split into exactly two plain numbers: too few, too many, or with
// letters or minute marks in them.
constexpr const char* ORDER = "Nhập theo thứ tự vĩ độ, kinh độ, ví dụ 10.7626, 106.6602.";
// Answers a text that did give two numbers, but with one outside its limits.
constexpr const char* RANGE = "Vĩ độ phải từ -90 đến 90, kinh độ từ -180 đến 180.";

struct Refused {
    const char* text;
    const char* message;
};

// The two messages mark the order of the checks: the shape of the text first, the range second. So
// nan, inf and the overflowing 1e999 pass as numbers and are stopped by the range, and swapped
// values are noticed only when the first exceeds 90.
constexpr Refused REFUSED[] = {
    {"", ORDER},
    {"10.7626", ORDER},
    {"10.7626, 106.6602, 15", ORDER},
    {"10°45'45.4\"N 106°39'36.6\"E", ORDER},  // degrees, minutes and seconds are not accepted
    {"10°45.757' 106°39.61'", ORDER},
    {"10.7626° N, 106.6602° E", ORDER},
    {"https://www.google.com/maps/@10.7626,106.6602,17z", ORDER},
    {"Quận 10, TP. Hồ Chí Minh", ORDER},
    {"586512.3; 2318842.7; 0", ORDER},
    {"10,5 106,6", ORDER},  // decimal commas split into four pieces
    {"🏠, 🏠", ORDER},
    {"106.6602, 10.7626", RANGE},  // longitude first
    {"91, 0", RANGE},
    {"0, 180.5", RANGE},
    {"nan, 0", RANGE},
    {"10, inf", RANGE},
    {"1e999, 0", RANGE},
};

TEST(ParsePosition, RefusesAnythingElseWithItsMessage) {
    for (const Refused& c : REFUSED) {
        SCOPED_TRACE(c.text);
        // Caught by hand because EXPECT_THROW alone would check the type of the exception and not
        // its message.
        try {
            parse_position(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // A run of separators counts as no value at all, so ten thousand leading commas still leave
    // just the two numbers 1 and 2.
    EXPECT_NO_THROW(parse_position(std::string(10000, ',') + "1,2"));
}

// A drawing in degrees (x = longitude, y = latitude): a 0.002° parcel at 106.660, 10.762 and a
// text that stretches the extent.
Scene plan() {
    // The text widens the extent to 106.66–106.70 by 10.762–10.80. That gives room for a position
    // inside the drawing but outside the parcel, and keeps the parcel a small part of the sheet.
    return scene_of({poly("A", square(106.660, 10.762, 0.002)), text("A", {106.7, 10.8}, "x")});
}

TEST(SearchPosition, APolygonAtThePositionFillsTheView) {
    const View before(0, 0, 1, 400, 300);
    // The typed order is latitude, longitude, while the scene has longitude in x; this point lies
    // inside the parcel but off its centre.
    const PositionSearch r = search_position(plan(), nullptr, "10.7625, 106.6615", before, degrees());
    EXPECT_EQ(r.kind, MessageKind::ok);
    EXPECT_EQ(r.message, "Đã tìm thấy vùng khép kín tại tọa độ.");
    ASSERT_TRUE(r.placement);
    const Placement& p = *r.placement;
    EXPECT_EQ(p.selected, std::optional<std::size_t>(0));
    EXPECT_EQ(p.marker, (Point{106.6615, 10.7625}));  // the inverse takes longitude first
    EXPECT_NEAR(p.view.cx, 106.661, 1e-12);           // the polygon's box centre
    EXPECT_NEAR(p.view.cy, 10.763, 1e-12);
    // 1.5 × 0.002 = 0.003 is far below the floor of 120 units, so the floor decides. The 300-pixel
    // height is the tighter side, giving 2.5 pixels per unit.
    EXPECT_DOUBLE_EQ(p.view.s, 300.0 / 120.0);  // view size max(120, 1.5 × 0.002)
    EXPECT_TRUE(p.show_info_tab);
    EXPECT_EQ(p.info[1], (InfoRun{InfoStyle::t, "Tọa độ Google Maps · 10.762500, 106.661500\n\n"}));
}

TEST(SearchPosition, OutsideTheDrawingOrBesideEveryAreaStillMovesAndWarns) {
    const View before(0, 0, 1, 400, 300);
    const PositionSearch out = search_position(plan(), nullptr, "21.0285, 105.8542", before, degrees());
    EXPECT_EQ(out.kind, MessageKind::warn);
    EXPECT_EQ(out.message, "Tọa độ nằm ngoài phạm vi bản vẽ — kiểm tra lại tỉnh / Đảo X/Y ở thẻ Xuất KMZ.");
    // A warning still carries a placement, unlike the failures tested further down.
    ASSERT_TRUE(out.placement);
    EXPECT_EQ(out.placement->marker, (Point{105.8542, 21.0285}));
    // With no polygon to centre on, the view centres on the position itself at the same 120-unit
    // floor.
    EXPECT_EQ(out.placement->view, View(105.8542, 21.0285, 300.0 / 120.0, 400, 300));
    EXPECT_EQ(out.placement->info[1].text, "Tọa độ Google Maps · 21.028500, 105.854200 (ngoài phạm vi bản vẽ)\n\n");

    // This point lies within the extent but in no polygon, so the message differs from the one for
    // a position outside the drawing.
    const PositionSearch beside = search_position(plan(), nullptr, "10.78, 106.68", before, degrees());
    EXPECT_EQ(beside.kind, MessageKind::warn);
    EXPECT_EQ(beside.message, "Đã định vị, nhưng không thấy thửa/vùng hiển thị tại điểm này.");
    EXPECT_EQ(beside.placement->info[1].text,
              "Tọa độ Google Maps · 10.780000, 106.680000 (không thấy vùng khép kín)\n\n");
}

TEST(SearchPosition, FailuresSayWhyAndMoveNothing) {
    const View v(0, 0, 1, 400, 300);
    const PositionSearch bad = search_position(plan(), nullptr, "10°45'N 106°39'E", v, degrees());
    EXPECT_EQ(bad.kind, MessageKind::err);
    EXPECT_EQ(bad.message, "Nhập theo thứ tự vĩ độ, kinh độ, ví dụ 10.7626, 106.6602.");
    // The typed text is at fault, so the entry should get the focus back for correction.
    EXPECT_TRUE(bad.refocus_entry);
    EXPECT_FALSE(bad.placement);

    // The text is valid here and the converter is what fails; its own message is appended to the
    // prefix, so the user sees which setting is wrong.
    const PositionSearch conv = search_position(plan(), nullptr, "10.76, 106.66", v, broken());
    EXPECT_EQ(conv.kind, MessageKind::err);
    EXPECT_EQ(conv.message, "Không đổi được tọa độ theo hệ của bản vẽ: Không đọc được kinh tuyến: 'abc'" +
                                std::string(MERIDIAN_FORMS_NOTE));
    // Retyping the position would not help, so the focus is left alone.
    EXPECT_FALSE(conv.refocus_entry);
    EXPECT_FALSE(conv.placement);

    // A valid position with no drawing is only a warning, and again nothing moves.
    const PositionSearch empty = search_position(Scene(), nullptr, "10.76, 106.66", v, degrees());
    EXPECT_EQ(empty.kind, MessageKind::warn);
    EXPECT_EQ(empty.message, "Hãy mở bản vẽ trước khi định vị tọa độ.");
    EXPECT_FALSE(empty.placement);
}

TEST(SearchPosition, ConvertsIntoAVn2000Drawing) {
    // The reference point of the VN-2000 tests: (586512.3, 2318842.7) in the 105° 3-degree zone.
    const Point drawing{586512.3, 2318842.7};
    const Converter c("vn2000_3", 105.0);
    // The converter returns longitude in x and latitude in y, so the typed text below has to take
    // y first.
    const Point ll = c(drawing);
    // The square runs from 586500 to 586525 and from 2318830 to 2318855, so it contains the
    // reference point; the distant text widens the extent.
    const Scene sc = scene_of({poly("A", square(586500, 2318830, 25)), text("A", {587500, 2319800}, "x")});
    // Nine decimals of a degree are about a tenth of a millimetre on the ground, well inside the 1
    // mm tolerance checked below. Six decimals, about 0.1 m, would not do.
    const std::string typed = fmt_fixed(ll.y, 9) + ", " + fmt_fixed(ll.x, 9);
    const PositionSearch r =
        search_position(sc, nullptr, typed, View(0, 0, 1, 400, 300), [] { return Converter("vn2000_3", 105.0); });
    ASSERT_TRUE(r.placement);
    EXPECT_EQ(r.placement->selected, std::optional<std::size_t>(0));
    EXPECT_NEAR(r.placement->marker->x, drawing.x, 1e-3);
    EXPECT_NEAR(r.placement->marker->y, drawing.y, 1e-3);
}

}  // namespace
}  // namespace dovivi::viewer
