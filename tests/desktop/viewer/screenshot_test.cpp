// The map view on a real X server: the sample drawing over imagery from a loopback tile
// server, shot from the screen and saved beside the test program as mapview_screenshot.png.
//
// The test starts Xvfb and runs this same program again on it (Qt's platform is chosen once
// per process), in the disabled test below, which builds the window and takes the shot. Run
// by hand, the disabled test also shows other states for a look:
//   DISPLAY=:98 QT_QPA_PLATFORM=xcb DOVIVI_SHOT_OUT=shot.png [DOVIVI_SHOT_FILE=plan.dxf]
//   [DOVIVI_SHOT_MERIDIAN=104.75] [DOVIVI_SHOT_THEME=light] [DOVIVI_SHOT_TAB=1]
//   [DOVIVI_SHOT_BASE="Không nền"] [DOVIVI_SHOT_POPUP=snap|base] [DOVIVI_SHOT_STATE=empty|loading]
//   [DOVIVI_SHOT_TOOL=dist|area] [DOVIVI_SHOT_TILES=error|garbage] [DOVIVI_SHOT_SIZE=1600x1000]
//   [DOVIVI_SHOT_ZOOM=50] screenshot_test
//   --gtest_also_run_disabled_tests
//   --gtest_filter='*DISABLED_Shoot'

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <set>

#include "core/imagery/synthetic_world.hpp"
#include "core/imagery/tile_server.hpp"
#include "core/model/cleaning.hpp"
#include "core/readers/dxf_rivovu.hpp"
#include "desktop/app/qt_text.hpp"
#include "desktop/ui/ui_theme.hpp"
#include "desktop/viewer/viewer.hpp"
#include "support/scoped_env.hpp"

namespace dovivi::desktop {
namespace {

namespace fs = std::filesystem;

QString env(const char* name, const QString& fallback = {}) {
    const QByteArray v = qgetenv(name);
    return v.isEmpty() ? fallback : QString::fromUtf8(v);
}

fs::path program_dir() {
    return fs::canonical("/proc/self/exe").parent_path();
}

// The drawing as the window shows it: read, far-away junk and duplicates dropped, layers sorted.
std::pair<FeatureList, std::vector<std::string>> read_drawing(const fs::path& p) {
    std::vector<Feature> fs = drop_duplicates(drop_outliers(read_dxf(p)).kept).kept;
    std::set<std::string> names;
    for (const Feature& f : fs) names.insert(f.layer);
    return {std::make_shared<const std::vector<Feature>>(std::move(fs)), {names.begin(), names.end()}};
}

TEST(MapViewScreenshot, DISABLED_Shoot) {
    const QString out = env("DOVIVI_SHOT_OUT");
    ASSERT_FALSE(out.isEmpty());
    const double meridian = env("DOVIVI_SHOT_MERIDIAN", QStringLiteral("105")).toDouble();
    const QStringList size = env("DOVIVI_SHOT_SIZE", QStringLiteral("1280x800")).split(QLatin1Char('x'));

    const QString state = env("DOVIVI_SHOT_STATE");
    const fs::path file =
        env("DOVIVI_SHOT_FILE", QString::fromUtf8(DOVIVI_SOURCE_DIR "/assets/sample.dxf")).toStdString();
    auto [features, layers] = read_drawing(file);
    const auto scene = MapView::prepare(features, layers);
    ASSERT_TRUE(scene->has_data());
    const Box e = *scene->extent();

    // Satellite tiles of a made-up countryside around the drawing, from loopback.
    const test::SyntheticWorld world(Converter("vn2000_3", meridian), {(e.xmin + e.xmax) / 2, (e.ymin + e.ymax) / 2});
    // DOVIVI_SHOT_TILES=error or garbage: a server that answers 500 or bytes that are no image.
    const QString tiles = env("DOVIVI_SHOT_TILES");
    test::TileServer server([&](const test::TileRequest& t, httplib::Response& res) {
        if (tiles == QLatin1String("error"))
            res.status = 500;
        else if (tiles == QLatin1String("garbage"))
            res.set_content("not a picture", "image/jpeg");
        else
            res.set_content(encode_jpeg(world.tile(t.z, t.x, t.y)), "image/jpeg");
    });
    dovivi::testing::set_env("DOVIVI_TILE_SERVER", server.url().c_str());

    QWidget root;
    ui::apply_theme(&root);
    auto* layout = new QVBoxLayout(&root);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new MapView(&root, [meridian] { return Converter("vn2000_3", meridian); });
    layout->addWidget(view);
    root.resize(size.value(0).toInt(), size.value(1).toInt());
    root.move(0, 0);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));

