// The map tools through the real map view, driven by synthetic pointer and key events on its
// canvas: measuring with snapping, calibration picking, identify and the info text, the context
// menu with the clipboard and the browser, and the three searches, with hostile input.
//
// The browser is a stand-in "xdg-open" first on PATH that records the address it was given;
// the background imagery that calibration picking switches on comes from a loopback server.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/imagery/image_codec.hpp"
#include "core/imagery/synthetic_world.hpp"
#include "core/imagery/tile_server.hpp"
#include "core/model/cleaning.hpp"
#include "core/model/error.hpp"
#include "core/readers/dxf_rivovu.hpp"
#include "desktop/ui/ui_theme.hpp"
#include "desktop/viewer/viewer.hpp"
#include "support/scoped_env.hpp"

// Failures print texts as text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace dovivi::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A block in the Hanoi zone (central meridian 105°).
constexpr double X0 = 587400, Y0 = 2342600;
// Shapes in scene order.
constexpr std::size_t PARCEL_A = 0;  // 100 × 50 m
// Both constants are positions in the list block() builds, so they hold only while the two parcels
// are pushed first, A before B. Inserting a shape ahead of them breaks each check on selected().
constexpr std::size_t PARCEL_B = 1;  // 20 × 20 m, inside A

// The ring is closed by repeating the first corner, so a rectangle has five points. It runs
// anticlockwise from its lower left corner, in metres.
Ring rect(double x, double y, double w, double h) {
    return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}};
}

// A label is a feature whose ring holds a single point, its anchor. That anchor decides which
// parcels a label counts as lying inside.
Feature text(const char* s, double x, double y) {
    Feature f(Kind::text, "CHU", Ring{{x, y}});
    f.text = s;
    f.height = 2.0;
    return f;
}

// Two nested parcels, three labels, and two short road stubs far away that make the extent
// large enough for the parcels to count as parcels rather than as the whole sheet.
FeatureList block() {
    // Every number the tests expect comes from here. The extent runs from X0-200 to X0+300 and
    // from Y0-200 to Y0+250, so its middle is X0+50, Y0+25, which is also the middle of parcel A.
    // Moving a road stub shifts the centre that the whole-map command is checked against.
    auto f = std::make_shared<std::vector<Feature>>();
    f->push_back(Feature(Kind::polygon, "RANH", rect(X0, Y0, 100, 50)));
    f->push_back(Feature(Kind::polygon, "RANH", rect(X0 + 10, Y0 + 10, 20, 20)));
    f->push_back(Feature(Kind::line, "DUONG", Ring{{X0 - 200, Y0 - 200}, {X0 - 190, Y0 - 200}}));
    f->push_back(Feature(Kind::line, "DUONG", Ring{{X0 + 300, Y0 + 250}, {X0 + 290, Y0 + 250}}));
    // This label lies inside B and therefore also inside A; the next two lie inside A only. Text
    // counts are thus 1 for B and 3 for A.
    f->push_back(text("LUK 145/499", X0 + 15, Y0 + 20));
    f->push_back(text("1450", X0 + 60, Y0 + 25));
    // The area after the slash is just above 5000, so a search up to 5,000 m² has to leave this
    // label out.
    f->push_back(text("ODT 146/5000,5", X0 + 70, Y0 + 40));
    return f;
}

Converter hanoi() {
    return Converter("vn2000_3", 105.0);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Pixels of img near colour c (each channel within tol).
int count_near(const QImage& img, QColor c, int tol = 40) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor p = img.pixelColor(x, y);
            // The whole condition is one bool added to n, so a pixel counts once and only if all
            // three channels are within tol.
            n += std::abs(p.red() - c.red()) <= tol && std::abs(p.green() - c.green()) <= tol &&
                 std::abs(p.blue() - c.blue()) <= tol;
        }
    return n;
}

const QColor SNAP_YELLOW(0xff, 0xd4, 0x00);
// At the default tolerance of 40 this pink takes blue values 109 to 189, while the highlight
// colour starts at 200, so the two are never counted for each other.
const QColor MEASURE_PINK(0xff, 0x2d, 0x95);
const QColor HIGHLIGHT(255, 61, 240);  // the renderer's outline of the selected shape

