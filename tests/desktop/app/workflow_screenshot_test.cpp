// Screenshots of the window's workflows for a look, on a real X server:
//   Xvfb :97 -screen 0 1920x1080x24 &
//   DISPLAY=:97 QT_QPA_PLATFORM=xcb DOVIVI_SHOT_OUT=folder workflow_screenshot_test
//   --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_Shoot'
// writes wf_export_tab.png (the export tab's cards), wf_crs_card.png, wf_province_dialog.png,
// wf_shift_line.png, wf_aligning.png (an alignment in progress) and wf_error.png (a failed
// export's error box).

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/imagery/tile_server.hpp"
#include "core/readers/dxf_writer.hpp"
#include "desktop/app/crs_panel.hpp"
#include "desktop/app/export_workflow.hpp"
#include "desktop/app/qt_text.hpp"
#include "desktop/app/shift_control.hpp"
#include "desktop/support/window_fixture.hpp"

namespace dovivi::desktop {
namespace {

namespace fs = std::filesystem;

const fs::path SAMPLE = fs::path(DOVIVI_SOURCE_DIR) / "assets" / "sample.dxf";

class WorkflowScreenshot : public testing::WindowTest {};

TEST_F(WorkflowScreenshot, DISABLED_Shoot) {
    const QString out = qEnvironmentVariable("DOVIVI_SHOT_OUT");
    ASSERT_FALSE(out.isEmpty());
    const fs::path folder = out.toStdString();
    fs::create_directories(folder);
    // Tiles that come only when released, so that an alignment stays in progress.
    auto release = std::make_shared<std::atomic<bool>>(false);
    test::TileServer server([release](const test::TileRequest&, httplib::Response& res) {
        for (int i = 0; i < 2000 && !*release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.status = 404;
    });
    testing::ScopedEnv tiles("DOVIVI_TILE_SERVER", server.url());
    auto shoot_screen = [&](const char* name) {
        QTest::qWait(400);
        QApplication::primaryScreen()->grabWindow(0).save(qpath((folder / name)));
    };
    auto shoot_widget = [&](QWidget* w, const char* name) {
        QTest::qWait(300);
        w->grab().save(qpath((folder / name)));
    };
    auto card_of = [](QWidget* w) {
        while (w->parentWidget() != nullptr && w->property("variant").toString() != QStringLiteral("Card"))
            w = w->parentWidget();
        return w;
    };

    load(SAMPLE);
    m_app->map_view()->tabs()->setCurrentIndex(3);
    shoot_screen("wf_export_tab.png");
    shoot_widget(card_of(m_app->crs_panel()->mode_list()), "wf_crs_card.png");

    m_app->map_view()->on_calibrate({560100, 2070100}, {560112.5, 2070095});
    shoot_widget(card_of(m_app->shift_control()->shift_line()), "wf_shift_line.png");
    m_app->shift_control()->reset_shift();

    m_app->shift_control()->auto_button()->click();
    QTest::qWait(600);
    shoot_screen("wf_aligning.png");
    QTest::keyClick(m_app.get(), Qt::Key_Escape);
    *release = true;

    // An export into a folder that cannot be made (a file stands in its place).
    const fs::path blocked = m_env.root() / "khong_ghi_duoc";
    { std::ofstream(blocked) << "x"; }
    ExportWorkflow* ew = m_app->export_workflow();
    ew->_prepare_export([&](PreparedExport p) { ew->_run_export(std::move(p), blocked / "ban_do.kmz", false); });
    wait_idle();
    shoot_screen("wf_error.png");
    testing::take_boxes();

    // A drawing whose texts name no province: the dialog.
    dxf::Writer w;
    w.layer("THUA", 7);
    dxf::Props props;
    props.layer = "THUA";
    for (int i = 0; i < 6; ++i) {
        const double x = 550000 + i * 40.0, y = 2300000;
        const Point square[] = {{x, y}, {x + 30, y}, {x + 30, y + 30}, {x, y + 30}};
        w.lwpolyline(square, true, props);
    }
    w.save(m_env.root() / "khong_ten.dxf");
    load(m_env.root() / "khong_ten.dxf");
    QTest::qWait(300);
    shoot_screen("wf_province_dialog.png");
}

}  // namespace
}  // namespace dovivi::desktop
