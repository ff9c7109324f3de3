// The real program under a virtual X server: started with the sample drawing on its command
// line, it opens it and saves a picture of the screen into the build folder
// (screenshots/didovivi_sample.png), the picture a person looks at to judge the window.

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <filesystem>
#include <fstream>

#include "desktop/app/qt_text.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;

TEST(WindowUnderXvfb, OpensTheSampleFromTheCommandLineAndShowsIt) {
    const QString xvfb_run = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb_run.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";

    dovivi::testing::ScopedDataDir env_dir;
    // The terms were accepted before, so the screen shows the window itself.
    fs::create_directories(env_dir.data());
    std::ofstream(env_dir.data() / "settings.json") << "{\"terms_accepted\": \"1.1\"}";

    const fs::path shot = fs::path(DOVIVI_BUILD_DIR) / "screenshots" / "didovivi_sample.png";
    fs::create_directories(shot.parent_path());
    fs::remove(shot);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("LOCALAPPDATA"), desktop::qpath(env_dir.root()));
    env.insert(QStringLiteral("DOVIVI_SCREENSHOT"), desktop::qpath(shot));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(xvfb_run, {QStringLiteral("-a"), QStringLiteral("-s"),
                       QStringLiteral("-screen 0 1920x1080x24 -nolisten tcp"), QStringLiteral(DOVIVI_DIDOVIVI),
                       QString::fromStdString((fs::path(DOVIVI_SOURCE_DIR) / "assets" / "sample.dxf").string())});
    ASSERT_TRUE(p.waitForFinished(120000)) << "the window did not close after its screenshot";
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    const QImage img(desktop::qpath(shot));
    ASSERT_FALSE(img.isNull()) << "no screenshot at " << shot;
    EXPECT_EQ(img.size(), QSize(1920, 1080));
    // The window (86% of the screen, centred) shows the header in the panel colour, the
    // accent of "Xuất KMZ" enabled by the loaded drawing, and the drawing on the black map.
    int panel = 0, accent = 0, drawn = 0;
    const QRect window(134, 50, 1651, 928);
    for (int y = window.top(); y < window.bottom(); y += 2) {
        for (int x = window.left(); x < window.right(); x += 2) {
            const QRgb c = img.pixel(x, y) & 0xffffff;
            panel += c == 0x1e222a;
            accent += c == 0x2c6cd0;
            drawn += x > 600 && qRed(c) + qGreen(c) + qBlue(c) > 300;
        }
    }
    EXPECT_GT(panel, 1000);
    EXPECT_GT(accent, 200);
    EXPECT_GT(drawn, 200);
}

}  // namespace
}  // namespace dovivi