class MapToolsTest : public ::testing::Test {
  protected:
    // The servers and PATH are set up before the view exists, so whatever the view reads from the
    // environment, at construction or later, is the test's. A failed assertion in here skips the
    // test body, but TearDown still runs.
    void SetUp() override {
        // Tiles for calibration picking, which turns the satellite background on.
        const std::string green = encode_png(test::solid(256, 256, 20, 120, 40));
        // The handler holds its own copy of the PNG, because the server outlives this function and
        // answers requests after the local string is gone.
        m_tiles = std::make_unique<test::TileServer>(
            [green](const test::TileRequest&, httplib::Response& res) { res.set_content(green, "image/png"); });
        dovivi::testing::set_env("DOVIVI_TILE_SERVER", m_tiles->url().c_str());
        dovivi::testing::set_env("DOVIVI_MAPS_SERVER", "https://maps.test");

        // The browser: a stand-in that writes its arguments to a file.
        m_bin = m_dir.path() / "bin";
        m_opened = m_dir.path() / "opened.txt";
        fs::create_directories(m_bin);
        {
            // The inner block closes the stream before the script can be run. That flushes the
            // text, and Linux refuses to execute a file that is still open for writing.
            std::ofstream script(m_bin / "xdg-open");
            // The script writes one argument per line to a .part file and then renames it. The
            // rename within one directory is atomic, so opened() finds either no file or a
            // complete one, never half an address.
            script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << m_opened.string() << ".part\"\nmv \""
                   << m_opened.string() << ".part\" \"" << m_opened.string() << "\"\n";
        }
        fs::permissions(m_bin / "xdg-open", fs::perms::owner_all);
        if (const char* p = std::getenv("PATH")) m_old_path = p;
        dovivi::testing::set_env("PATH", (m_bin.string() + ":" + m_old_path).c_str());

        m_root = std::make_unique<QWidget>();
        ui::apply_theme(m_root.get());
        // The view is a child of m_root, which deletes it. The converter callback calls m_conv
        // afresh each time, so a test can swap in a failing converter after the view is built.
        m_view = new MapView(
            m_root.get(), [this] { return m_conv(); }, {}, [this] { ++m_earth; });
        m_view->on_calibrate = [this](Point a, Point b) { m_calibrated.emplace_back(a, b); };
        m_view->on_autoalign = [this] { ++m_autoalign; };
        m_root->resize(1100, 700);
        m_view->resize(1100, 700);
        m_root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_root.get()));
    }

    void TearDown() override {
        // The background is switched off and the widgets are destroyed while the tile server still
        // runs; m_tiles goes only when the fixture itself is destroyed.
        m_view->set_basemap(QStringLiteral("Không nền"));
        m_root.reset();
        dovivi::testing::set_env("PATH", m_old_path.c_str());
        dovivi::testing::unset_env("DOVIVI_TILE_SERVER");
        dovivi::testing::unset_env("DOVIVI_MAPS_SERVER");
    }

    // The default argument is evaluated on each call, so a plain load() starts from a freshly
    // built block.
    void load(FeatureList f = block()) {
        // The set gives each layer name once and in sorted order: CHU, DUONG, RANH for the block.
        // The names are collected before f is moved into the view.
        std::set<std::string> names;
        for (const Feature& x : *f) names.insert(x.layer);
        m_view->load(std::move(f), {names.begin(), names.end()});
        m_view->redraw();
    }

    // The canvas pixel of a drawing point.
    QPoint at(double x, double y) const {
        const Point s = m_view->to_screen(x, y);
        // Events carry whole pixels, so a drawing point is rounded here. A click at at(x, y)
        // therefore lands up to half a pixel away from (x, y), and tests that need the exact
        // clicked point convert the pixel back with to_world().
        return {int(std::lround(s.x)), int(std::lround(s.y))};
    }

    // The argument held is the button state after the event: a press includes its own button, a
    // release no longer does. sendEvent delivers synchronously, so the view's state can be checked
    // on the next line.
    void mouse(QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held) {
        QWidget* c = m_view->canvas();
        QMouseEvent e(type, QPointF(p), QPointF(c->mapToGlobal(p)), button, held, Qt::NoModifier);
        QApplication::sendEvent(c, &e);
    }
    void move(QPoint p) { mouse(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton); }
    void click(QPoint p) {
        mouse(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    }
    // As the system delivers a double click: press, release, double click, release.
    void double_click(QPoint p) {
        // The ordinary click comes first, so a tool has already handled the position once when the
        // double click arrives. Tools must cope with the same point twice.
        click(p);
        mouse(QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    }
    void right_click(QPoint p) {
        mouse(QEvent::MouseButtonPress, p, Qt::RightButton, Qt::RightButton);
        mouse(QEvent::MouseButtonRelease, p, Qt::RightButton, Qt::NoButton);
    }
    void key(Qt::Key k) { QTest::keyClick(m_view->canvas(), k); }

    QString bar() const { return m_view->lbl_measure()->text(); }
    QString msg() const { return m_view->lbl_msg()->text(); }
    QColor msg_colour() const { return m_view->lbl_msg()->palette().color(QPalette::WindowText); }
    QImage canvas_image() const { return m_view->canvas()->grab().toImage(); }

    // The frame rendered after everything asked so far (the redraw is debounced).
    QImage next_frame() {
        // The count is taken first so that a frame finished earlier cannot satisfy the wait. Call
        // this only when a redraw is still to come; if no new frame appears, the wait runs out
        // after 5 seconds and the expectation fails.
        const std::size_t before = m_view->frames_rendered();
        // The view draws on a worker: the frame that shows the current state.
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_view->settled() && m_view->frames_rendered() > before; }, 5000));
        // The deep copy keeps the checked pixels independent of whatever the view renders next.
        return m_view->frame().copy();
    }

    // The address the stand-in browser was last given, waiting for it to be started.
    std::string opened() {
        // The browser is a separate process, so its file is polled for: 500 rounds of 10 ms, at
        // most about 5 seconds.
        for (int i = 0; i < 500 && !fs::exists(m_opened); ++i) std::this_thread::sleep_for(10ms);
        std::string s = fs::exists(m_opened) ? read_file(m_opened) : std::string("(nothing opened)");
        // Removing the file makes the next call wait for a new address instead of reading this one
        // again.
        fs::remove(m_opened);
        // Just the final newline is dropped. If the browser were given several arguments, the
        // inner newlines would remain and the comparison with a single address would fail.
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }

    QAction* menu_entry(const QString& text) const {
        // The match is on the complete text, including the leading blanks and the symbol, so a
        // changed label shows up as a missing entry.
        for (QAction* a : m_view->ctx_menu()->actions())
            if (a->text() == text) return a;
        ADD_FAILURE() << "no menu entry " << text.toStdString();
        return nullptr;
    }

    // A Google Maps address at drawing point (x, y), computed here from the converter.
    static std::string maps_url_at(double x, double y, int zoom) {
        // The converter returns longitude in x and latitude in y, while the address wants latitude
        // first; hence ll.y before ll.x. Seven decimals of a degree are about a centimetre on the
        // ground.
        const Point ll = hanoi()(x, y);
        return QString::asprintf(
                   "https://maps.test/maps/@?api=1&map_action=map&center=%.7f,%.7f&zoom=%d&basemap=satellite", ll.y,
                   ll.x, zoom)
            .toStdString();
    }

    test::TempDir m_dir;
    fs::path m_bin;
    fs::path m_opened;
    std::string m_old_path;
    std::unique_ptr<test::TileServer> m_tiles;
    // Tests replace this to simulate a converter that throws. It is called at each conversion, not
    // stored by the view as a result.
    std::function<Converter()> m_conv = hanoi;
    std::unique_ptr<QWidget> m_root;
    // Not owned: the pointer dangles once TearDown has reset m_root.
    MapView* m_view = nullptr;
    std::vector<std::pair<Point, Point>> m_calibrated;
    int m_earth = 0;
    int m_autoalign = 0;
};

// Follows one distance measure through its whole life: two snapped clicks, a provisional third leg
// under the pointer, the finish by double click, a zoom with the result still shown, and Escape to
// clear it. The bar text is checked at each stage because it carries the computed numbers.
TEST_F(MapToolsTest, ADistanceMeasureOfThreeClicksSnapsToVerticesAndReportsLengthsAndBearing) {
    load();
    m_view->zoom_to({X0 - 10, Y0 - 10, X0 + 110, Y0 + 60}, 1.0);
    m_view->start_measure(QStringLiteral("dist"));
    ASSERT_TRUE(m_view->lbl_measure()->isVisible());
    EXPECT_EQ(bar(), QStringLiteral("ĐO KHOẢNG CÁCH — bấm các điểm   ·   Chuột phải / Enter: kết thúc   ·   "
                                    "Backspace: bỏ điểm   ·   Esc: hủy"));

    // Two pixels off each corner: the clicks snap onto the corners themselves.
    click(at(X0, Y0) + QPoint(2, -1));
    click(at(X0 + 100, Y0) + QPoint(-2, 2));
    ASSERT_EQ(m_view->measure_pts().size(), 2u);
    // Exact equality is possible because a snapped click stores the vertex's own coordinates. A
    // point converted back from the pixel would be slightly off.
    EXPECT_EQ(m_view->measure_pts()[0], (Point{X0, Y0}));
    EXPECT_EQ(m_view->measure_pts()[1], (Point{X0 + 100, Y0}));
    // Bearings run clockwise from north, so a leg due east reads 90° and the next one, due north,
    // reads 0°.
    EXPECT_EQ(bar(), QStringLiteral("Tổng: 100.00 m    ·    Đoạn: 100.00 m    ·    Phương vị: 90.00°    ·    2 điểm"));

    // The pointer near the third corner: a vertex marker and the provisional leg in the bar.
    move(at(X0 + 100, Y0 + 50) + QPoint(1, 2));
    EXPECT_EQ(m_view->snap_kind(), viewer::SnapKind::end);
    // The total already includes the leg to the pointer, 100 + 50 m, while the point count stays
    // at 2 because nothing has been placed yet.
    EXPECT_EQ(bar(), QStringLiteral("Tổng: 150.00 m    ·    Đoạn: 50.00 m    ·    Phương vị: 0.00°    ·    2 điểm"));
    QImage shot = canvas_image();
    const QPoint corner = at(X0 + 100, Y0 + 50);
    // The patch is 21 by 21 pixels around the corner itself, not around the pointer, so the marker
    // has to sit on the vertex.
    EXPECT_GT(count_near(shot.copy(corner.x() - 10, corner.y() - 10, 21, 21), SNAP_YELLOW), 20);
    // The label "Điểm đầu / đỉnh" beside the marker, up and to the right.
    EXPECT_GT(count_near(shot.copy(corner.x() + 12, corner.y() - 30, 120, 22), SNAP_YELLOW), 20);

    // A double click places the third point once and finishes.
    double_click(at(X0 + 100, Y0 + 50) + QPoint(1, 2));
    EXPECT_FALSE(m_view->measuring());
    // Finished is a state of its own: the tool no longer takes points, yet the points, the bar and
    // the lit button stay until Escape.
    EXPECT_TRUE(m_view->measure_done());
    EXPECT_EQ(m_view->measure_pts().size(), 3u);
    // The bearing left in the bar is that of the last leg, 0°, and not that of the first, 90°.
    EXPECT_EQ(bar(), QStringLiteral("✔  Tổng: 150.00 m    ·    Phương vị: 0.00°    ·    3 điểm    ·    Esc: xóa"));
    EXPECT_EQ(m_view->btn_dist()->property("variant").toString(), QStringLiteral("ToolOn"));
    EXPECT_EQ(m_view->snap_kind(), std::nullopt);

    // The finished line stays drawn with its side labels, and survives a zoom.
    m_view->_zoom_at(1.25);
    shot = canvas_image();
    // Computed again after the zoom, since at() goes through the view's current position and
    // scale.
    const QPoint mid = at(X0 + 50, Y0);
    // The patch covers the rows from 25 to 6 pixels above the line, so it counts the pink of the
    // side label and not that of the line beneath it.
    EXPECT_GT(count_near(shot.copy(mid.x() - 30, mid.y() - 25, 61, 20), MEASURE_PINK), 100);

    key(Qt::Key_Escape);
    EXPECT_FALSE(m_view->lbl_measure()->isVisible());
    EXPECT_TRUE(m_view->measure_pts().empty());
    EXPECT_EQ(m_view->btn_dist()->property("variant").toString(), QStringLiteral("Tool"));
    // A few pixels are allowed, because unrelated drawing on the canvas may come near the pink
    // within the tolerance.
    EXPECT_LT(count_near(canvas_image(), MEASURE_PINK), 5);
}

