#include "desktop/app/entry.hpp"

#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/data_folder.hpp"
#include "core/platform/platform.hpp"
#include "desktop/app/crash.hpp"
#include "desktop/app/main_window.hpp"
#include "desktop/app/selftest.hpp"
#include "desktop/app/worker.hpp"
#include "desktop/ui/legal.hpp"
#include "desktop/ui/ui_theme.hpp"

namespace dovivi::desktop {

namespace fs = std::filesystem;

namespace detail {

std::optional<fs::path> file_argument(const std::vector<std::string>& args) {
    bool options_ended = false;
    for (const std::string& a : args) {
        if (!options_ended && a == "--") {
            options_ended = true;
            continue;
        }
        if (!options_ended && a.size() > 1 && a[0] == '-') continue;
        const fs::path p = platform::path_from_utf8(a);
        std::error_code ec;
        fs::path abs = fs::absolute(p, ec);
        return ec ? p : abs;
    }
    return std::nullopt;
}

}  // namespace detail

namespace {

// For looking at the window without a person in front of it (screenshots under Xvfb, start-up
// timing): DOVIVI_SCREENSHOT names a PNG that receives the whole screen once the window is
// idle — the named drawing loaded or failed — and at least DOVIVI_SCREENSHOT_DELAY_MS (default
// 600) after start; then the program quits.
void arrange_screenshot(App& window, bool expects_load) {
    const auto target = platform::env("DOVIVI_SCREENSHOT");
    if (!target) return;
    int delay = 600;
    if (const auto d = platform::env("DOVIVI_SCREENSHOT_DELAY_MS")) delay = std::atoi(d->c_str());
    auto* poll = new QTimer(&window);
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, start, delay, expects_load, path = *target] {
        const bool loaded = !expects_load || window.features() || (!window.busy() && !window.path().empty());
        if (window.busy() || !loaded || QDateTime::currentMSecsSinceEpoch() - start < delay) return;
        poll->stop();
        QScreen* screen = window.screen();
        QPixmap shot = screen != nullptr ? screen->grabWindow(0) : QPixmap();
        if (shot.isNull()) shot = window.grab();
        shot.save(QString::fromStdString(path));
        QCoreApplication::quit();
    });
    poll->start(50);
}

// For the start-up benchmark: DOVIVI_EXIT_AFTER_FIRST_PAINT ends the program as soon as the
// window has painted itself once, so the time from start to exit is the time to a visible
// window.
class FirstPaintExit : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool m_done = false;
};

int run_window(int argc, char** argv) {
    ui::enable_hidpi();
    GuardedApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromUtf8(APP_NAME));
    // Read after Qt has taken its own options ("-platform offscreen") out of argv.
    std::vector<std::string> args = platform::utf8_args(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    int rc = 0;
    {
        App window;  // takes the application's callback failures from here on
        if (platform::env("DOVIVI_EXIT_AFTER_FIRST_PAINT")) window.installEventFilter(new FirstPaintExit(&window));
        window.show();
        QTimer::singleShot(200, &window, [&window] { ui::ensure_terms(&window, window.files()); });
        // A name that is no readable file is handed over all the same: the window says why it
        // cannot open it, as it does for a file chosen in its open dialog.
        const std::optional<fs::path> file = detail::file_argument(args);
        if (file) QTimer::singleShot(300, &window, [&window, f = *file] { window.load_file(f); });
        std::error_code ec;
        arrange_screenshot(window, file && fs::is_regular_file(*file, ec));
        rc = app.exec();
    }
    // A worker still reading must not find the application torn down under it: it is not
    // waited for, so the process ends here.
    if (running_workers() > 0) {
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    return rc;
}

}  // namespace

int run(int argc, char** argv) {
    platform::fail_oversized_writes();
    platform::keep_large_blocks_apart();
    std::vector<std::string> args = platform::utf8_args(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    // The self-test alone: no window, no hooks, nothing in the error log.
    if (!args.empty() && args[0] == "--selftest") {
        if (args.size() < 2) {
            platform::prepare_console();
            std::fputs("Thiếu đường dẫn file báo cáo: didovivi --selftest BÁO_CÁO\n", stderr);
            return 1;
        }
        return run_selftest(platform::path_from_utf8(args[1]));
    }

    install_crash_hooks();
    remove_stale_temporaries();
    try {
        return run_window(argc, argv);
    } catch (...) {
        _log_crash(std::current_exception());
        return 1;
    }
}

}  // namespace dovivi::desktop
