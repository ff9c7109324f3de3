// Measuring: the number formats, bearings, the measure bar's texts, the tool's states and the
// overlay's labels.

#include "core/viewer/measure.hpp"

#include <gtest/gtest.h>

#include "viewer_fixtures.hpp"

namespace dovivi::viewer {
namespace {

using namespace testing;

// Checks the measuring code from plain numbers up to the drawn overlay. Table rows feed fmt_len
// and fmt_area, and point lists feed bearing_deg and measure_text. A Measurement is then driven
// through start, click, undo, finish and clear, with its mode, points and bar text read between
// the steps. The overlay test turns such a Measurement and a View into labels at pixel positions.
// Each test that needs a Measurement builds its own, so no state passes between tests.
struct FmtCase {
    double v;
    const char* len;
    const char* area;
};

// Expected texts from Python's "{:,.2f}" / "{:,.3f}" / "{:,.1f}" / "{:,.4f}" formats.
constexpr FmtCase FORMATS[] = {
    {0.0, "0.00 m", "0.0 m²  (0.0000 ha)"},
    {12.345, "12.35 m", "12.3 m²  (0.0012 ha)"},
    {999.999, "1,000.00 m", "1,000.0 m²  (0.1000 ha)"},  // still metres: the unit follows the value
    {1000.0, "1.000 km", "1,000.0 m²  (0.1000 ha)"},
    {1500.0, "1.500 km", "1,500.0 m²  (0.1500 ha)"},
    {12345.6, "12.346 km", "12,345.6 m²  (1.2346 ha)"},
    {1234567.891, "1,234.568 km", "1,234,567.9 m²  (123.4568 ha)"},
};

// Each value is read once as metres and once as square metres. Hectares are the area divided by
// 10,000, so 12,345.6 m² gives 1.2346 ha.
TEST(MeasureFormat, LengthsAndAreasUsePointDecimalsAndCommaGroups) {
    for (const FmtCase& c : FORMATS) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(fmt_len(c.v), c.len);
        EXPECT_EQ(fmt_area(c.v), c.area);
    }
}

TEST(MeasureFormat, BearingsRunClockwiseFromNorth) {
    const Point o{100, 100};
    EXPECT_DOUBLE_EQ(bearing_deg(o, {100, 150}), 0.0);
    EXPECT_DOUBLE_EQ(bearing_deg(o, {150, 100}), 90.0);
    EXPECT_DOUBLE_EQ(bearing_deg(o, {100, 50}), 180.0);
    EXPECT_DOUBLE_EQ(bearing_deg(o, {50, 100}), 270.0);
    // Ten west and ten north is -45° counted clockwise from north; it has to come out as 315, not
    // as a negative angle.
    EXPECT_DOUBLE_EQ(bearing_deg(o, {90, 110}), 315.0);
}

TEST(MeasureText, DistanceShowsTotalLastSegmentBearingAndCount) {
    // The two points form a 3-4-5 triangle, so the fixed segment is exactly 500 m long.
    const std::vector<Point> pts = {{0, 0}, {300, 400}};
    // The cursor point counts as a provisional end: 500 m plus 1000 m due north gives 1.500 km,
    // and the last segment and its bearing are those up to the cursor. The point count stays 2
    // because the cursor has not been clicked.
    EXPECT_EQ(measure_text(MeasureMode::dist, pts, Point{300, 1400}, false),
              "Tổng: 1.500 km    ·    Đoạn: 1.000 km    ·    Phương vị: 0.00°    ·    2 điểm");
    // Once done, the segment part is gone and the bearing is that of the last fixed segment,
    // atan(300/400) = 36.87°.
    EXPECT_EQ(measure_text(MeasureMode::dist, pts, std::nullopt, true),
              "✔  Tổng: 500.00 m    ·    Phương vị: 36.87°    ·    2 điểm    ·    Esc: xóa");
    // With no points there is no segment to describe, so only the total and the count remain.
    EXPECT_EQ(measure_text(MeasureMode::dist, {}, std::nullopt, false), "Tổng: 0.00 m    ·    0 điểm");
}

TEST(MeasureText, AreaClosesThePolygonForAreaAndPerimeter) {
    const std::vector<Point> pts = {{0, 0}, {100, 0}, {100, 50}};
    // The cursor acts as a fourth corner and makes a 100 by 50 rectangle: 5,000 m² and a perimeter
    // of 300 m, still with three clicked corners.
    EXPECT_EQ(measure_text(MeasureMode::area, pts, Point{0, 50}, false),
              "Diện tích: 5,000.0 m²  (0.5000 ha)    ·    Chu vi: 300.00 m    ·    3 đỉnh");
    // Without the cursor the triangle is closed straight back to the start: 100 × 50 / 2 = 2,500
    // m², and 100 + 50 + 111.80 = 261.80 m.
    EXPECT_EQ(measure_text(MeasureMode::area, pts, std::nullopt, true),
              "✔  Diện tích: 2,500.0 m²  (0.2500 ha)    ·    Chu vi: 261.80 m    ·    3 đỉnh    ·    Esc: xóa");
    // Two points: no area yet, the perimeter goes there and back.
    EXPECT_EQ(measure_text(MeasureMode::area, std::vector<Point>{{0, 0}, {30, 40}}, std::nullopt, false),
              "Diện tích: 0.0 m²  (0.0000 ha)    ·    Chu vi: 100.00 m    ·    2 đỉnh");
}

TEST(Measurement, ADistanceFinishedWithOnePointReadsZero) {
    Measurement m;
    ASSERT_TRUE(m.start(MeasureMode::dist));
    EXPECT_EQ(
        measure_start_text(MeasureMode::dist),
        "ĐO KHOẢNG CÁCH — bấm các điểm   ·   Chuột phải / Enter: kết thúc   ·   Backspace: bỏ điểm   ·   Esc: hủy");
    m.click({5, 5}, {5, 5});
    ASSERT_TRUE(m.finish());
    // After finish the cursor no longer stretches the line; if it did, the total would be about
    // 134 m instead of zero.
    EXPECT_EQ(m.bar_text(Point{100, 100}), "✔  Tổng: 0.00 m    ·    1 điểm    ·    Esc: xóa");
    EXPECT_FALSE(m.active());
    EXPECT_FALSE(m.finish());  // already finished
}

TEST(Measurement, ADoubleClickOnTheLastPointAddsItOnceAndFinishes) {
    Measurement m;
    m.start(MeasureMode::dist);
    m.click({0, 0}, {0, 0});
    m.click({10, 0}, {10, 0});
    m.click({10, 0}, {10, 0});  // the double click's first press adds the point again
    m.finish();
    // The repeated point must not survive: it would count as a third point and leave a last
    // segment of zero length, which has no direction.
    EXPECT_EQ(m.points(), (std::vector<Point>{{0, 0}, {10, 0}}));
    EXPECT_TRUE(m.done());
}

// The result of start tells whether a tool is on afterwards, so a false here means switched off,
// not failed.
TEST(Measurement, ButtonsSwitchToolsAndTheSameButtonSwitchesOff) {
    Measurement m;
    m.start(MeasureMode::area);
    m.click({1, 1}, {1, 1});
    EXPECT_TRUE(m.start(MeasureMode::dist));  // another tool: points dropped
    EXPECT_EQ(m.mode(), MeasureMode::dist);
    EXPECT_TRUE(m.points().empty());
    EXPECT_FALSE(m.start(MeasureMode::dist));  // same tool again: off
    EXPECT_FALSE(m.mode().has_value());

    m.start(MeasureMode::area);
    m.click({1, 1}, {1, 1});
    m.finish();
    EXPECT_TRUE(m.start(MeasureMode::area));  // a finished one starts anew
    EXPECT_TRUE(m.active());
    EXPECT_TRUE(m.points().empty());
}

TEST(Measurement, UndoDropsTheLastPointOnlyWhileActive) {
    Measurement m;
    // With no tool started there is nothing to undo, and the call reports that instead of failing.
    EXPECT_FALSE(m.undo());
    m.start(MeasureMode::area);
    m.click({1, 1}, {1, 1});
    m.click({2, 1}, {2, 1});
    EXPECT_TRUE(m.undo());
    EXPECT_EQ(m.points().size(), 1u);
    m.finish();
    // A finished measurement is frozen: undo reports false and the remaining point stays.
    EXPECT_FALSE(m.undo());
    EXPECT_EQ(m.points().size(), 1u);
    // Unlike finish, clear also drops the mode, which is why the bar text becomes empty.
    m.clear();
    EXPECT_FALSE(m.mode().has_value());
    EXPECT_EQ(m.bar_text(), "");
}

TEST(Measurement, CalibrationSnapsTheDrawingPointAndTakesTheImageryPointRaw) {
    Measurement m;
    m.start(MeasureMode::calib);
    EXPECT_TRUE(m.snaps());
    EXPECT_EQ(m.bar_text(),
              "NẮN VỊ TRÍ — Bước 1/2: bấm một điểm rõ trên BẢN VẼ (góc nhà, góc thửa, ngã ba đường)   ·   Esc: hủy");
    // click takes the snapped point first and the raw one second. The two differ here so that the
    // later checks show which one each step keeps; the first click gives no pair yet.
    EXPECT_FALSE(m.click({10, 10}, {10.4, 9.8}).has_value());
    EXPECT_FALSE(m.snaps());
    const std::string step2 = "NẮN VỊ TRÍ — Bước 2/2: bấm đúng điểm đó trên ẢNH VỆ TINH   ·   lệch ";
    const std::string keys = "   ·   Backspace: chọn lại điểm 1   ·   Esc: hủy";
    EXPECT_EQ(m.bar_text(), step2 + "0.00 m" + keys);
    // The offset runs from the stored snapped point (10, 10) to the cursor, 3 across and 4 up, so
    // 5 m. Measured from the raw point (10.4, 9.8) it would be about 4.94 m.
    EXPECT_EQ(m.bar_text(Point{13, 14}), step2 + "5.00 m" + keys);

    EXPECT_TRUE(m.undo());  // back to step 1
    EXPECT_TRUE(m.snaps());
    m.click({10, 10}, {10.4, 9.8});
    // The snapped argument is far off on purpose: if the second step used it, the pair would end
    // at (99, 99).
    const auto pair = m.click({99, 99}, {13, 14});
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->first, (Point{10, 10}));
    EXPECT_EQ(pair->second, (Point{13, 14}));
    EXPECT_FALSE(m.mode().has_value());  // ends cleared, as if Escape had been pressed
}

