/*
 * Drives a MapView in a shown window with synthetic Qt events and checks its widgets, its view
 * state and the pixels of its frames. Scale, centre and layer choice change at once, but the frame
 * that shows them arrives later through the event loop. A test that waits for a frame therefore
 * reads frames_rendered() first, acts, and then waits for the count to rise. BackgroundTest adds
 * imagery: the tile server's address goes into the environment before a background is chosen.
 * FrameBands stands apart and compares two cairo surfaces without a widget.
 */
#include "desktop/viewer/viewer.hpp"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QWheelEvent>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/imagery/image_codec.hpp"
#include "core/imagery/synthetic_world.hpp"
#include "core/imagery/tile_server.hpp"
#include "core/readers/dxf_rivovu.hpp"
#include "desktop/ui/ui_theme.hpp"
#include "support/scoped_env.hpp"

namespace dovivi::desktop {
namespace {

using test::TempDir;
using test::TileRequest;
using test::TileServer;

// Where the test drawings lie: the sample sheet's block in the Hanoi zone, so that the
// background imagery has real tiles to ask for.
constexpr double X0 = 587400, Y0 = 2342600;

// The ring runs from the lower left corner counter-clockwise, with y pointing up, and repeats its
// first point to close. rect(0, 0, 2, 1) gives (0,0) (2,0) (2,1) (0,1) (0,0).
Ring rect(double x, double y, double w, double h) {
    return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}};
}

// Keeps the event loop running while it polls pred, so timers, paints and finished frames are
// delivered meanwhile; a plain sleep would hold them back. Returns false when ms pass first, hence
// the ASSERT_TRUE around the calls.
bool wait_for(const std::function<bool()>& pred, int ms = 5000) {
    return QTest::qWaitFor(pred, ms);
}

// Reads bytes unchanged, so UTF-8 text can be searched for as it is. A file that can't be opened
// gives an empty string, in which a search for any of the messages fails.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Pixels of img for which pred holds.
int count(const QImage& img, const std::function<bool(QColor)>& pred) {
    // Works on the image's own pixels, which are device pixels. A null image has height 0 and so
    // counts 0.
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += pred(img.pixelColor(x, y)) ? 1 : 0;
    return n;
}

// The bounds leave room for smoothed edges: the parcel's pure red (255, 0, 0) fits, and so does
// red blended with black down to 151. The road's green and white texts fail on the green channel.
bool reddish(QColor c) {
    return c.red() > 150 && c.green() < 60 && c.blue() < 60;
}

// Gives each test a fresh window and view. The window is really shown because isVisible() is false
// for a child of a hidden window, and several tests check it.
class MapViewTest : public ::testing::Test {
  protected:
    // The theme goes on the root before the view is built under it. If the window isn't exposed in
    // time, the fatal failure here makes gtest skip the test body.
    void SetUp() override {
        m_root = std::make_unique<QWidget>();
        ui::apply_theme(m_root.get());
        // The first callback hands out the converter for the 105° meridian, the zone in which X0
        // and Y0 are given; the second counts requests to open a file.
        m_view = new MapView(
            m_root.get(), [] { return Converter("vn2000_3", 105.0); }, [this] { ++m_opens; });
        m_root->resize(1100, 700);
        // No layout manages the view, so it is sized by hand to fill the root.
        m_view->resize(1100, 700);
        m_root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_root.get()));
    }

    // A red solid hatch on RANH and a green line on DUONG, 200 × 100 drawing units.
    static FeatureList two_layers() {
        // The parcel covers the left half and the road is the diagonal of the whole 200 × 100
        // area, so the road alone sets the extent's right edge.
        auto f = std::make_shared<std::vector<Feature>>();
        Feature parcel(Kind::polygon, "RANH", rect(X0, Y0, 100, 100));
        parcel.color = Rgb{255, 0, 0};
        // An empty list of hatch lines stands for the solid fill, which doesn't depend on the
        // toolbar's fill choice, off at the start.
        parcel.hatch = std::vector<HatchLine>{};
        f->push_back(parcel);
        Feature road(Kind::line, "DUONG", Ring{{X0, Y0}, {X0 + 200, Y0 + 100}});
        road.color = Rgb{0, 255, 0};
        f->push_back(road);
        return f;
    }

    // Loads and waits for the first frame.
    void load_and_draw(FeatureList f, std::vector<std::string> layers,
                       std::optional<std::set<std::string>> visible = std::nullopt) {
        // Read before load(): a count taken afterwards could already include the awaited frame,
        // and the wait would then run out. Leaving `visible` out shows the listed layers, as the
        // hiding test confirms.
        const std::size_t before = m_view->frames_rendered();
        m_view->load(std::move(f), std::move(layers), std::move(visible));
        ASSERT_TRUE(wait_for([&] { return m_view->frames_rendered() > before; }));
    }

    // Redraws and waits until the frame of the current state is in.
    void draw_now() {
        // Both conditions are needed. The count alone could rise through a frame begun for an
        // earlier state, and settled() alone doesn't show that a new frame came.
        const std::size_t before = m_view->frames_rendered();
        m_view->redraw();
        ASSERT_TRUE(wait_for([&] { return m_view->settled() && m_view->frames_rendered() > before; }));
    }

    // A delta of 120 is one notch of an ordinary wheel. sendEvent() delivers directly, so the new
    // scale can be read as soon as this returns, while the frame still has to be waited for.
    void wheel(QPoint at, int delta) {
        QWheelEvent e(QPointF(at), QPointF(m_view->canvas()->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_view->canvas(), &e);
    }

    // Sends one raw event, so a test can leave out the press or stop in the middle of a drag.
    // `button` is the one that changed, NoButton for a move; `held` is the state after the event,
    // so a release of the left button passes NoButton there.
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), QPointF(m_view->canvas()->mapToGlobal(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(m_view->canvas(), &e);
    }

    // Compares the name kept under UserRole, since the visible text also carries spaces and a
    // check mark. Returns nullptr when the name has no row, for example because the filter leaves
    // it out.
    QTreeWidgetItem* layer_row(const QString& name) const {
        for (int i = 0; i < m_view->ltree()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = m_view->ltree()->topLevelItem(i);
            if (item->data(0, Qt::UserRole).toString() == name) return item;
        }
        return nullptr;
    }

    // Takes the height from the row and the horizontal span from the header's section, then clicks
    // the middle of that cell. The click goes to the viewport, which is the widget that receives
    // an item view's mouse events.
    void click_row(QTreeWidgetItem* item, int column) {
        QRect r = m_view->ltree()->visualItemRect(item);
        r.setLeft(m_view->ltree()->header()->sectionPosition(column));
        r.setWidth(m_view->ltree()->header()->sectionSize(column));
        QTest::mouseClick(m_view->ltree()->viewport(), Qt::LeftButton, {}, r.center());
    }

    // Owns m_view as its Qt child, so the plain pointer below is not deleted separately and is
    // valid as long as the root lives.
    std::unique_ptr<QWidget> m_root;
    MapView* m_view = nullptr;
    // How often the view has called its open callback.
    int m_opens = 0;
};