// Area and perimeter are those of the ring closed from the last point to the first, even before
// the user clicks back on the first one. The test removes and restores a corner, then adds the
// first corner again, to show that closing by hand changes only the vertex count.
TEST_F(MapToolsTest, AnAreaMeasureClosesOnItsFirstPointAndReportsAreaAndPerimeter) {
    load();
    m_view->zoom_to({X0 - 10, Y0 - 10, X0 + 110, Y0 + 60}, 1.0);
    m_view->start_measure(QStringLiteral("area"));
    EXPECT_EQ(m_view->btn_area()->property("variant").toString(), QStringLiteral("ToolOn"));
    for (const Point p : {Point{X0, Y0}, Point{X0 + 100, Y0}, Point{X0 + 100, Y0 + 50}, Point{X0, Y0 + 50}})
        click(at(p.x, p.y) + QPoint(2, 1));
    // 100 × 50 m is 5,000 m² or 0.5 ha. The perimeter of 300 m includes the closing side of 50 m,
    // which was never clicked.
    EXPECT_EQ(bar(), QStringLiteral("Diện tích: 5,000.0 m²  (0.5000 ha)    ·    Chu vi: 300.00 m    ·    4 đỉnh"));
    // BackSpace drops the last corner; clicking it again puts it back.
    key(Qt::Key_Backspace);
    // Three corners remain, a right triangle with legs of 100 and 50 m: the area is 100 × 50 / 2 =
    // 2,500 m², and the perimeter is 100 + 50 + 111.80 = 261.80 m with the hypotenuse as closing
    // side.
    EXPECT_EQ(bar(), QStringLiteral("Diện tích: 2,500.0 m²  (0.2500 ha)    ·    Chu vi: 261.80 m    ·    3 đỉnh"));
    click(at(X0, Y0 + 50) + QPoint(-1, -2));
    // Back onto the first corner: it snaps exactly, so the area does not change.
    click(at(X0, Y0) + QPoint(-2, 2));
    // The first corner is stored a second time as the fifth point. Its closing side then has
    // length zero, so neither area nor perimeter moves.
    EXPECT_EQ(m_view->measure_pts().back(), (Point{X0, Y0}));

    // A right click finishes and opens no menu.
    right_click(at(X0 + 50, Y0 + 25));
    EXPECT_FALSE(m_view->ctx_menu()->isVisible());
    // Five vertices, not six: the finishing right click in the middle of the parcel places no
    // point of its own.
    EXPECT_EQ(bar(),
              QStringLiteral("✔  Diện tích: 5,000.0 m²  (0.5000 ha)    ·    Chu vi: 300.00 m    ·    5 đỉnh    ·    "
                             "Esc: xóa"));

    // The stippled fill shows the map through it; the area label sits in the middle.
    const QImage shot = canvas_image();
    const QPoint inside = at(X0 + 80, Y0 + 12);
    const QImage patch = shot.copy(inside.x() - 20, inside.y() - 20, 40, 40);
    // The tight tolerance of 4 admits just the shade of the fill, so map pixels that are merely
    // light do not count.
    const int fill = count_near(patch, QColor(0xff, 0xd6, 0xec), 4);
    // Of the patch's 1,600 pixels more than 200 and fewer than 800 must have the fill colour. The
    // lower bound proves there is a fill, the upper one that it is not solid.
    EXPECT_GT(fill, 40 * 40 / 8);
    EXPECT_LT(fill, 40 * 40 / 2);
    // The repeated first corner weighs in twice: x is (0 + 100 + 100 + 0 + 0) / 5 = 40 and y is (0
    // + 0 + 50 + 50 + 0) / 5 = 20, not the parcel's centre at 50, 25.
    const QPoint centre = at(X0 + 40, Y0 + 20);  // the mean of the five points
    EXPECT_GT(count_near(shot.copy(centre.x() - 40, centre.y() - 8, 80, 16), MEASURE_PINK, 10), 200);
}