    if (env("DOVIVI_SHOT_THEME") == QLatin1String("light")) view->toggle_theme();
    if (state != QLatin1String("empty")) {
        view->load(scene);
        view->set_message(QStringLiteral("Đã mở từ file gốc — %1 đối tượng.").arg(features->size()), "ok");
        const QString base = env("DOVIVI_SHOT_BASE", QStringLiteral("Vệ tinh"));
        view->set_basemap(base);
        if (base != QStringLiteral("Không nền")) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return view->basemap() && !view->basemap()->busy(); }, 20000));
        }
        // Zoomed in about the centre, to see labels at the size they are read at.
        if (const double zoom = env("DOVIVI_SHOT_ZOOM", QStringLiteral("1")).toDouble(); zoom > 1) view->_zoom_at(zoom);
        // The poll's redraw, then the frame.
        QTest::qWait(400);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->settled() && view->frames_rendered() > 0; }, 20000));
    }
    if (const QString tool = env("DOVIVI_SHOT_TOOL"); !tool.isEmpty()) {
        view->start_measure(tool);
        QWidget* c = view->canvas();
        for (const QPoint at : {QPoint(c->width() / 3, c->height() / 2), QPoint(c->width() / 2, c->height() / 3)})
            QTest::mouseClick(c, Qt::LeftButton, {}, at);
        QTest::mouseMove(c, QPoint(c->width() * 2 / 3, c->height() / 2));
    }
    if (state == QLatin1String("loading")) view->set_loading(QStringLiteral("Đang đọc plan_50mb.dxf…"));
    view->tabs()->setCurrentIndex(env("DOVIVI_SHOT_TAB", QStringLiteral("0")).toInt());
    QTest::qWait(200);

    const QString popup = env("DOVIVI_SHOT_POPUP");
    if (popup == QLatin1String("snap")) {
        view->snap_menu()->popup(view->btn_snap()->mapToGlobal(QPoint(0, view->btn_snap()->height())));
        view->snap_menu()->setActiveAction(view->snap_menu()->actions().at(3));  // as under the pointer
    } else if (popup == QLatin1String("base"))
        view->base_choice()->showPopup();
    QTest::qWait(popup.isEmpty() ? 100 : 700);

    // From the screen, so open pop-ups are in the picture.
    const QPixmap shot = root.screen()->grabWindow(0, 0, 0, root.width(), root.height());
    ASSERT_TRUE(shot.save(out));
    if (auto* menu = QApplication::activePopupWidget()) menu->close();
}

// Xvfb on a display nobody uses, stopped when the test ends.
class Xvfb {
  public:
    Xvfb() {
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (exe.isEmpty()) return;
        for (int n = 140; n < 200; ++n) {
            if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
                QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            m_proc.start(exe, {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                               QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!m_proc.waitForStarted(5000)) return;
            if (QTest::qWaitFor([n] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); },
                                10000)) {
                m_display = QStringLiteral(":%1").arg(n);
                return;
            }
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    ~Xvfb() {
        if (m_proc.state() == QProcess::NotRunning) return;
        m_proc.terminate();
        if (!m_proc.waitForFinished(5000)) m_proc.kill();
        m_proc.waitForFinished(5000);
    }
    const QString& display() const { return m_display; }

  private:
    QProcess m_proc;
    QString m_display;
};

TEST(MapViewScreenshot, TheSampleDrawingOverLoopbackImageryOnARealXServer) {
    Xvfb x;
    if (x.display().isEmpty()) GTEST_SKIP() << "Xvfb is not available";
    const QString out = QString::fromStdString((program_dir() / "mapview_screenshot.png").string());
    QFile::remove(out);

    QProcess child;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("DISPLAY"), x.display());
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    e.insert(QStringLiteral("DOVIVI_SHOT_OUT"), out);
    child.setProcessEnvironment(e);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(qpath(fs::canonical("/proc/self/exe")),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=MapViewScreenshot.DISABLED_Shoot")});
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitCode(), 0);

    const QImage img = QImage(out).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(img.size(), QSize(1280, 800));
    // Left: the dark side panel and its layer list. Right: imagery (the synthetic fields are green and brown,
    // never grey) under the drawing, whose white parcel outlines and texts lie on top.
    EXPECT_EQ(img.pixelColor(300, 10), QColor(ui::C.panel));
    EXPECT_EQ(img.pixelColor(100, 700), QColor(ui::C.field));  // the layer list
    int fields = 0, white = 0;
    for (int y = 60; y < 740; y += 2)
        for (int x = 400; x < 1270; x += 2) {
            const QColor c = img.pixelColor(x, y);
            fields += (c.green() > c.blue() + 25) ? 1 : 0;
            white += (c.red() > 200 && c.green() > 200 && c.blue() > 200) ? 1 : 0;
        }
    EXPECT_GT(fields, 20000);
    EXPECT_GT(white, 200);
}

}  // namespace
}  // namespace dovivi::desktop