// The order matters beyond looks: focus_search() is checked by tab index 1.
TEST_F(MapViewTest, SidePanelHasItsThreeTabsInOrder) {
    ASSERT_EQ(m_view->tabs()->count(), 3);
    EXPECT_EQ(m_view->tabs()->tabText(0), QStringLiteral("Lớp"));
    EXPECT_EQ(m_view->tabs()->tabText(1), QStringLiteral("Tìm kiếm"));
    EXPECT_EQ(m_view->tabs()->tabText(2), QStringLiteral("Thông tin"));
    // The width belongs to the panel around the tabs and is given in scaled units, so ui::px() is
    // applied here too.
    EXPECT_EQ(m_view->tabs()->parentWidget()->width(), ui::px(350));
}

// A button's look is read from its `variant` property: ToolOn for a choice that is on, Tool for
// one that is off. The snap button follows the main snapping switch, not the single modes.
TEST_F(MapViewTest, ToolbarStartsWithItsDocumentedChoices) {
    EXPECT_TRUE(m_view->var_snap());
    EXPECT_EQ(m_view->snap_modes(), (std::map<std::string, bool>{
                                        {"end", true}, {"mid", true}, {"int", true}, {"perp", true}, {"near", false}}));
    EXPECT_TRUE(m_view->var_text());
    EXPECT_FALSE(m_view->var_fill());
    EXPECT_EQ(m_view->var_base(), QStringLiteral("Không nền"));
    EXPECT_EQ(m_view->btn_text()->property("variant").toString(), QStringLiteral("ToolOn"));
    EXPECT_EQ(m_view->btn_fill()->property("variant").toString(), QStringLiteral("Tool"));
    EXPECT_EQ(m_view->btn_snap()->property("variant").toString(), QStringLiteral("ToolOn"));
    EXPECT_FALSE(m_view->lbl_measure()->isVisible());
    // No drawing is loaded yet.
    EXPECT_FALSE(m_view->btn_gmaps()->isEnabled());

    // A toggle flips its choice and its look; switching snapping off restyles the menu button.
    QTest::mouseClick(m_view->btn_fill(), Qt::LeftButton);
    EXPECT_TRUE(m_view->var_fill());
    EXPECT_EQ(m_view->btn_fill()->property("variant").toString(), QStringLiteral("ToolOn"));
    // The first menu entry is the main switch and the last is the "near" mode. They are triggered
    // directly, so the menu doesn't have to be open.
    QAction* snap_on = m_view->snap_menu()->actions().at(0);
    ASSERT_EQ(snap_on->text(), QStringLiteral("Bật bắt điểm"));
    snap_on->trigger();
    EXPECT_FALSE(m_view->var_snap());
    EXPECT_EQ(m_view->btn_snap()->property("variant").toString(), QStringLiteral("Tool"));
    // Snapping is off by now, yet the mode still flips: the modes are kept apart from the main
    // switch and survive it.
    m_view->snap_menu()->actions().back()->trigger();
    EXPECT_TRUE(m_view->snap_modes().at("near"));
}

// The sign buttons show a figure as large as a capital letter whichever face the system has for
// the sign: a full-width plus or minus from a face made for running text, or a half-filled
// circle with a hairline rim, looks like a speck on a toolbar.
TEST_F(MapViewTest, TheSignButtonsShowTheirSignsAtTheSizeOfACapital) {
    // One box per sign, kept beyond the loop because the plus and the minus are compared with each
    // other afterwards.
    QRect ink_of[3];
    const QString signs[] = {QStringLiteral("＋"), QStringLiteral("－"), QStringLiteral("◐")};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(signs[i].toStdString());
        QPushButton* button = nullptr;
        // The buttons are found by their text, which has to be the same full-width character as in
        // `signs`.
        for (auto* b : m_view->findChildren<QPushButton*>())
            if (b->text() == signs[i]) button = b;
        ASSERT_NE(button, nullptr);
        const QImage img = button->grab().toImage();
        QRect& ink = ink_of[i];
        // Unites the bright pixels into one box. The dark theme draws a light sign on a dark
        // button, so a lightness above 128 picks out the sign.
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y).lightness() > 128) ink |= QRect(x, y, 1, 1);
        // The grabbed image is in device pixels and the font metrics are not, so the cap height is
        // multiplied by the pixel ratio: 9 becomes 13.5 at a ratio of 1.5.
        const double cap = QFontMetricsF(button->font()).capHeight() * button->devicePixelRatioF();
        // The larger side is measured because a minus is flat by nature and could not reach a
        // capital's height.
        EXPECT_GE(std::max(ink.width(), ink.height()), cap);
        EXPECT_TRUE(img.rect().contains(ink));
    }
    EXPECT_EQ(ink_of[0].width(), ink_of[1].width());            // minus as wide as plus
    // A circle 20 pixels high has to be at least 18 wide; half of it would be about 10.
    EXPECT_GE(ink_of[2].width(), ink_of[2].height() * 9 / 10);  // the whole circle, not half of it
}