// Covers the two extremes of scale: a drawing whose extent has no size at all, and a view so far
// out that the clicks lie kilometres from the data.
TEST_F(MapToolsTest, MeasuringOnAOneVertexDrawingOrFarOutsideTheDataStaysQuietAndCorrect) {
    auto one = std::make_shared<std::vector<Feature>>();
    // Two equal vertices make a line of zero length, so both the width and the height of the
    // extent are 0.
    one->push_back(Feature(Kind::line, "DUONG", Ring{{X0, Y0}, {X0, Y0}}));
    load(one);
    const auto [w, h] = m_view->_wh();
    m_view->start_measure(QStringLiteral("dist"));
    // A shape smaller than two pixels is never snapped to, however far in the view zooms.
    const QPoint p{w / 2 + 3, h / 2 - 2};
    move(p);
    EXPECT_EQ(m_view->snap_kind(), std::nullopt);
    click(p);
    click(p);
    key(Qt::Key_Return);
    // Two clicks on the same pixel leave one point. As nothing was snapped to, it equals the pixel
    // converted back to the drawing.
    EXPECT_EQ(m_view->measure_pts(), (std::vector<Point>{m_view->to_world(p.x(), p.y())}));
    // With a single point there is no leg, so the bar shows a zero total and leaves the bearing
    // out.
    EXPECT_EQ(bar(), QStringLiteral("✔  Tổng: 0.00 m    ·    1 điểm    ·    Esc: xóa"));

    // The block seen from 40 km away: clicks in the empty corners measure and identify nothing.
    load();
    // Thirty steps of 0.8 multiply to about 0.0012, some 800 times smaller than the starting
    // scale.
    for (int i = 0; i < 30; ++i) m_view->_zoom_at(0.8);
    m_view->start_measure(QStringLiteral("dist"));
    click({4, 4});
    move({w - 4, 4});
    EXPECT_EQ(m_view->snap_kind(), std::nullopt);
    click({w - 4, 4});
    // The clicks are at x = 4 and x = w - 4, so they lie w - 8 pixels apart. The scale is in
    // pixels per metre, and dividing gives metres.
    const double km = (w - 8) / m_view->scale() / 1000.0;
    ASSERT_GT(km, 10.0);
    // One arg() call fills both places, because QString replaces every occurrence of %1. Total and
    // leg are equal here, there being a single leg.
    EXPECT_TRUE(bar().startsWith(
        QStringLiteral("Tổng: %1 km    ·    Đoạn: %1 km    ·    Phương vị: 90.00°").arg(QString::number(km, 'f', 3))))
        << bar().toStdString();
    // The measure has to be left first; otherwise the next click would add a point instead of
    // identifying.
    key(Qt::Key_Escape);
    click({4, h - 4});
    EXPECT_EQ(m_view->selected(), std::nullopt);
    EXPECT_TRUE(m_view->info()->toPlainText().startsWith(QStringLiteral("Không có vùng khép kín tại điểm này.")));
}

// Identify is checked twice, inside both parcels and inside A alone, together with the text and
// formatting of the info tab and the button that passes the clicked point on to the browser.
TEST_F(MapToolsTest, ClickingIdentifiesTheSmallestParcelAndListsItsFactsInTheInfoTab) {
    load();
    m_view->zoom_to({X0 - 10, Y0 - 10, X0 + 110, Y0 + 60}, 1.0);
    EXPECT_FALSE(m_view->btn_gmaps()->isEnabled());
    const QPoint in_b = at(X0 + 25, Y0 + 15);
    click(in_b);
    // Both parcels contain this point, and the 400 m² one must win over the 5,000 m² one around
    // it.
    EXPECT_EQ(m_view->selected(), PARCEL_B);
    EXPECT_EQ(m_view->tabs()->currentIndex(), 2);
    EXPECT_TRUE(m_view->btn_gmaps()->isEnabled());
    // The coordinates in the info text are those of the clicked pixel, so the expected values are
    // derived from the rounded pixel and not from X0 + 25.
    const Point xy = m_view->to_world(in_b.x(), in_b.y());
    const Point ll = hanoi()(xy.x, xy.y);
    // B has sides of 20 m, hence 400 m², 0.04 ha and a perimeter of 80 m. The English locale
    // supplies the comma between thousands. The temporary byte arrays behind constData() live
    // until the end of this statement, which is long enough for asprintf.
    EXPECT_EQ(m_view->info()->toPlainText(),
              QStringLiteral("LỚP\nRANH\n\nDIỆN TÍCH (THEO HÌNH)\n400.0 m²  (0.0400 ha)\n\nCHU VI\n80.00 m\n\n"
                             "CHỮ TRONG VÙNG (1)\nLUK 145/499\n\nTỌA ĐỘ\n") +
                  QString::asprintf("X %s   Y %s\n%.6f, %.6f\n\n",
                                    QLocale(QLocale::English).toString(xy.x, 'f', 2).toUtf8().constData(),
                                    QLocale(QLocale::English).toString(xy.y, 'f', 2).toUtf8().constData(), ll.y, ll.x));

    // Headings small and muted, values large and bold, texts in amber.
    const struct {
        const char* find;
        double points;
        bool bold;
        const char* colour;
    } styles[] = {
        {"LỚP", 9, false, ui::C.muted},
        {"RANH", 11, true, ui::C.fg},
        {"LUK 145/499", 10, false, "#ffd27a"},
    };
    for (const auto& s : styles) {
        SCOPED_TRACE(s.find);
        // find() selects the first occurrence, and charFormat() describes the character just
        // before the cursor, here the last one of the match.
        const QTextCursor found = m_view->info()->document()->find(QString::fromUtf8(s.find));
        ASSERT_FALSE(found.isNull());
        const QTextCharFormat f = found.charFormat();
        EXPECT_EQ(f.font().pointSizeF(), s.points);
        EXPECT_EQ(f.font().bold(), s.bold);
        EXPECT_EQ(f.foreground().color(), QColor(QString::fromLatin1(s.colour)));
    }
    // The renderer outlines the parcel in the next frame.
    const QImage frame = next_frame();
    // The middle of B's lower side, which is well inside A, so the colour there can only come from
    // outlining B and not A.
    const QPoint edge = at(X0 + 20, Y0 + 10);
    EXPECT_GT(count_near(frame.copy(edge.x() - 4, edge.y() - 4, 9, 9), HIGHLIGHT, 30), 5);

    // Inside A but outside B: A; the info tab's button opens Google Maps at that point, zoom 19.
    click(at(X0 + 80, Y0 + 25));
    EXPECT_EQ(m_view->selected(), PARCEL_A);
    // All three labels count, since the one inside B is inside A as well.
    EXPECT_TRUE(m_view->info()->toPlainText().contains(QStringLiteral("CHỮ TRONG VÙNG (3)")));
    QTest::mouseClick(m_view->btn_gmaps(), Qt::LeftButton);
#ifndef _WIN32  // Windows opens addresses through the shell, tested with the platform layer
    // The expected address uses the point stored by the click, which differs from X0 + 80, Y0 + 25
    // by the rounding to a pixel.
    const Point a = *m_view->click_xy();
    EXPECT_EQ(opened(), maps_url_at(a.x, a.y, 19));
#endif
}