TEST(Measurement, OverlayLabelsSidesLongerThan40PixelsAndAFinishedArea) {
    Measurement m;
    m.start(MeasureMode::area);
    for (const Point p : std::vector<Point>{{0, 0}, {100, 0}, {100, 30}}) m.click(p, p);
    const View v = view_at(50, 15);  // 1 pixel per metre
    MeasureOverlay o = measure_overlay(m, v);
    EXPECT_TRUE(o.filled);
    EXPECT_EQ(o.dots.size(), 3u);
    // The closing side, though longer than 40 pixels, gets no label while the polygon is still
    // being drawn.
    ASSERT_EQ(o.labels.size(), 1u);  // the 30 m side is too short on screen
    EXPECT_EQ(o.labels[0].text, "100.00 m");
    // The side's midpoint (50, 0) lies 15 m below the view centre, which puts it at pixel (200,
    // 215) because screen y grows downwards. The label sits 10 pixels above it.
    EXPECT_EQ(o.labels[0].at, (Point{200, 215 - 10}));

    m.finish();
    o = measure_overlay(m, v);
    ASSERT_EQ(o.labels.size(), 3u);  // plus the closing side and the big area label
    // The closing side is √(100² + 30²) = 104.40 m. The 30 m side stays without a label even when
    // finished.
    EXPECT_EQ(o.labels[1].text, "104.40 m");
    EXPECT_TRUE(o.labels[2].big);
    EXPECT_EQ(o.labels[2].text, "1,500.0 m²  (0.1500 ha)");
}

TEST(CoordReadout, ShowsLatLonOnlyWhenTheConversionWorks) {
    // The drawing point holds longitude in x and latitude in y, while the readout prints latitude
    // first.
    EXPECT_EQ(coord_readout({105.8, 21.0}, degrees()), "X 105.80   Y 21.00   ·   21.000000, 105.800000");
    // A failing conversion must not reach the user as an error while the cursor moves; the readout
    // just ends after X and Y.
    EXPECT_EQ(coord_readout({586512.3, 2318842.7}, broken()), "X 586,512.30   Y 2,318,842.70");
}

}  // namespace
}  // namespace dovivi::viewer
