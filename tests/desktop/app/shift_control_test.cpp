/*
 * Drives the control that moves a drawing onto satellite imagery, inside a running application
 * window. Point pairs go through the map view, made-up estimates go straight into the control's
 * result steps, and the later tests run whole alignments against a local tile server. The outcome
 * is read from the application's shift, the card's line, the log and the coordinate record
 * remembered for the file. Questions stay open after the call that raised them, so a test calls
 * first, answers with answer_box, then looks at the shift.
 */
#include "desktop/app/shift_control.hpp"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/imagery/synthetic_world.hpp"
#include "core/imagery/tile_server.hpp"
#include "core/store/project_file.hpp"
#include "core/store/settings.hpp"
#include "desktop/app/crs_panel.hpp"
#include "desktop/support/window_fixture.hpp"
#include "desktop/ui/ui_theme.hpp"

namespace dovivi::desktop {
namespace {

namespace fs = std::filesystem;
using test::SyntheticWorld;
using test::TileRequest;
using test::TileServer;
using testing::answer_box;
using testing::take_boxes;

const fs::path SAMPLE = fs::path(DOVIVI_SOURCE_DIR) / "assets" / "sample.dxf";

// The synthetic countryside's parcels within 700 m of its origin, lying `offset` off the
// ground, with the province the imagery is drawn for (Bắc Ninh, 105°30') named in a text; kept
// as a project without a coordinate record, so that the texts decide.
fs::path write_offset_drawing(const fs::path& dir, const SyntheticWorld& world, Point offset) {
    std::vector<Feature> features = world.drawing(700, offset);
    Feature title(Kind::text, "QH", {world.origin()});
    title.text = "UBND TỈNH BẮC NINH";
    // The title sits at the world's origin without the offset. It is there for its words, from
    // which the province is read on loading.
    features.push_back(title);
    const fs::path p = dir / "lech.ztd";
    save_ztd(p, features);
    return p;
}

class ShiftControlTest : public testing::WindowTest {
  protected:
    ShiftControl* shift() const { return m_app->shift_control(); }
    QString line() const { return shift()->shift_line()->text(); }
    // Hands the map view two points as if they had been picked, skipping mouse events and
    // snapping. The drawing should move by p2 - p1, added to the shift it already has.
    void calibrate(Point p1, Point p2) const { m_app->map_view()->on_calibrate(p1, p2); }
};

TEST_F(ShiftControlTest, TheCardStartsUnshifted) {
    EXPECT_EQ(line(), QStringLiteral("Chưa nắn – dùng đúng tọa độ trong bản vẽ."));
    EXPECT_EQ(shift()->auto_button()->text(), QStringLiteral("🎯  Tự nắn theo ảnh vệ tinh"));
    EXPECT_EQ(shift()->calibrate_button()->text(), QStringLiteral("📌  Nắn tay: chọn 2 điểm"));
    EXPECT_EQ(shift()->reset_button()->text(), QStringLiteral("↺  Bỏ nắn"));
}

TEST_F(ShiftControlTest, CalibrationAddsThePickedOffsetAndAsksWhenItIsFarOff) {
    load(SAMPLE);
    const Point p{560100, 2070100};
    calibrate(p, {p.x + 0.003, p.y + 0.004});  // 0.005 apart: one click, nothing happens
    EXPECT_EQ(m_app->shift(), (Point{0, 0}));

    // The same pair twice shows that picks add up instead of replacing each other: 10 m and 10 m
    // make 20 m.
    calibrate(p, {p.x + 10, p.y});
    calibrate(p, {p.x + 10, p.y});
    EXPECT_EQ(line(), QStringLiteral("✔ Đã nắn: dịch Đông 20.00 m, Bắc 0.00 m (tổng 20.00 m)."));
    EXPECT_TRUE(shift()->shift_line()->styleSheet().contains(QLatin1String(ui::C.ok)));
    // The log names the latest step, 10 m, while the card's line gives the total, 20 m.
    EXPECT_TRUE(has_line(
        QStringLiteral("Đã nắn vị trí: dịch thêm 10.00 m. Bản đồ, Google Maps/Earth và KMZ đều dùng vị trí mới.")));
    // Calibration is also stored in the file's record, as the total and not the last step.
    EXPECT_EQ(remembered_crs(SAMPLE).for_file.value()["dx"], 20.0);

    // From (20, 0) the step gives (20 - 150, 0 - 200) = (-130, -200), whose length is 238.54 m.
    // Negative values read as west and south.
    calibrate(p, {p.x - 150, p.y - 200});  // 250 m: at once
    EXPECT_EQ(m_app->shift(), (Point{-130, -200}));
    EXPECT_EQ(line(), QStringLiteral("✔ Đã nắn: dịch Tây 130.00 m, Nam 200.00 m (tổng 238.54 m)."));

    // 350 m: asked first; "no" leaves the shift, "yes" applies.
    calibrate(p, {p.x + 210, p.y + 280});
    // calibrate has already returned with the question open, so the shift can change only once the
    // box is answered. The distance asked about is that of this step, hypot(210, 280) = 350 m, not
    // the resulting total.
    EXPECT_EQ(
        answer_box(QMessageBox::No),
        QStringLiteral("Hai điểm lệch nhau 350 m – quá xa so với sai số thông thường (vài mét đến vài chục mét).\n"
                       "Có thể chọn sai tỉnh / kinh tuyến trục. Vẫn nắn theo hai điểm này?"));
    EXPECT_EQ(m_app->shift(), (Point{-130, -200}));
    // The step is hypot(2100, 2800) = 3500 m, written with a thousands comma. It is added to the
    // shift kept after "no": (-130 + 2100, -200 + 2800) = (1970, 2600).
    calibrate(p, {p.x + 2100, p.y + 2800});
    EXPECT_TRUE(answer_box(QMessageBox::Yes).startsWith(QStringLiteral("Hai điểm lệch nhau 3,500 m")));
    EXPECT_EQ(m_app->shift(), (Point{1970, 2600}));

    shift()->reset_button()->click();
    EXPECT_EQ(m_app->shift(), (Point{0, 0}));
    EXPECT_EQ(line(), QStringLiteral("Chưa nắn – dùng đúng tọa độ trong bản vẽ."));
    EXPECT_TRUE(has_line(QStringLiteral("Đã bỏ nắn vị trí.")));
    // Reset writes a zero into the record rather than leaving the earlier shift remembered for the
    // file.
    EXPECT_EQ(remembered_crs(SAMPLE).for_file.value()["dx"], 0.0);
}

TEST_F(ShiftControlTest, TwoPointsPickedOnTheMapMoveTheDrawing) {
    load(SAMPLE);
    MapView* map = m_app->map_view();
    const Feature* parcel = nullptr;
    // There is no break, so the last polygon is the one kept. The pointer refers into the
    // application's own feature list; the corner is copied out below before the map is touched.
    for (const Feature& f : *m_app->features())
        if (f.kind == Kind::polygon) parcel = &f;
    ASSERT_NE(parcel, nullptr);
    const Point corner = parcel->coords.front();
    // Shows about 120 m by 80 m around the corner, so the second click, 15 m east and 5 m north,
    // is still in view yet well away from the corner.
    map->zoom_to({corner.x - 60, corner.y - 40, corner.x + 60, corner.y + 40}, 1.0);
    // Sends a real press and release to the canvas and returns the world position of the pixel
    // hit. Rounding to whole pixels moves the point a little, so the caller must compare with the
    // returned position, not the one it asked for.
    auto click = [&](Point world) {
        const Point s = map->to_screen(world.x, world.y);
        const QPoint p(int(std::lround(s.x)), int(std::lround(s.y)));
        // Qt reports the buttons held after the event: left during the press, none once it is
        // released.
        for (auto [type, held] : {std::pair{QEvent::MouseButtonPress, Qt::LeftButton},
                                  std::pair{QEvent::MouseButtonRelease, Qt::NoButton}}) {
            QMouseEvent e(type, QPointF(p), QPointF(map->canvas()->mapToGlobal(p)), Qt::LeftButton, held,
                          Qt::NoModifier);
            QApplication::sendEvent(map->canvas(), &e);
        }
        return map->to_world(p.x(), p.y());
    };
    // The button has to be pressed first; it makes the next two clicks on the map count as picks.
    shift()->calibrate_button()->click();
    click(corner);                                             // the first pick snaps to the parcel's corner
    const Point where = click({corner.x + 15, corner.y + 5});  // the second takes the pointer as it is
    EXPECT_EQ(m_app->shift(), (Point{where.x - corner.x, where.y - corner.y}));
    // The exact distance depends on the pixel rounding, so just the leading digit of the roughly
    // 15 m is fixed here and in the log pattern.
    EXPECT_TRUE(line().startsWith(QStringLiteral("✔ Đã nắn: dịch Đông 1"))) << line().toStdString();
    EXPECT_TRUE(any_line(QStringLiteral("Đã nắn vị trí: dịch thêm 1\\d\\.\\d\\d m\\. .*"))) << log_text();
    // The record keeps the shift to the millimetre, e.g. 15.0476 is stored as 15.048, while the
    // application's shift above is compared unrounded.
    EXPECT_EQ(remembered_crs(SAMPLE).for_file.value()["dx"], std::round((where.x - corner.x) * 1000) / 1000);
}

TEST_F(ShiftControlTest, ATinyShiftReadsAsNoneButResetStillClearsIt) {
    load(SAMPLE);
    // Setting the shift on the panel goes around the control, so its line has to be refreshed by
    // hand. The length is just under a millimetre, which would print as 0.00 m.
    m_app->crs_panel()->set_shift({-0.0004, 0.0009});
    shift()->_update_shift_label();
    EXPECT_EQ(line(), QStringLiteral("Chưa nắn – dùng đúng tọa độ trong bản vẽ."));
    // Cleared so that the line looked for below can come only from this reset. The same holds
    // before the second one.
    m_app->log_panel()->clear();
    shift()->reset_shift();
    EXPECT_EQ(m_app->shift(), (Point{0, 0}));
    EXPECT_TRUE(has_line(QStringLiteral("Đã bỏ nắn vị trí.")));
    // With no shift at all, reset does nothing.
    m_app->log_panel()->clear();
    shift()->reset_shift();
    EXPECT_FALSE(has_line(QStringLiteral("Đã bỏ nắn vị trí.")));
}

TEST_F(ShiftControlTest, TheBackgroundResultIsTakenOnlyForTheSameUnshiftedDrawingAndAsksWhenFarOff) {
    load(SAMPLE);
    const fs::path path = m_app->drawing_path();
    struct Row {
        const char* what;
        // The first two numbers are the shift east and north in metres, the last says whether the
        // estimate is reliable. {12, -5, …} therefore reads as hypot(12, 5) = 13.0 m.
        Alignment estimate;
        bool same_drawing;
        bool unshifted;
        const char* log;             // empty: nothing logged
        const char* question_start;  // empty: no question
        bool checked;
    };
    const Row rows[] = {
        {"close enough",
         {12, -5, 12, 2, 10, true},
         true,
         true,
         "Tự kiểm tra vị trí: bản vẽ khớp ảnh vệ tinh (lệch 13.0 m).",
         "",
         true},
        {"far off",
         {1500, 0, 12, 2, 10, true},
         true,
         true,
         "⚠ Bản vẽ nằm lệch 1,500 m so với ảnh vệ tinh!",
         "Kiểm tra tự động khi mở file:\nPhát hiện bản vẽ đang nằm lệch 1,500 m so với ảnh vệ tinh.",
         true},
        {"not reliable",
         {1500, 0, 5, 1.1, 3, false},
         true,
         true,
         "Tự kiểm tra vị trí: chưa đủ chắc chắn để kết luận.",
         "",
         true},
        {"another drawing opened since", {1500, 0, 12, 2, 10, true}, false, true, "", "", false},
        {"shifted since", {1500, 0, 12, 2, 10, true}, true, false, "", "", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Rows share one window, so the checked flag, shift and log are put back before each;
        // otherwise a row that ended as checked would hide what the next one does.
        m_app->crs_panel()->set_align_checked(false);
        m_app->crs_panel()->set_shift(r.unshifted ? Point{0, 0} : Point{5, 5});
        m_app->log_panel()->clear();
        const Placement placement = Placement::of(m_app->crs());
        // Calls the step that receives the background result directly, so neither a worker nor
        // imagery is needed. A different path stands for a drawing opened while the estimate was
        // running.
        shift()->_bg_align_done(r.same_drawing ? path : path.parent_path() / "khac.dxf", placement, r.estimate);
        if (*r.log) {
            EXPECT_TRUE(has_line(QString::fromUtf8(r.log))) << log_text();
        } else {
            EXPECT_TRUE(m_app->log_panel()->toPlainText().isEmpty()) << log_text();
        }
        if (*r.question_start) {
            // Declining leaves the drawing unshifted but checked.
            EXPECT_TRUE(answer_box(QMessageBox::No).startsWith(QString::fromUtf8(r.question_start)));
        }
        // Catches a box in the rows that expect none, and a second one in the row that has just
        // been answered.
        EXPECT_TRUE(take_boxes().isEmpty());
        EXPECT_EQ(m_app->shift(), (r.unshifted ? Point{0, 0} : Point{5, 5}));
        // A dropped result must leave the drawing unchecked, since it says nothing about the
        // drawing now shown.
        EXPECT_EQ(m_app->crs_panel()->align_checked(), r.checked);
        if (r.checked) {
            EXPECT_EQ(remembered_crs(SAMPLE).for_file.value()["checked"], true);
        }
    }
    // Estimated under another meridian than the one shown now: dropped.
    m_app->crs_panel()->set_shift({0, 0});
    m_app->crs_panel()->set_align_checked(false);
    Placement other = Placement::of(m_app->crs());
    other.meridian = "105°00'";
    // The same estimate raised a question in the "far off" row, so silence here is due to the
    // meridian alone.
    shift()->_bg_align_done(path, other, {1500, 0, 12, 2, 10, true});
    EXPECT_FALSE(m_app->crs_panel()->align_checked());
    EXPECT_TRUE(take_boxes().isEmpty());
}

TEST_F(ShiftControlTest, ARequestedEstimateIsReportedThenAppliedOnYes) {
    load(SAMPLE);
    struct Row {
        const char* what;
        Alignment estimate;
        QMessageBox::StandardButton answer;
        const char* box;
        Point shift_after;
    };
    // The shift is not put back between rows, so the one that is applied comes last. The two
    // confidence rows sit on either side of a limit in the fourth number: 1.8 reads as "cao", 1.79
    // as "khá", although the latter has the larger third number.
    const Row rows[] = {
        {"in place",
         {2, 2, 12, 2, 10, true},
         QMessageBox::Ok,
         "Bản vẽ đã khớp với ảnh vệ tinh (lệch khoảng 2.8 m).\nKhông cần nắn.",
         {0, 0}},
        {"not reliable",
         {300, 0, 6.5, 1.234, 3, false},
         QMessageBox::Ok,
         "Không tìm được vị trí khớp chắc chắn với ảnh vệ tinh (ảnh mờ, khu vực ít ranh giới rõ, hoặc bản vẽ khác xa "
         "thực địa).\n\nHãy dùng 'Nắn tay: chọn 2 điểm'.",
         {0, 0}},
        {"high confidence, declined",
         {-1200.3, 35.5, 10, 1.8, 9, true},
         QMessageBox::No,
         "Phát hiện bản vẽ đang nằm lệch 1,201 m so với ảnh vệ tinh.\n\nCần dịch bản vẽ về phía tây 1,200.3 m, bắc "
         "35.5 m.\nĐộ tin cậy: cao.\n\nÁp dụng? (Có thể bấm 'Bỏ nắn' để trở lại.)",
         {0, 0}},
        {"fair confidence, applied",
         {40, -30, 12, 1.79, 9, true},
         QMessageBox::Yes,
         "Phát hiện bản vẽ đang nằm lệch 50 m so với ảnh vệ tinh.\n\nCần dịch bản vẽ về phía đông 40.0 m, nam 30.0 "
         "m.\nĐộ tin cậy: khá.\n\nÁp dụng? (Có thể bấm 'Bỏ nắn' để trở lại.)",
         {40, -30}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        m_app->log_panel()->clear();
        shift()->_auto_aligned(r.estimate);
        EXPECT_EQ(answer_box(r.answer), QString::fromUtf8(r.box));
        EXPECT_EQ(m_app->shift(), r.shift_after);
    }
    // The log is cleared at the start of each row, so this line belongs to the last one, the
    // estimate that was accepted.
    EXPECT_TRUE(
        has_line(QStringLiteral("Đã tự nắn: dịch đông 40.0 m, nam 30.0 m. Ảnh nền, Google Maps/Earth và KMZ "
                                "dùng vị trí mới.")));
    EXPECT_EQ(line(), QStringLiteral("✔ Đã nắn: dịch Đông 40.00 m, Nam 30.00 m (tổng 50.00 m)."));
}

class ImageryTest : public ShiftControlTest {
  protected:
    // Serves the synthetic world's tiles (or fails them) while the test runs.
    void serve(std::function<void(const TileRequest&, httplib::Response&)> handler) {
        // The server must exist before the variable is set, because its address is the variable's
        // value. The handler runs outside the test's own thread, so what it shares with the test
        // has to allow that.
        m_server = std::make_unique<TileServer>(std::move(handler));
        m_serve_env.emplace("DOVIVI_TILE_SERVER", m_server->url());
    }
    void serve_world() {
        serve([this](const TileRequest& t, httplib::Response& res) {
            res.set_content(encode_jpeg(m_world.tile(t.z, t.x, t.y)), "image/jpeg");
        });
    }
    void TearDown() override {
        // The window's teardown runs while the server and the variable are still in place. The
        // variable goes next, so it never names a server that has stopped, and the server goes
        // before m_world, which its handler reads.
        ShiftControlTest::TearDown();
        m_serve_env.reset();
        m_server.reset();
    }

    SyntheticWorld m_world;
    std::unique_ptr<TileServer> m_server;
    std::optional<testing::ScopedEnv> m_serve_env;
};

TEST_F(ImageryTest, TheBackgroundCheckAfterALoadOffersTheShiftItFound) {
    serve_world();
    // The shift that puts the drawing back is the opposite, (-120, 80), of length 144.2 m; hence
    // the "14" the messages are matched on.
    const Point offset{120, -80};
    load(write_offset_drawing(m_env.root(), m_world, offset));
    ASSERT_EQ(m_app->crs().province, "Bắc Ninh") << log_text();
    // It runs in the background: the window is not busy meanwhile, and a second request while
    // it runs starts nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shift()->bg_running(); }, 3000));
    EXPECT_FALSE(m_app->busy());
    EXPECT_TRUE(shift()->auto_button()->isEnabled());
    shift()->_bg_align_check();
    const QString question = answer_box(QMessageBox::Yes, 60000);
    EXPECT_TRUE(question.startsWith(QStringLiteral("Kiểm tra tự động khi mở file:\nPhát hiện bản vẽ đang nằm lệch 14")))
        << question.toStdString();
    EXPECT_NEAR(m_app->shift().x, -offset.x, 2.0);
    EXPECT_NEAR(m_app->shift().y, -offset.y, 2.0);
    EXPECT_TRUE(m_app->crs_panel()->align_checked());
    EXPECT_TRUE(has_line(QStringLiteral("Đang tự kiểm tra bản vẽ có khớp ảnh vệ tinh không (chạy nền)…")));
    EXPECT_TRUE(any_line(QStringLiteral("⚠ Bản vẽ nằm lệch 14\\d m so với ảnh vệ tinh!")));
    // The request made while it ran finds the drawing shifted and checked, and does not run.
    QTest::qWait(300);
    EXPECT_FALSE(shift()->bg_running());
    // The first and last occurrence being the same means the check was announced once, so the
    // second request started nothing.
    EXPECT_EQ(log_text().find("Đang tự kiểm tra"), log_text().rfind("Đang tự kiểm tra"));
}

TEST_F(ImageryTest, ARequestedAlignmentMovesTheDrawingByTheFoundShift) {
    serve_world();
    const Point offset{-60, 45};
    const fs::path path = write_offset_drawing(m_env.root(), m_world, offset);
    // Checked before, so no background check runs.
    remember_crs(path, CrsRecord{{"mode", "VN-2000 múi 3°"}, {"province", "Bắc Ninh"}, {"checked", true}});
    load(path);
    shift()->auto_button()->click();
    EXPECT_TRUE(m_app->busy());
    EXPECT_FALSE(shift()->auto_button()->isEnabled());
    EXPECT_TRUE(m_app->map_view()->progress()->isVisible());
    EXPECT_TRUE(has_line(QStringLiteral("Bắt đầu tự nắn theo ảnh vệ tinh (cần Internet, khoảng 15–90 giây)…")));
    // A second request while it runs starts nothing.
    shift()->auto_align();

    const QString question = answer_box(QMessageBox::Yes, 60000);
    // hypot(60, 45) is 75 m, and the estimate may be a little off, so one digit is matched. Unlike
    // the background check's question, this one has no line about opening the file.
    EXPECT_TRUE(question.startsWith(QStringLiteral("Phát hiện bản vẽ đang nằm lệch 7"))) << question.toStdString();
    EXPECT_FALSE(m_app->busy());
    EXPECT_TRUE(shift()->auto_button()->isEnabled());
    EXPECT_FALSE(m_app->map_view()->progress()->isVisible());
    EXPECT_NEAR(m_app->shift().x, -offset.x, 2.0);
    EXPECT_NEAR(m_app->shift().y, -offset.y, 2.0);
    EXPECT_TRUE(has_line(QStringLiteral("Đang so bản vẽ với ảnh vệ tinh (vòng 1/2, tìm trong phạm vi 4 km)…")));
    EXPECT_TRUE(has_line(QStringLiteral("Đang tinh chỉnh (vòng 2/2)…")));
    EXPECT_NEAR(remembered_crs(path).for_file.value()["dx"].get<double>(), -offset.x, 2.0);
}

TEST_F(ImageryTest, ATileServerThatFailsEndsTheAlignmentWithItsMessage) {
    serve([](const TileRequest&, httplib::Response& res) { res.status = 404; });
    const fs::path path = write_offset_drawing(m_env.root(), m_world, {0, 0});
    remember_crs(path, CrsRecord{{"mode", "VN-2000 múi 3°"}, {"province", "Bắc Ninh"}, {"checked", true}});
    load(path);
    shift()->auto_align();
    // The failure arrives from the background, so the box and the log line can be looked for only
    // after the window is idle again.
    wait_idle();
    const QString message =
        QStringLiteral("Tự nắn theo ảnh vệ tinh không thành công: Không tải được ảnh vệ tinh (kiểm tra Internet).");
    EXPECT_TRUE(has_line(QStringLiteral("Lỗi: ") + message)) << log_text();
    const QStringList boxes = take_boxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(message + QStringLiteral("\n\nChi tiết lỗi đã lưu tại:\n")));
    EXPECT_TRUE(shift()->auto_button()->isEnabled());
    EXPECT_EQ(m_app->shift(), (Point{0, 0}));
    for (QPushButton* b : m_app->header_buttons()) EXPECT_TRUE(b->isEnabled());
}

TEST_F(ImageryTest, EscapeStopsARequestedAlignment) {
    // Shared with the handler, which may still be running when the test body has returned: the
    // server is stopped later, in TearDown.
    auto release = std::make_shared<std::atomic<bool>>(false);
    serve([release](const TileRequest&, httplib::Response& res) {
        while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.status = 404;
    });
    const fs::path path = write_offset_drawing(m_env.root(), m_world, {0, 0});
    remember_crs(path, CrsRecord{{"mode", "VN-2000 múi 3°"}, {"province", "Bắc Ninh"}, {"checked", true}});
    load(path);
    shift()->auto_align();
    ASSERT_TRUE(m_app->busy());
    // Waits until a tile has been requested and is being held back, so that Escape falls in the
    // middle of the work and not before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_server->hits() > 0; }, 10000));
    QTest::keyClick(m_app.get(), Qt::Key_Escape);
    // The window is free at once, although the worker is still stuck in its request.
    EXPECT_FALSE(m_app->busy());
    EXPECT_TRUE(shift()->auto_button()->isEnabled());
    EXPECT_TRUE(has_line(QStringLiteral("Đã dừng tự nắn theo ảnh vệ tinh.")));
    *release = true;
    // Letting the request go makes the stopped worker finish. The short wait after it gives a late
    // result time to reach the window, where it must open no box and move nothing.
    ASSERT_TRUE(QTest::qWaitFor([] { return running_workers() == 0; }, 60000));
    QTest::qWait(50);
    EXPECT_TRUE(take_boxes().isEmpty());
    EXPECT_EQ(m_app->shift(), (Point{0, 0}));
}

TEST_F(ImageryTest, RequestedAlignmentNeedsAProvinceAndAReadableMeridian) {
    const fs::path path = write_offset_drawing(m_env.root(), m_world, {0, 0});
    // The drawing's title names a province, but the file has a record, and its empty province is
    // what counts.
    remember_crs(path, CrsRecord{{"mode", "VN-2000 múi 3°"}, {"province", ""}, {"checked", true}});
    load(path);
    shift()->auto_align();
    EXPECT_EQ(take_boxes(), QStringList{QStringLiteral("Hãy chọn tỉnh trước, rồi mới tự nắn.")});
    m_app->crs_panel()->meridian_field()->setText(QStringLiteral("kinh tuyến?"));
    // The province is still not chosen, yet the unreadable meridian is what gets reported.
    shift()->auto_align();
    const QStringList boxes = take_boxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Lỗi tọa độ: Không đọc được kinh tuyến: 'kinh tuyến?'")))
        << boxes[0].toStdString();
    EXPECT_FALSE(m_app->busy());
}

}  // namespace
}  // namespace dovivi::desktop