// The entries are triggered directly after the menu has been closed, so the commands must rely on
// the remembered menu_xy() and not on an open menu or on the pointer. A second pass repeats the
// coordinate commands with a converter that throws.
TEST_F(MapToolsTest, TheContextMenuListsItsEntriesAndActsOnTheClickedPoint) {
    load();
    // Three metres to the right of B and inside A, at a place that is not a vertex or a label
    // anchor.
    const QPoint p = at(X0 + 33, Y0 + 21);
    right_click(p);
    ASSERT_TRUE(m_view->ctx_menu()->isVisible());
    QStringList entries;
    for (const QAction* a : m_view->ctx_menu()->actions())
        entries << (a->isSeparator() ? QStringLiteral("—") : a->text());
    EXPECT_EQ(entries, (QStringList{
                           QStringLiteral("  📍  Xem điểm này trên Google Maps"),
                           QStringLiteral("  🗺  Xem vùng đang hiển thị trên Google Maps"),
                           QStringLiteral("  🌏  Mở vùng này trong Google Earth"),
                           QStringLiteral("—"),
                           QStringLiteral("  ⧉  Sao chép tọa độ VN-2000 (X, Y)"),
                           QStringLiteral("  ⧉  Sao chép vĩ độ, kinh độ"),
                           QStringLiteral("—"),
                           QStringLiteral("  🎯  Tự nắn theo ảnh vệ tinh"),
                           QStringLiteral("  📌  Nắn tay: chọn 2 điểm…"),
                           QStringLiteral("—"),
                           QStringLiteral("  ⤢  Xem toàn bộ bản đồ"),
                       }));
    m_view->ctx_menu()->close();

    const Point xy = m_view->to_world(p.x(), p.y());
    ASSERT_EQ(m_view->menu_xy(), xy);
    const Point ll = hanoi()(xy.x, xy.y);

    menu_entry(QStringLiteral("  ⧉  Sao chép tọa độ VN-2000 (X, Y)"))->trigger();
    // Millimetres for the plane coordinates, against seven decimals for the degrees copied below.
    const QString plane = QString::asprintf("%.3f, %.3f", xy.x, xy.y);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), plane);
    EXPECT_EQ(msg(), QStringLiteral("Đã sao chép: ") + plane);
    EXPECT_EQ(msg_colour(), QColor(ui::C.ok));

    menu_entry(QStringLiteral("  ⧉  Sao chép vĩ độ, kinh độ"))->trigger();
    const QString latlon = QString::asprintf("%.7f, %.7f", ll.y, ll.x);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), latlon);
    EXPECT_EQ(msg(), QStringLiteral("Đã sao chép: ") + latlon);

#ifndef _WIN32  // Windows opens addresses through the shell, tested with the platform layer
    menu_entry(QStringLiteral("  📍  Xem điểm này trên Google Maps"))->trigger();
    EXPECT_EQ(opened(), maps_url_at(xy.x, xy.y, 19));

    // The view link is centred on the view.
    menu_entry(QStringLiteral("  🗺  Xem vùng đang hiển thị trên Google Maps"))->trigger();
    const Point c = hanoi()(m_view->cx(), m_view->cy());
    const std::string centre =
        QString::asprintf("https://maps.test/maps/@?api=1&map_action=map&center=%.7f,%.7f&zoom=", c.y, c.x)
            .toStdString();
    // rfind with position 0 is a test for the beginning of the string. The zoom is left open
    // because it depends on the view's scale.
    EXPECT_EQ(opened().rfind(centre, 0), 0u);
#endif

    menu_entry(QStringLiteral("  🌏  Mở vùng này trong Google Earth"))->trigger();
    menu_entry(QStringLiteral("  🎯  Tự nắn theo ảnh vệ tinh"))->trigger();
    EXPECT_EQ(m_earth, 1);
    EXPECT_EQ(m_autoalign, 1);
    m_view->_zoom_at(3.0);
    menu_entry(QStringLiteral("  ⤢  Xem toàn bộ bản đồ"))->trigger();
    // The whole map is centred on the middle of the extent: (-200 + 300) / 2 = 50 from X0.
    EXPECT_DOUBLE_EQ(m_view->cx(), X0 + 50);
    menu_entry(QStringLiteral("  📌  Nắn tay: chọn 2 điểm…"))->trigger();
    EXPECT_EQ(m_view->measure_mode(), QStringLiteral("calib"));
    key(Qt::Key_Escape);

    // A converter that fails: the coordinate commands say so, copy nothing and open nothing.
    m_conv = []() -> Converter { throw Error("Kinh tuyến trục không đọc được."); };
    // A known text is put on the clipboard so that a failed copy can be told from one that cleared
    // or replaced it.
    QGuiApplication::clipboard()->setText(QStringLiteral("giữ nguyên"));
    menu_entry(QStringLiteral("  ⧉  Sao chép vĩ độ, kinh độ"))->trigger();
    EXPECT_EQ(msg(), QStringLiteral("Lỗi tọa độ: Kinh tuyến trục không đọc được."));
    EXPECT_EQ(msg_colour(), QColor(ui::C.err));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("giữ nguyên"));
    menu_entry(QStringLiteral("  📍  Xem điểm này trên Google Maps"))->trigger();
    menu_entry(QStringLiteral("  🗺  Xem vùng đang hiển thị trên Google Maps"))->trigger();
    EXPECT_EQ(msg(), QStringLiteral("Lỗi tọa độ: Kinh tuyến trục không đọc được."));
    // Nothing signals that a browser was not started, so one started by mistake gets a moment to
    // write its file before the check.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(m_opened));
    // Copying plane coordinates needs no converter.
    menu_entry(QStringLiteral("  ⧉  Sao chép tọa độ VN-2000 (X, Y)"))->trigger();
    // The expected text is the one built at the start of the test: the menu point has not changed,
    // although the converter now throws.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), plane);
}

// Picking takes a drawing point, which snaps, and then an image point, which must not, since a
// vertex of the misplaced drawing says nothing about the image. The pair goes to on_calibrate, and
// the second half checks that leaving in step two calls nothing.
TEST_F(MapToolsTest, CalibrationPickingSnapsTheDrawingPointAndHandsBothPointsToTheOwner) {
    load();
    m_view->zoom_to({X0 - 10, Y0 - 10, X0 + 110, Y0 + 60}, 1.0);
    m_view->start_calibrate();
    // No background was shown: satellite imagery comes on for the second point.
    EXPECT_EQ(m_view->var_base(), QStringLiteral("Vệ tinh"));
    EXPECT_EQ(msg(), QStringLiteral("Nền: Vệ tinh — đang tải ảnh (cần Internet)…"));
    EXPECT_EQ(bar(),
              QStringLiteral("NẮN VỊ TRÍ — Bước 1/2: bấm một điểm rõ trên BẢN VẼ (góc nhà, góc thửa, ngã ba đường)"
                             "   ·   Esc: hủy"));
    click(at(X0 + 10, Y0 + 10) + QPoint(2, 2));
    // The offset starts at zero because the pointer has not moved since the first point was
    // placed.
    EXPECT_EQ(bar(), QStringLiteral("NẮN VỊ TRÍ — Bước 2/2: bấm đúng điểm đó trên ẢNH VỆ TINH   ·   lệch 0.00 m   ·   "
                                    "Backspace: chọn lại điểm 1   ·   Esc: hủy"));
    // Step two follows the raw pointer, even over a vertex.
    const QPoint p2 = at(X0 + 30, Y0 + 10) + QPoint(1, 1);
    move(p2);
    EXPECT_EQ(m_view->snap_kind(), std::nullopt);
    const Point raw = m_view->to_world(p2.x(), p2.y());
    // The offset is measured from the snapped corner X0 + 10, Y0 + 10 to the raw pointer, here
    // roughly 20 m, the length of B's side.
    EXPECT_TRUE(
        bar().contains(QStringLiteral("lệch %1 m").arg(std::hypot(raw.x - X0 - 10, raw.y - Y0 - 10), 0, 'f', 2)))
        << bar().toStdString();
    click(p2);
    ASSERT_EQ(m_calibrated.size(), 1u);
    EXPECT_EQ(m_calibrated[0].first, (Point{X0 + 10, Y0 + 10}));
    // Exact equality again, this time showing that the second point was taken unsnapped although
    // it lies a pixel from B's corner.
    EXPECT_EQ(m_calibrated[0].second, raw);
    EXPECT_FALSE(m_view->lbl_measure()->isVisible());
    EXPECT_TRUE(m_view->measure_mode().isEmpty());

    // Finishing in step two ends the picking without calibrating; the bar keeps its step text
    // and clicks identify again until Escape.
    m_view->start_calibrate();
    click(at(X0 + 10, Y0 + 10));
    move(at(X0 + 60, Y0 + 10));
    // Read after the move, because the text contains the offset and changes with the pointer.
    const QString step = bar();
    right_click(at(X0 + 60, Y0 + 10));
    EXPECT_EQ(bar(), step);
    EXPECT_TRUE(m_view->lbl_measure()->isVisible());
    click(at(X0 + 20, Y0 + 20));
    EXPECT_EQ(m_view->selected(), PARCEL_B);
    // Still the one pair from the first round, so finishing by right click handed nothing over.
    EXPECT_EQ(m_calibrated.size(), 1u);
    key(Qt::Key_Escape);
    EXPECT_FALSE(m_view->lbl_measure()->isVisible());
}