// set_loading() with a text starts the loading state and with nullopt ends it. The cancel button
// depends on on_cancel as well: the same call shows it only once a handler is set.
TEST_F(MapViewTest, LoadingShowsTheRunningProgressBarTheLoadingScreenAndTheCancelButtonWhenCancellable) {
    m_view->load(two_layers(), {"DUONG", "RANH"});
    EXPECT_FALSE(m_view->progress()->isVisible());
    m_view->set_loading(QStringLiteral("Đang đọc a.dxf…"));
    // At once, with a drawing loaded: the loading screen, no statistics.
    EXPECT_EQ(m_view->screen(), MapView::Screen::loading);
    EXPECT_TRUE(m_view->lbl_stats()->text().isEmpty());
    EXPECT_TRUE(m_view->progress()->isVisible());
    EXPECT_EQ(m_view->progress()->maximum(), 0);  // running, no fraction yet
    EXPECT_FALSE(m_view->btn_cancel()->isVisible());
    // Back to the map and not to the empty screen, because the drawing loaded before is still
    // there.
    m_view->set_loading(std::nullopt);
    EXPECT_EQ(m_view->screen(), MapView::Screen::map);
    EXPECT_FALSE(m_view->progress()->isVisible());

    int cancels = 0;
    // Set before the next set_loading(), so that the button is there when the loading state
    // begins.
    m_view->on_cancel = [&] { ++cancels; };
    m_view->set_loading(QStringLiteral("Đang đọc a.dxf…"));
    ASSERT_TRUE(m_view->btn_cancel()->isVisible());
    QTest::mouseClick(m_view->btn_cancel(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    // An empty text in place of nullopt has to take the cancel button away too.
    m_view->set_loading(QString());
    EXPECT_FALSE(m_view->btn_cancel()->isVisible());
}

// The counter stays at 1 through the later clicks: the same click opens the chooser on the empty
// screen but not during loading and not over a drawing.
TEST_F(MapViewTest, ClickOnTheEmptyMapOpensTheChooserExceptWhileLoading) {
    QTest::mouseClick(m_view->canvas(), Qt::LeftButton);
    EXPECT_EQ(m_opens, 1);
    m_view->set_loading(QStringLiteral("Đang đọc…"));
    QTest::mouseClick(m_view->canvas(), Qt::LeftButton);
    EXPECT_EQ(m_opens, 1);
    m_view->set_loading(std::nullopt);
    // No frame is awaited before the click; a loaded drawing counts from the moment load()
    // returns.
    m_view->load(two_layers(), {"DUONG", "RANH"});
    QTest::mouseClick(m_view->canvas(), Qt::LeftButton);
    EXPECT_EQ(m_opens, 1);
}

// The event loop doesn't run between load() and the checks, so no frame can slip in and the state
// before the first one is what is seen.
TEST_F(MapViewTest, ALoadedDrawingReplacesTheEmptyScreenBeforeItsFirstFrame) {
    EXPECT_EQ(m_view->screen(), MapView::Screen::empty);
    m_view->load(two_layers(), {"DUONG", "RANH"});
    // The redraw waits for its debounce and the frame for the worker; meanwhile the canvas is
    // the map's background, not the invitation to open a file.
    EXPECT_TRUE(m_view->frame().isNull());
    EXPECT_EQ(m_view->screen(), MapView::Screen::map);
}

TEST_F(MapViewTest, LoadFitsTheDrawingAndListsItsLayersWithMarksAndCounts) {
    // Copies the features, since the shared list is read-only and more are added here.
    auto f = std::make_shared<std::vector<Feature>>(*two_layers());
    // With the parcel, these 1233 texts make 1234 features on RANH, enough to show the thousands
    // separator in "1,234". They lie inside the parcel and leave the extent as it was.
    for (int i = 0; i < 1233; ++i) f->emplace_back(Kind::text, "RANH", Ring{{X0 + 5, Y0 + 5}});
    f->emplace_back(Kind::line, "LẠ", Ring{{X0, Y0}, {X0 + 1, Y0 + 1}});  // not among the layers
    load_and_draw(f, {"DUONG", "RANH"}, std::set<std::string>{"RANH"});
    EXPECT_EQ(m_view->get_visible(), (std::set<std::string>{"RANH"}));

    // Two rows, not three: the rows come from the given layer list, not from the names found in
    // the features.
    ASSERT_EQ(m_view->ltree()->topLevelItemCount(), 2);
    const QTreeWidgetItem* duong = layer_row(QStringLiteral("DUONG"));
    const QTreeWidgetItem* ranh = layer_row(QStringLiteral("RANH"));
    EXPECT_EQ(duong->text(0), QStringLiteral("  ☐   DUONG"));
    EXPECT_EQ(duong->text(1), QStringLiteral("1"));
    EXPECT_EQ(duong->foreground(0).color(), QColor(ui::C.muted));
    EXPECT_EQ(ranh->text(0), QStringLiteral("  ☑   RANH"));
    EXPECT_EQ(ranh->text(1), QStringLiteral("1,234"));
    EXPECT_EQ(ranh->foreground(0).color(), QColor(ui::C.fg));

    // Fitted with the 0.92 margin: the 200 × 100 extent's centre in the middle.
    const auto [w, h] = m_view->_wh();
    // DUONG is hidden here, yet the fit still covers its line, so the extent includes hidden
    // layers. On a canvas of 750 × 600 the ratios are 3.75 and 6, the smaller one wins and the
    // scale is 0.92 × 3.75 = 3.45 pixels per unit.
    EXPECT_DOUBLE_EQ(m_view->scale(), 0.92 * std::min(w / 200.0, h / 100.0));
    EXPECT_DOUBLE_EQ(m_view->cx(), X0 + 100);
    EXPECT_DOUBLE_EQ(m_view->cy(), Y0 + 50);
    const Box b = m_view->view_box();
    // Subtracting coordinates in the millions loses the last digits, hence a tolerance instead of
    // exact equality.
    EXPECT_NEAR((b.xmax - b.xmin) * m_view->scale(), w, 1e-6);
    EXPECT_NEAR((b.ymax - b.ymin) * m_view->scale(), h, 1e-6);
}

// The direction of the wheel sets the factor, not the size of the delta: 240 zooms by 1.25 just as
// 120 does. 0.8 is 1 / 1.25, so a step out undoes a step in.
TEST_F(MapViewTest, AWheelStepKeepsTheDrawingPointUnderThePointer) {
    load_and_draw(two_layers(), {"DUONG", "RANH"});
    const struct {
        QPoint at;
        int delta;
        double factor;
    } rows[] = {{{40, 50}, 120, 1.25}, {{300, 200}, -120, 0.8}, {{10, 300}, 240, 1.25}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.delta);
        // Must be read before the wheel event, which changes the mapping between screen and
        // drawing. No frame is awaited, because the mapping changes at once.
        const Point before = m_view->to_world(r.at.x(), r.at.y());
        const double scale = m_view->scale();
        wheel(r.at, r.delta);
        EXPECT_DOUBLE_EQ(m_view->scale(), scale * r.factor);
        const Point after = m_view->to_screen(before.x, before.y);
        EXPECT_NEAR(after.x, r.at.x(), 1e-6);  // pixels
        EXPECT_NEAR(after.y, r.at.y(), 1e-6);
    }
}

// Eight steps in and four out leave a net zoom of 1.25 to the fourth, about 2.44, so the one frame
// that follows shows a changed view.
TEST_F(MapViewTest, ABurstOfWheelEventsRendersOnceAfterTheLast) {
    load_and_draw(two_layers(), {"DUONG", "RANH"});
    const std::size_t frames = m_view->frames_rendered();
    for (int i = 0; i < 12; ++i) wheel({200, 150}, i % 3 == 2 ? -120 : 120);
    // The events were sent directly and the event loop hasn't run since, so the count can't have
    // moved yet.
    EXPECT_EQ(m_view->frames_rendered(), frames);
    ASSERT_TRUE(wait_for([&] { return m_view->frames_rendered() > frames; }));
    // Gives a second frame time to show up; without this pause the next check could pass too
    // early.
    QTest::qWait(100);
    EXPECT_EQ(m_view->frames_rendered(), frames + 1);
}

// During the drag just an offset for the existing picture changes. The centre moves on release,
// and that asks for one new frame.
TEST_F(MapViewTest, ADragMovesThePictureWithoutRenderingAndRendersOnceAfterRelease) {
    load_and_draw(two_layers(), {"DUONG", "RANH"});
    const std::size_t frames = m_view->frames_rendered();
    const double cx = m_view->cx(), cy = m_view->cy(), s = m_view->scale();
    const QPoint start(200, 150);
    mouse(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    QPoint at = start;
    // Forty steps of (3, -1) add up to an offset of (120, -40). The short waits let the event loop
    // run, so a frame asked for by a move would get its chance to appear.
    for (int i = 0; i < 40; ++i) {
        at += QPoint(3, -1);
        mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        QTest::qWait(1);
    }
    EXPECT_EQ(m_view->pan_offset(), at - start);
    EXPECT_EQ(m_view->canvas()->cursor().shape(), Qt::SizeAllCursor);
    // A redraw delayed until the pointer rests would come now, while the button is still held.
    QTest::qWait(80);
    EXPECT_EQ(m_view->frames_rendered(), frames);  // nothing rendered during the drag

    mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(m_view->canvas()->cursor().shape(), Qt::CrossCursor);
    // The centre moves against the picture: 120 pixels to the right put it 120 / s units to the
    // left. Upwards is negative on screen but positive in the drawing, so dragging up by 40 pixels
    // lowers cy by 40 / s.
    EXPECT_DOUBLE_EQ(m_view->cx(), cx - 120 / s);
    EXPECT_DOUBLE_EQ(m_view->cy(), cy - 40 / s);
    ASSERT_TRUE(wait_for([&] { return m_view->frames_rendered() > frames; }));
    QTest::qWait(80);
    EXPECT_EQ(m_view->frames_rendered(), frames + 1);
    // Back at zero once the new frame is in: that frame is already drawn about the new centre, and
    // keeping the offset would shift it twice.
    EXPECT_EQ(m_view->pan_offset(), QPoint());
}

// Counts the paint events a widget gets.
struct PaintCounter : QObject {
    int paints = 0;
    // Adds 1 for a paint event and 0 for others. Returning false passes the event on, so the
    // canvas still paints itself.
    bool eventFilter(QObject*, QEvent* e) override {
        paints += e->type() == QEvent::Paint;
        return false;
    }
};

TEST_F(MapViewTest, ARedrawOfAnUnchangedViewPaintsTheCanvasOnceWhenItsFrameIsIn) {
    // Painting the old frame again while the new one is drawn would only take a core from it.
    load_and_draw(two_layers(), {"DUONG", "RANH"});
    // Lets paints left over from loading finish before the counting starts.
    QTest::qWait(50);
    PaintCounter counter;
    m_view->canvas()->installEventFilter(&counter);
    // Each redraw is awaited before the next; requested together, they could be merged into one
    // frame.
    for (int i = 0; i < 3; ++i) draw_now();
    QTest::qWait(50);
    m_view->canvas()->removeEventFilter(&counter);
    EXPECT_EQ(counter.paints, 3);
}

// In measure mode a click adds a point, which makes it easy to tell from a drag: a drag would move
// cx and add none.
TEST_F(MapViewTest, ASmallMovementIsAClickAndAReleaseWithoutPressDoesNothing) {
    load_and_draw(two_layers(), {"DUONG", "RANH"});
    const double cx = m_view->cx();
    m_view->start_measure(QStringLiteral("dist"));
    EXPECT_TRUE(m_view->lbl_measure()->isVisible());
    EXPECT_EQ(m_view->btn_dist()->property("variant").toString(), QStringLiteral("ToolOn"));
    mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, {102, 101}, Qt::NoButton, Qt::LeftButton);  // |dx| + |dy| = 3
    // The total movement of 3 pixels stays below the drag threshold, so this release counts as a
    // click and the centre keeps its exact value.
    mouse(QEvent::MouseButtonRelease, {102, 101}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(m_view->measure_pts().size(), 1u);
    EXPECT_DOUBLE_EQ(m_view->cx(), cx);

    // The release is far from the last point, so treating it as a click or as the end of a drag
    // would show in the two checks below.
    mouse(QEvent::MouseButtonRelease, {300, 300}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(m_view->measure_pts().size(), 1u);
    EXPECT_DOUBLE_EQ(m_view->cx(), cx);

    // Escape ends measuring: the readout disappears and the button returns to its off look.
    QTest::keyClick(m_view->canvas(), Qt::Key_Escape);
    EXPECT_FALSE(m_view->lbl_measure()->isVisible());
    EXPECT_EQ(m_view->btn_dist()->property("variant").toString(), QStringLiteral("Tool"));
}

// A click on a row changes the layer choice at once; the picture follows with the next frame.
TEST_F(MapViewTest, HidingALayerRemovesItsShapesFromTheNextFrame) {
    load_and_draw(two_layers(), {"DUONG", "RANH"});
    EXPECT_GT(count(m_view->frame(), reddish), 1000);
    // Holding the shared pointer keeps this scene alive after the view has moved on to another
    // one, so it can be examined below.
    const std::shared_ptr<const Scene> before = m_view->scene();

    const std::size_t frames = m_view->frames_rendered();
    click_row(layer_row(QStringLiteral("RANH")), 1);  // on the count, not the name
    EXPECT_EQ(m_view->get_visible(), (std::set<std::string>{"DUONG"}));
    EXPECT_EQ(layer_row(QStringLiteral("RANH"))->text(0), QStringLiteral("  ☐   RANH"));
    ASSERT_TRUE(wait_for([&] { return m_view->frames_rendered() > frames; }));
    EXPECT_EQ(count(m_view->frame(), reddish), 0);
    // The old snapshot is untouched: a print job reading it still sees the layer.
    EXPECT_EQ(before->visible(), (std::set<std::string>{"DUONG", "RANH"}));
    // One flag per shape, here the parcel and the road, both still on.
    EXPECT_EQ(before->shape_vis(), (std::vector<std::uint8_t>{1, 1}));

    click_row(layer_row(QStringLiteral("RANH")), 0);
    EXPECT_EQ(m_view->get_visible(), (std::set<std::string>{"DUONG", "RANH"}));

    // Below the last row there is nothing to click.
    const QRect last = m_view->ltree()->visualItemRect(layer_row(QStringLiteral("RANH")));
    // Three row heights below the middle of the last row, which is well past it.
    QTest::mouseClick(m_view->ltree()->viewport(), Qt::LeftButton, {}, last.center() + QPoint(0, 3 * last.height()));
    EXPECT_EQ(m_view->get_visible(), (std::set<std::string>{"DUONG", "RANH"}));
}

// The filter text is trimmed and matched without regard to case anywhere in the name, so "  LuK "
// finds both LUK_1 and xluk.
TEST_F(MapViewTest, TheFilterListsMatchingLayersAndShowOrHideAllActsOnThemOnly) {
    // LUK_1 and xluk have no features but are listed layers all the same, and visible at first
    // like the others.
    m_view->load(two_layers(), {"DUONG", "LUK_1", "RANH", "xluk"});
    m_view->layer_filter()->setText(QStringLiteral("  LuK "));
    ASSERT_EQ(m_view->ltree()->topLevelItemCount(), 2);
    EXPECT_NE(layer_row(QStringLiteral("LUK_1")), nullptr);
    EXPECT_NE(layer_row(QStringLiteral("xluk")), nullptr);

    QPushButton* hide_all = nullptr;
    // This button is found by its label.
    for (auto* b : m_view->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Ẩn tất cả")) hide_all = b;
    ASSERT_NE(hide_all, nullptr);
    QTest::mouseClick(hide_all, Qt::LeftButton);
    // The two layers outside the filter keep their state.
    EXPECT_EQ(m_view->get_visible(), (std::set<std::string>{"DUONG", "RANH"}));
    // Clearing the filter brings back the four rows, each with the mark that matches its current
    // visibility.
    m_view->layer_filter()->clear();
    ASSERT_EQ(m_view->ltree()->topLevelItemCount(), 4);
    EXPECT_EQ(layer_row(QStringLiteral("DUONG"))->text(0), QStringLiteral("  ☑   DUONG"));
    EXPECT_EQ(layer_row(QStringLiteral("xluk"))->text(0), QStringLiteral("  ☐   xluk"));
}

// With the old text selected, typing replaces it.
TEST_F(MapViewTest, FocusSearchSelectsTheSearchTabAndItsText) {
    m_view->ent_q()->setText(QStringLiteral("thửa 12"));
    m_view->focus_search();
    EXPECT_EQ(m_view->tabs()->currentIndex(), 1);
    EXPECT_EQ(m_view->ent_q()->selectedText(), QStringLiteral("thửa 12"));
}

// A message reaches the log when two things hold: its kind is warn or err, and `record` is true.
// The colour depends on the kind alone.
TEST_F(MapViewTest, MessagesTakeTheirKindsColourAndWarningsAndErrorsAreRecorded) {
    const struct {
        const char* kind;
        bool record;
        const char* colour;
        bool in_log;
    } rows[] = {
        {"info", true, ui::C.fg, false}, {"ok", true, ui::C.ok, false},      {"warn", true, ui::C.warn, true},
        {"err", true, ui::C.err, true},  {"warn", false, ui::C.warn, false}, {"err", false, ui::C.err, false},
    };
    int i = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.kind) + (r.record ? " recorded" : " not recorded"));
        // The log grows from row to row, so each text carries its own number. With six rows the
        // number stays one digit, and no text is the beginning of another.
        const QString text = QStringLiteral("Thông báo số %1").arg(++i);
        m_view->set_message(text, r.kind, r.record);
        EXPECT_EQ(m_view->lbl_msg()->text(), text);
        // Style sheet colours enter the palette when the widget is polished, so this has to come
        // before the palette is read.
        m_view->lbl_msg()->ensurePolished();
        EXPECT_EQ(m_view->lbl_msg()->palette().color(QPalette::WindowText), QColor(r.colour));
        EXPECT_EQ(read_file(errlog::log_path()).find(text.toStdString()) != std::string::npos, r.in_log);
    }
}

// Pixels of the canvas as the screen shows them.
QImage grab(QWidget* w) {
    // grab() paints the widget on the spot. RGB32 has no alpha, so colours can be compared
    // exactly.
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST_F(MapViewTest, TheEmptyScreenInvitesAFileInEitherThemeAndTheLoadingScreenShowsTheText) {
    QWidget* c = m_view->canvas();
    const int w = c->width(), h = c->height();
    // Top edge of the dashed rectangle, which is 240 pixels high and centred on the canvas. The
    // bands below are measured from here or from the middle.
    const int y0 = h / 2 - 120;
    // Counts exact matches of one colour between two rows. The smoothed edges of letters are
    // blends and don't match, so the expected minimums are far below the area of the text.
    auto band = [](const QImage& img, int y_from, int y_to, QColor colour) {
        int n = 0;
        for (int y = y_from; y < y_to; ++y)
            for (int x = 0; x < img.width(); ++x) n += img.pixelColor(x, y) == colour ? 1 : 0;
        return n;
    };

    m_view->redraw();
    QImage img = grab(c);
    EXPECT_EQ(m_view->screen(), MapView::Screen::empty);
    EXPECT_EQ(img.pixelColor(5, 5), QColor(Qt::black));
    // The left side of the dashed rectangle: dashes in the border colour with gaps between.
    int dash = 0, gap = 0;
    // Runs down 236 rows of the left side, leaving out the corners, and each pixel is counted as
    // dash or gap. A solid line would leave no gaps, a missing one no dashes.
    for (int y = y0 + 2; y < h / 2 + 118; ++y) (img.pixelColor(w / 2 - 230, y) == QColor(ui::C.border) ? dash : gap)++;
    EXPECT_GT(dash, 100);
    EXPECT_GT(gap, 50);
    EXPECT_GT(band(img, y0 + 108, y0 + 128, QColor("#e6e9ef")), 50);  // "Mở bản đồ quy hoạch"
    EXPECT_GT(band(img, y0 + 142, y0 + 154, QColor(ui::C.muted)), 20);
    EXPECT_GT(band(img, y0 + 182, y0 + 198, QColor(ui::C.accent)), 50);  // "Bấm vào đây hoặc nhấn Ctrl+O"

    // From dark to light: the background turns white and the headline dark, while the muted colour
    // and the accent are not swapped here.
    m_view->toggle_theme();
    m_view->redraw();
    img = grab(c);
    EXPECT_EQ(img.pixelColor(5, 5), QColor(Qt::white));
    EXPECT_GT(band(img, y0 + 108, y0 + 128, QColor("#222222")), 50);
    // The dark theme's headline colour must be gone, not merely painted over in part.
    EXPECT_EQ(band(img, y0 + 108, y0 + 128, QColor("#e6e9ef")), 0);

    m_view->set_loading(QStringLiteral("Đang đọc a.dxf…"));
    img = grab(c);
    EXPECT_EQ(m_view->screen(), MapView::Screen::loading);
    EXPECT_EQ(band(img, y0, h / 2 + 121, QColor(ui::C.border)), 0);  // no rectangle
    EXPECT_GT(band(img, h / 2 + 22, h / 2 + 38, QColor("#222222")), 50);
    EXPECT_GT(band(img, h / 2 + 50, h / 2 + 62, QColor(ui::C.muted)), 50);
}

TEST_F(MapViewTest, BadDrawingsKeepTheViewFiniteAndTheScaleBarSensibleOrAbsent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Close to the largest double, about 1.797e308, so the distance from -big to big overflows to
    // infinity although both ends are finite.
    const double big = 1.7e308;
    // `has_data` tells whether the drawing gives the map something to show, `bar` whether the
    // scale bar appears. A lone point feature counts as no data, while a lone text is enough.
    const struct {
        const char* name;
        std::vector<Feature> features;
        bool has_data;
        bool bar;
    } rows[] = {
        {"one text, one point", {Feature(Kind::text, "T", Ring{{X0, Y0}})}, true, false},
        {"a vertical line", {Feature(Kind::line, "L", Ring{{X0, Y0}, {X0, Y0 + 100}})}, true, true},
        {"only a point feature", {Feature(Kind::point, "P", Ring{{X0, Y0}})}, false, false},
        {"nothing", {}, false, false},
        {"1e300 apart", {Feature(Kind::line, "L", Ring{{0, 0}, {1e300, 1e300}})}, true, false},
        {"a NaN that slipped through",
         {Feature(Kind::line, "L", Ring{{nan, Y0}, {X0, nan}}),
          Feature(Kind::line, "L", Ring{{X0, Y0}, {X0 + 50, Y0}})},
         true,
         true},
        {"wider than a double", {Feature(Kind::line, "L", Ring{{-big, 0}, {big, 0}})}, true, true},
    };
    m_view->toggle_theme();  // on white, the scale bar's grey box shows
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The layer list is taken from the features themselves, so it is empty for the empty
        // drawing.
        std::set<std::string> layers;
        for (const Feature& f : r.features) layers.insert(f.layer);
        m_view->load(std::make_shared<std::vector<Feature>>(r.features), {layers.begin(), layers.end()});
        // draw_now() insists on a new frame; for a drawing without data the empty screen is
        // checked instead.
        if (r.has_data)
            draw_now();
        else
            m_view->redraw();
        EXPECT_EQ(m_view->has_data(), r.has_data);
        const auto [w, h] = m_view->_wh();
        if (!r.has_data) {
            EXPECT_EQ(m_view->screen(), MapView::Screen::empty);
            continue;
        }
        ASSERT_EQ(m_view->screen(), MapView::Screen::map);
        if (std::string_view(r.name) == "one text, one point") {
            // A single text has an extent of zero width and height. The expected scale is that of
            // an extent 1e-9 wide and high, which avoids a division by zero.
            EXPECT_DOUBLE_EQ(m_view->scale(), 0.92 * std::min(w, h) * 1e9);
        }
        // A spot just inside the lower left corner of the scale bar's box. On the white background
        // another colour there means that the bar was drawn.
        const QColor in_bar = m_view->frame().pixelColor(ui::px(18) + 2, h - ui::px(16) + 4);
        EXPECT_EQ(in_bar != QColor(Qt::white), r.bar) << in_bar.name().toStdString();

        // Zooming far past any sensible scale in both directions stays finite.
        for (int i = 0; i < 4000; ++i) m_view->_zoom_at(1.25, 10, 10);
        draw_now();
        // The 4000 steps in would multiply the scale by about 1e387, past the range of a double.
        // These 8000 steps out undo that and go as far again the other way, where an unlimited
        // scale would end at zero. The two anchors lie near opposite corners, so the centre is
        // pulled about as well.
        for (int i = 0; i < 8000; ++i) m_view->_zoom_at(0.8, w - 10.0, h - 10.0);
        draw_now();
        EXPECT_TRUE(std::isfinite(m_view->scale()) && m_view->scale() > 0);
        EXPECT_TRUE(std::isfinite(m_view->cx()) && std::isfinite(m_view->cy()));
        // After such extremes, fitting the drawing again still has to lead back to a working map.
        m_view->zoom_extent();
        draw_now();
        EXPECT_EQ(m_view->screen(), MapView::Screen::map);
    }
}

// Draws each scene twice, in one pass and in five bands, and demands the same bytes. A seam, a
// text cut at a band's edge or a different order of drawing would show as a difference.
TEST(FrameBands, DrawingInBandsGivesTheRenderersFrame) {
    std::vector<Feature> fs = read_dxf(std::filesystem::path(DOVIVI_SOURCE_DIR) / "assets" / "sample.dxf");
    std::set<std::string> names;
    for (const Feature& f : fs) names.insert(f.layer);
    const auto scene =
        MapView::prepare(std::make_shared<const std::vector<Feature>>(std::move(fs)), {names.begin(), names.end()});
    // Texts are the delicate part, as one can reach across the border between two bands, so the
    // sample must contain enough of them.
    ASSERT_GT(scene->texts().count(), 10u);
    const Box e = *scene->extent();
    // A background in a colour of its own, so that texts get their halo.
    Surface base = Surface::image(1000, 700);
    {
        Context c(base.get());
        cairo_set_source_rgb(c, 0.2, 0.5, 0.3);
        cairo_paint(c);
    }
    const struct {
        double dpr;
        double zoom;
        bool light;
        bool marker;  // drawn over the texts, which then stay in the bands
        bool on_map;
    } rows[] = {{1.0, 1.0, false, true, false},
                {1.5, 1.0, true, false, false},
                {1.0, 6.0, false, false, true},
                {1.25, 3.0, true, true, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.dpr);
        const int w = 700, h = 451;  // bands of unequal height
        // The scale that fits the drawing with the 0.92 margin, multiplied by the row's zoom. At
        // zoom 6 most of the extent lies outside the view, which also covers shapes cut off at the
        // edges.
        const double s = 0.92 * std::min(w / (e.xmax - e.xmin), h / (e.ymax - e.ymin)) * r.zoom;
        const View view((e.xmin + e.xmax) / 2, (e.ymin + e.ymax) / 2, s, w, h);
        RenderOptions o;
        o.theme = r.light ? Theme::light : Theme::dark;
        o.fill_all = true;
        o.selected = 3;
        if (r.marker) o.marker = Point{view.cx, view.cy};
        if (r.on_map) {
            o.basemap = base;
            // One over the pixel ratio cancels the scaling of the context, so a background pixel
            // covers one device pixel. At 1.25 the 1000 × 700 image spans 800 × 560 units, still
            // more than the 700 × 451 view.
            o.basemap_scale = 1.0 / r.dpr;
        }
        // The size in device pixels, rounded: 451 × 1.5 = 676.5 becomes 677.
        const int dw = int(std::lround(w * r.dpr)), dh = int(std::lround(h * r.dpr));
        Surface one = Surface::image(dw, dh), five = Surface::image(dw, dh);
        RenderCounts c1;
        {
            Context c(one.get());
            cairo_scale(c, r.dpr, r.dpr);
            c1 = render(c, *scene, view, o);
            // Finishes pending drawing, so that the surface's memory holds the picture before it
            // is read directly.
            cairo_surface_flush(one.get());
        }
        // Takes the pixel ratio as an argument, so no context is scaled here as it was for the
        // single pass.
        const RenderCounts c5 = detail::draw_bands(five.get(), *scene, view, o, r.dpr, 5);
        // A shape or text that crosses a border between bands must still be counted once, not once
        // per band.
        EXPECT_EQ(c1, c5);
        EXPECT_GT(c1.texts_drawn, 0u);
        const int stride = cairo_image_surface_get_stride(one.get());
        // Compares whole rows, stride × dh bytes. Both surfaces have the same size and format and
        // therefore the same stride.
        EXPECT_EQ(0, std::memcmp(cairo_image_surface_get_data(one.get()), cairo_image_surface_get_data(five.get()),
                                 std::size_t(stride) * std::size_t(dh)));
    }
}

// A tile server on loopback, and a data folder of the test's own so no tile is cached from
// another test.
class BackgroundTest : public MapViewTest {
  protected:
    // The data folder is set before the base class builds the view, so that the view starts out
    // with it.
    void SetUp() override {
        dovivi::testing::set_env("LOCALAPPDATA", m_data.path().string());
        MapViewTest::SetUp();
    }
    // Drops the background while the view and the data folder still exist; m_data is destroyed
    // before the base class's window. The address is then cleared so that it doesn't carry over
    // into other tests.
    void TearDown() override {
        m_view->set_basemap(QStringLiteral("Không nền"));
        dovivi::testing::unset_env("DOVIVI_TILE_SERVER");
    }
    // To be called before a background is chosen; the server has to outlive that background's
    // downloads.
    void serve_from(const TileServer& server) { dovivi::testing::set_env("DOVIVI_TILE_SERVER", server.url().c_str()); }

    TempDir m_data;
};

TEST_F(BackgroundTest, ChoosingABackgroundDrawsTheTilesAndTheCreditAndNoneDropsIt) {
    // Declared before the server, whose handler refers to it, and so destroyed after it. With the
    // same colour in each tile, the expected pixel doesn't depend on which tiles are asked for.
    const std::string green = encode_png(test::solid(256, 256, 20, 160, 40));
    TileServer server([&](const TileRequest&, httplib::Response& res) { res.set_content(green, "image/png"); });
    serve_from(server);
    load_and_draw(two_layers(), {"DUONG", "RANH"});
    const auto [w, h] = m_view->_wh();

    m_view->base_choice()->setCurrentIndex(1);
    // setCurrentIndex() from code doesn't emit activated(), which Qt reserves for a choice made by
    // the user, so the signal is sent by hand.
    emit m_view->base_choice()->activated(1);
    ASSERT_NE(m_view->basemap(), nullptr);
    EXPECT_EQ(m_view->basemap()->provider(), "Vệ tinh");
    EXPECT_EQ(m_view->lbl_msg()->text(), QStringLiteral("Nền: Vệ tinh — đang tải ảnh (cần Internet)…"));
    // The poll notices the downloads, redraws and names the provider with its credit.
    ASSERT_TRUE(wait_for(
        [&] {
            return m_view->lbl_msg()->text() ==
                   QStringLiteral("Nền: Vệ tinh — Ảnh vệ tinh: Esri, Maxar, Earthstar Geographics");
        },
        10000));
    // The message can change before the frame with the tiles is in, so the pixel is awaited
    // separately. It lies 5 pixels below the top edge, in the margin left by the 0.92 fit, where
    // no part of the drawing covers the background.
    ASSERT_TRUE(wait_for([&] { return m_view->frame().pixelColor(w / 2, 5).green() > 120; }));
    const QColor corner = m_view->frame().pixelColor(w / 2, 5);
    // A small tolerance for the resampling of the tiles.
    EXPECT_NEAR(corner.red(), 20, 4);
    EXPECT_NEAR(corner.blue(), 40, 4);
    // The credit's box darkens the imagery in the bottom-right corner.
    EXPECT_LT(m_view->frame().pixelColor(w - 3, h - 3).green(), 100);

    const Basemap* kept = m_view->basemap().get();
    // Choosing the background already in use keeps the same object, and with it the tiles it has
    // loaded.
    m_view->set_basemap(QStringLiteral("Vệ tinh"));
    EXPECT_EQ(m_view->basemap().get(), kept);

    m_view->set_basemap(QStringLiteral("Không nền"));
    EXPECT_EQ(m_view->basemap(), nullptr);
    EXPECT_EQ(m_view->lbl_msg()->text(), QStringLiteral("Đã tắt nền bản đồ."));
    EXPECT_EQ(m_view->var_base(), QStringLiteral("Không nền"));
    // The message and the choice change at once, but the black background comes with the next
    // frame.
    ASSERT_TRUE(wait_for([&] { return m_view->frame().pixelColor(w / 2, 5) == QColor(Qt::black); }));
}

// Covers a failed request and a successful one whose body can't be decoded. Both end in the same
// warning, and the status code is named just in the first case.
TEST_F(BackgroundTest, AServerThatFailsLeavesTheDrawingOverADarkBackgroundAndWarns) {
    const struct {
        const char* name;
        std::function<void(httplib::Response&)> answer;
        // Expected end of the reason in brackets; an empty string leaves that check out.
        const char* why;
    } rows[] = {
        {"errors", [](httplib::Response& res) { res.status = 500; }, ", lỗi 500"},
        {"garbage", [](httplib::Response& res) { res.set_content("không phải ảnh", "image/jpeg"); }, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Lives for one pass of the loop, which is why the background is switched off at the end
        // of each pass, before the server goes.
        TileServer server([&](const TileRequest&, httplib::Response& res) { r.answer(res); });
        serve_from(server);
        load_and_draw(two_layers(), {"DUONG", "RANH"});
        m_view->set_basemap(QStringLiteral("Bản đồ đường"));
        // The failures are noticed after the downloads have been tried, so the warning takes a
        // while to replace the loading message.
        ASSERT_TRUE(wait_for([&] { return m_view->lbl_msg()->text().contains(QStringLiteral("ô ảnh không tải được")); },
                             10000));
        const QString msg = m_view->lbl_msg()->text();
        // The provider's credit stays in front and the warning is appended after the separator.
        EXPECT_TRUE(
            msg.startsWith(QStringLiteral("Nền: Bản đồ đường — Bản đồ: Esri, HERE, Garmin, © OpenStreetMap  ·  ")))
            << msg.toStdString();
        if (*r.why) {
            EXPECT_TRUE(msg.endsWith(QStringLiteral("(kiểm tra Internet") + QString::fromUtf8(r.why) + ")"))
                << msg.toStdString();
        }
        EXPECT_EQ(m_view->lbl_msg()->palette().color(QPalette::WindowText), QColor(ui::C.warn));
        EXPECT_NE(read_file(errlog::log_path()).find("ô ảnh không tải được"), std::string::npos);

        // The drawing stays, over the dark grey of the missing tiles.
        draw_now();
        const auto [w, h] = m_view->_wh();
        const QColor corner = m_view->frame().pixelColor(w / 2, 5);
        // The three channels together stay below 120, an average of 40 each: dark, though not
        // necessarily pure black.
        EXPECT_LT(corner.red() + corner.green() + corner.blue(), 3 * 40);
        // The parcel's red is still there in quantity, so the missing tiles haven't covered the
        // drawing.
        EXPECT_GT(count(m_view->frame(), reddish), 1000);
        m_view->set_basemap(QStringLiteral("Không nền"));
    }
}

}  // namespace
}  // namespace dovivi::desktop