// Runs the text search and the area search over the same block. Both visit their first result by
// themselves, so the view, the marker and the selection are checked before any row is clicked.
TEST_F(MapToolsTest, SelectingASearchResultMovesTheViewAndOutlinesTheParcel) {
    load();
    m_view->focus_search();
    QTest::keyClicks(m_view->ent_q(), QStringLiteral("145"));
    QTest::keyClick(m_view->ent_q(), Qt::Key_Return);
    // A whole-token match: 1450 is not listed.
    EXPECT_EQ(m_view->lbl_count()->text(), QStringLiteral("“145”: 1 kết quả"));
    ASSERT_EQ(m_view->results_tree()->topLevelItemCount(), 1);
    const QTreeWidgetItem* row = m_view->results_tree()->topLevelItem(0);
    EXPECT_EQ(row->text(0), QStringLiteral("LUK 145/499"));
    // The area column comes from the label, the number after the slash, and not from the parcel's
    // shape, which measures 400 m².
    EXPECT_EQ(row->text(1), QStringLiteral("499.0"));
    EXPECT_EQ(row->text(2), QStringLiteral("CHU"));
    // Visited at once: centred on the label, ringed, its parcel outlined; still on the search tab.
    EXPECT_DOUBLE_EQ(m_view->cx(), X0 + 15);
    EXPECT_DOUBLE_EQ(m_view->cy(), Y0 + 20);
    EXPECT_EQ(m_view->marker(), (Point{X0 + 15, Y0 + 20}));
    EXPECT_EQ(m_view->selected(), PARCEL_B);
    EXPECT_EQ(m_view->tabs()->currentIndex(), 1);
    EXPECT_TRUE(m_view->info()->toPlainText().startsWith(QStringLiteral("KẾT QUẢ TÌM\nLUK 145/499\n\nLỚP\nRANH")));
    const QImage frame = next_frame();
    // The middle of B's left side, from Y0 + 10 to Y0 + 30.
    const QPoint edge = at(X0 + 10, Y0 + 20);
    EXPECT_GT(count_near(frame.copy(edge.x() - 4, edge.y() - 4, 9, 9), HIGHLIGHT, 30), 5);

    // Area search over labels and polygons, smallest first; picking a row goes there.
    m_view->findChild<QLineEdit*>(QStringLiteral("var_amin"))->setText(QStringLiteral("400"));
    // A blank between thousands is accepted, whereas the comma in 1,500.5 further down is refused.
    m_view->findChild<QLineEdit*>(QStringLiteral("var_amax"))->setText(QStringLiteral("5 000"));
    QTest::keyClick(m_view->findChild<QLineEdit*>(QStringLiteral("var_amax")), Qt::Key_Return);
    // Both bounds are inclusive: the shapes of exactly 400 and 5,000 m² are listed along with the
    // label of 499. The label with 5000,5 is not.
    EXPECT_EQ(m_view->lbl_count()->text(), QStringLiteral("400 – 5,000 m²: 3 kết quả"));
    QStringList texts;
    for (int i = 0; i < m_view->results_tree()->topLevelItemCount(); ++i)
        texts << m_view->results_tree()->topLevelItem(i)->text(0) + " | " +
                     m_view->results_tree()->topLevelItem(i)->text(1);
    EXPECT_EQ(texts,
              (QStringList{QStringLiteral("Vùng · RANH | 400.0"), QStringLiteral("Thửa 145 · LUK 145/499 | 499.0"),
                           QStringLiteral("Vùng · RANH | 5,000.0")}));
    EXPECT_EQ(m_view->selected(), PARCEL_B);
    // The first row is a polygon, so the marker left by the text search is gone; the outline alone
    // shows the place.
    EXPECT_EQ(m_view->marker(), std::nullopt);
    const auto [w, h] = m_view->_wh();
    // B is 20 m wide and padded by 22 m on both sides, so 64 m have to fit the shorter side of the
    // canvas.
    EXPECT_DOUBLE_EQ(m_view->scale(), std::min(w, h) / (20 + 2 * 22.0));  // padded by 20 × 0.6 + 10

    QTreeWidget* tree = m_view->results_tree();
    // Item views take their mouse events on the viewport, and visualItemRect() is in viewport
    // coordinates, so the two fit together. Row 2 is the largest shape, parcel A.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(tree->topLevelItem(2)).center());
    EXPECT_EQ(m_view->selected(), PARCEL_A);
    EXPECT_DOUBLE_EQ(m_view->cx(), X0 + 50);
    EXPECT_DOUBLE_EQ(m_view->cy(), Y0 + 25);
    EXPECT_TRUE(
        m_view->info()->toPlainText().startsWith(QStringLiteral("LỚP\nRANH\n\nDIỆN TÍCH (THEO HÌNH)\n5,000.0")));

    // Bounds that cannot be used leave a hint and the list as it was.
    const struct {
        const char* amin;
        const char* amax;
        const char* hint;
    } bad[] = {
        {"abc", "", "Diện tích phải là số, ví dụ 200 hoặc 1500.5"},
        {"1,500.5", "", "Diện tích phải là số, ví dụ 200 hoặc 1500.5"},
        {"", " ", "Nhập diện tích từ – đến (m²)."},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.amin);
        m_view->findChild<QLineEdit*>(QStringLiteral("var_amin"))->setText(QString::fromUtf8(b.amin));
        m_view->findChild<QLineEdit*>(QStringLiteral("var_amax"))->setText(QString::fromUtf8(b.amax));
        m_view->search_area();
        EXPECT_EQ(m_view->lbl_count()->text(), QString::fromUtf8(b.hint));
        // The three rows of the last valid search are still there; a refused input must not empty
        // the list.
        EXPECT_EQ(tree->topLevelItemCount(), 3);
    }
}

// Throws text at the search that has no ordinary letters to match: characters outside the basic
// plane, stacked combining marks, very long runs, bare punctuation and zero-width characters. Each
// is tried both as whole tokens and as contained text.
TEST_F(MapToolsTest, AnyTextSearchGivesResultsOrNothingFoundWithoutWideningThePanel) {
    load();
    m_view->focus_search();
    // Taken before the searches, because the label repeats the query and 10,000 digits could push
    // the panel wider.
    const int panel = m_view->tabs()->parentWidget()->width();
    const QString queries[] = {
        QStringLiteral("😀🏠"),
        QStringLiteral("a\u0301\u0300\u0323\u0309"),
        QString(10000, QLatin1Char('7')),
        QStringLiteral("!!!...,,,;;;///"),
        QStringLiteral("\u200b\ufeff"),
        QString(5000, QChar(0x0301)),
    };
    for (const QString& q : queries) {
        SCOPED_TRACE(q.left(20).toStdString());
        m_view->ent_q()->setText(q);
        for (const bool contains : {false, true}) {
            m_view->findChild<QCheckBox*>(QStringLiteral("var_contains"))->setChecked(contains);
            m_view->search_text();
            // Just the ending is compared, since the query stands in front of it. On failure the
            // last 40 characters are printed instead of thousands.
            EXPECT_TRUE(m_view->lbl_count()->text().endsWith(QStringLiteral(": 0 kết quả")))
                << m_view->lbl_count()->text().right(40).toStdString();
            EXPECT_EQ(m_view->results_tree()->topLevelItemCount(), 0);
        }
    }
    EXPECT_EQ(m_view->tabs()->parentWidget()->width(), panel);

    // A query of blanks does nothing at all.
    m_view->ent_q()->setText(QStringLiteral("   "));
    m_view->search_text();
    // The count is still that of the previous query, which shows that blanks did not start a new
    // search.
    EXPECT_TRUE(m_view->lbl_count()->text().endsWith(QStringLiteral(": 0 kết quả")));
}

// Goes through the outcomes of a position search: no drawing loaded, input refused, a hit inside a
// parcel, and a valid position far from the drawing. Each has its own message and colour.
TEST_F(MapToolsTest, ThePositionSearchRefusesWhatIsNotAPositionAndLocatesWhatIs) {
    m_view->search_coordinate();
    EXPECT_EQ(msg(), QStringLiteral("Hãy mở bản vẽ trước khi định vị tọa độ."));
    EXPECT_EQ(msg_colour(), QColor(ui::C.warn));

    load();
    const QString order = QStringLiteral("Nhập theo thứ tự vĩ độ, kinh độ, ví dụ 10.7626, 106.6602.");
    const QString range = QStringLiteral("Vĩ độ phải từ -90 đến 90, kinh độ từ -180 đến 180.");
    // The message separates two kinds of refusal: input that is not exactly two decimal numbers,
    // and two numbers beyond the limits, such as latitude 95 or longitude 181.
    const struct {
        QString input;
        QString message;
    } refused[] = {
        {QStringLiteral("Chợ Bến Thành"), order},
        {QStringLiteral("10.7626, 106.6602, 5"), order},
        {QStringLiteral("10°45'45\"N 106°39'37\"E"), order},
        {QStringLiteral("587400 2342600 0"), order},
        {QStringLiteral("😀, 🏠"), order},
        {QString(10000, QLatin1Char('1')), order},
        {QString(), order},
        {QStringLiteral("95, 106"), range},
        {QStringLiteral("21, 181"), range},
    };
    const double cx = m_view->cx();
    for (const auto& r : refused) {
        SCOPED_TRACE(r.input.left(30).toStdString());
        m_view->ent_coord()->setText(r.input);
        // Another tab and another focus are chosen on purpose, so the focus check below proves
        // that the refusal itself brings the user back to the field.
        m_view->tabs()->setCurrentIndex(0);
        m_view->canvas()->setFocus();
        QTest::keyClick(m_view->ent_coord(), Qt::Key_Return);
        EXPECT_EQ(msg(), r.message);
        EXPECT_EQ(msg_colour(), QColor(ui::C.err));
        EXPECT_EQ(m_root->focusWidget(), m_view->ent_coord());
        // Plain equality, not a tolerance: a refused input must leave the view exactly where it
        // was.
        EXPECT_EQ(m_view->cx(), cx);
    }

    // Inside parcel B: found, outlined, the view on it, the finding in the info tab.
    const Point in_b = hanoi()(X0 + 22, Y0 + 18);
    // Parentheses and degree signs around the numbers are accepted. Eight decimals keep the
    // position within about a millimetre, far inside the parcel.
    m_view->ent_coord()->setText(QString::asprintf("(%.8f°, %.8f°)", in_b.y, in_b.x));
    m_view->search_coordinate();
    EXPECT_EQ(msg(), QStringLiteral("Đã tìm thấy vùng khép kín tại tọa độ."));
    EXPECT_EQ(msg_colour(), QColor(ui::C.ok));
    EXPECT_EQ(m_view->selected(), PARCEL_B);
    EXPECT_EQ(m_view->tabs()->currentIndex(), 2);
    // The view centres on the parcel, (10 + 30) / 2 = 20, and not on the typed position at X0 +
    // 22.
    EXPECT_DOUBLE_EQ(m_view->cx(), X0 + 20);
    EXPECT_TRUE(m_view->info()->toPlainText().startsWith(
        QStringLiteral("KẾT QUẢ TÌM\nTọa độ Google Maps · %1, %2\n").arg(in_b.y, 0, 'f', 6).arg(in_b.x, 0, 'f', 6)));

    // Far outside the drawing: the view still goes there and rings it, with a warning.
    m_view->ent_coord()->setText(QStringLiteral("10.7626, 106.6602"));
    m_view->search_coordinate();
    EXPECT_EQ(msg(), QStringLiteral("Tọa độ nằm ngoài phạm vi bản vẽ — kiểm tra lại tỉnh / Đảo X/Y ở thẻ Xuất KMZ."));
    EXPECT_EQ(msg_colour(), QColor(ui::C.warn));
    ASSERT_TRUE(m_view->marker().has_value());
    // The parcel found before must be deselected, or its facts would seem to belong to the new
    // position.
    EXPECT_EQ(m_view->selected(), std::nullopt);
    EXPECT_DOUBLE_EQ(m_view->cx(), m_view->marker()->x);
    EXPECT_TRUE(m_view->info()->toPlainText().contains(QStringLiteral("(ngoài phạm vi bản vẽ)")));
}

// For a look, not run by default: on a real X server the tools in their states, one PNG each
// in DOVIVI_SHOT_DIR, on the sample drawing or DOVIVI_SHOT_FILE (meridian DOVIVI_SHOT_MERIDIAN),
// over loopback imagery:
//   DISPLAY=:96 QT_QPA_PLATFORM=xcb DOVIVI_SHOT_DIR=shots maptools_test
//   --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_Shoot'
TEST(MapToolsScreenshot, DISABLED_Shoot) {
    // An empty variable counts as unset and gives the fallback.
    auto env = [](const char* name, const char* fallback) {
        const QByteArray v = qgetenv(name);
        return v.isEmpty() ? QString::fromUtf8(fallback) : QString::fromUtf8(v);
    };
    const QString dir = env("DOVIVI_SHOT_DIR", "");
    ASSERT_FALSE(dir.isEmpty());
    const double meridian = env("DOVIVI_SHOT_MERIDIAN", "105").toDouble();
    const fs::path file = env("DOVIVI_SHOT_FILE", DOVIVI_SOURCE_DIR "/assets/sample.dxf").toStdString();

    // Outliers go first and duplicates second, each step passing on what it kept. A stray far
    // point would otherwise stretch the extent that the rest of this run is centred on.
    std::vector<Feature> features = drop_duplicates(drop_outliers(read_dxf(file)).kept).kept;
    std::set<std::string> names;
    for (const Feature& f : features) names.insert(f.layer);
    const auto scene = MapView::prepare(std::make_shared<const std::vector<Feature>>(std::move(features)),
                                        {names.begin(), names.end()});
    // Dereferenced directly, so the drawing must have an extent, which means at least one feature
    // left after the cleaning.
    const Box e = *scene->extent();
    const Converter conv("vn2000_3", meridian);
    // The synthetic imagery is centred on the drawing's extent and uses the same converter as the
    // view, so pictures and shapes agree.
    const test::SyntheticWorld world(conv, {(e.xmin + e.xmax) / 2, (e.ymin + e.ymax) / 2});
    // The handler refers to world, which is declared earlier and therefore outlives the server.
    // The root widget below is declared later, so the view is gone before the server stops.
    test::TileServer server([&](const test::TileRequest& t, httplib::Response& res) {
        res.set_content(encode_jpeg(world.tile(t.z, t.x, t.y)), "image/jpeg");
    });
    dovivi::testing::set_env("DOVIVI_TILE_SERVER", server.url().c_str());

    QWidget root;
    ui::apply_theme(&root);
    auto* layout = new QVBoxLayout(&root);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new MapView(&root, [conv] { return conv; });
    layout->addWidget(view);
    root.resize(1400, 860);
    // The root must sit at the screen's origin, because the screenshots are cut from the screen at
    // 0, 0 and not from the widget.
    root.move(0, 0);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    view->load(scene);

    // The parcel to work on: a labelled polygon near the middle of the drawing.
    const SceneShapes& sh = scene->shapes();
    std::optional<std::size_t> pick;
    double best = 1e300;
    for (std::size_t i = 0; i < sh.count(); ++i) {
        // Wanted is a parcel of handy size. Five ring points are at least a quadrilateral, since
        // the closing point repeats the first.
        if (!sh.is_poly[i] || sh.big[i] || sh.area[i] < 100 || sh.area[i] > 3000 || sh.arrays(i).size() < 5) continue;
        // A label is required because the text search further down takes its query from the first
        // one.
        if (viewer::polygon_labels(*scene, i).empty()) continue;
        const Box& b = sh.bb[i];
        // The distance between the centre of this shape's box and the centre of the extent. The
        // comparison below is strict, so among equals the first shape stays.
        const double d = std::hypot((b.xmin + b.xmax - e.xmin - e.xmax) / 2, (b.ymin + b.ymax - e.ymin - e.ymax) / 2);
        if (d < best) best = d, pick = i;
    }
    ASSERT_TRUE(pick.has_value());
    const Box b = sh.bb[*pick];
    const auto ring = sh.arrays(*pick);
    // The margin is 1.2 times the longer side, added on all four sides: a parcel of 20 × 10 m gets
    // 24 m each way and is shown in a box of 68 × 58 m.
    const double pad = std::max(b.xmax - b.xmin, b.ymax - b.ymin) * 1.2;
    view->zoom_to({b.xmin - pad, b.ymin - pad, b.xmax + pad, b.ymax + pad}, 1.0);

    QWidget* canvas = view->canvas();
    // The conversion runs at each call, so the same drawing point gives the right pixel after the
    // view has moved.
    auto px_of = [&](Point p, QPoint off = {}) {
        const Point s = view->to_screen(p.x, p.y);
        return QPoint(int(std::lround(s.x)), int(std::lround(s.y))) + off;
    };
    auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent ev(type, QPointF(p), QPointF(canvas->mapToGlobal(p)), button, held, Qt::NoModifier);
        QApplication::sendEvent(canvas, &ev);
    };
    auto click = [&](QPoint p) {
        send(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    };
    auto move = [&](QPoint p) { send(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton); };
    auto shoot = [&](const char* name) {
        QTest::qWait(400);  // the debounced frame and its repaint
        // The screen is grabbed, not the widget, because the context menu is a window of its own
        // and would be absent from a picture of root.
        const QPixmap shot = root.screen()->grabWindow(0, 0, 0, root.width(), root.height());
        ASSERT_TRUE(shot.save(dir + QStringLiteral("/%1.png").arg(QLatin1String(name))));
    };

    view->start_measure(QStringLiteral("dist"));
    click(px_of(ring[0], {3, -2}));
    click(px_of(ring[1], {-2, 3}));
    move(px_of(ring[2], {3, 3}));
    shoot("measure_dist");

    view->start_measure(QStringLiteral("area"));
    // At most six corners, and never the last ring point, which only repeats the first. The right
    // click that follows finishes the measure.
    for (std::size_t k = 0; k + 1 < ring.size() && k < 6; ++k) click(px_of(ring[k], {2, 2}));
    send(QEvent::MouseButtonPress, px_of(ring[0]), Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseButtonRelease, px_of(ring[0]), Qt::RightButton, Qt::NoButton);
    shoot("measure_area");
    QTest::keyClick(canvas, Qt::Key_Escape);

    const QPoint centre = px_of({(b.xmin + b.xmax) / 2, (b.ymin + b.ymax) / 2});
    // popup() returns at once, so the run can go on to take the picture; a blocking exec() would
    // wait for a choice.
    view->ctx_menu()->popup(canvas->mapToGlobal(centre));
    QTest::qWait(500);
    shoot("context_menu");
    view->ctx_menu()->close();

    click(centre);
    shoot("identify");

    const QString query = env("DOVIVI_SHOT_QUERY", "");
    const std::vector<std::string> labels = viewer::polygon_labels(*scene, *pick);
    view->focus_search();
    // Without a given query the first word of the parcel's first label is searched for; a label
    // such as LUK 145/499 would give LUK.
    view->ent_q()->setText(query.isEmpty() ? QString::fromStdString(labels.front()).section(QLatin1Char(' '), 0, 0)
                                           : query);
    view->search_text();
    shoot("search_text");

    view->findChild<QLineEdit*>(QStringLiteral("var_amin"))->setText(env("DOVIVI_SHOT_AMIN", "300"));
    view->findChild<QLineEdit*>(QStringLiteral("var_amax"))->setText(env("DOVIVI_SHOT_AMAX", "800"));
    view->search_area();
    shoot("search_area");

    // Degrees, minutes and seconds are not an accepted form, so this picture shows the refusal.
    view->ent_coord()->setText(QStringLiteral("10°45'45\"N 106°39'37\"E"));
    QTest::keyClick(view->ent_coord(), Qt::Key_Return);
    shoot("position_refused");

    // The searches have moved the view, so the parcel is framed again before its corner is
    // clicked.
    view->zoom_to({b.xmin - pad, b.ymin - pad, b.xmax + pad, b.ymax + pad}, 1.0);
    view->start_calibrate();
    // Waits, with events running, until the background exists and has no work left, for up to 20
    // seconds. A timeout is reported but the remaining pictures are still taken.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->basemap() && !view->basemap()->busy(); }, 20000));
    QTest::qWait(600);
    click(px_of(ring[0], {2, 2}));
    move(px_of(ring[0], {60, -35}));
    shoot("calibrate");
    QTest::keyClick(canvas, Qt::Key_Escape);
    // The background is turned off while the loopback server is still up, before the locals are
    // destroyed.
    view->set_basemap(QStringLiteral("Không nền"));
    dovivi::testing::unset_env("DOVIVI_TILE_SERVER");
}

}  // namespace
}  // namespace dovivi::desktop
