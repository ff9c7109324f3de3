// How responsive the window stays while it opens a large drawing: the longest gap between the
// ticks of a 5 ms timer on the window thread during the load, next to the load's own time.
// Every heavy step (read, cleaning, layers, coordinate decision) runs on the load worker, so
// the window thread only paints and applies the result.
//
//   window_load [DRAWING] [RUNS]     (default /work/bench-data/plan_50mb.dxf, 3 runs)
// Each run reads the drawing itself ("Đọc lại từ file gốc") and then once from the cache, and
// times one more frame of the loaded drawing, from redraw() until it is in (the map view draws
// on a worker of its own while the window thread goes on);
// medians over the runs. Runs on any Qt platform (offscreen by default).

#include <QCheckBox>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/platform/platform.hpp"
#include "desktop/app/crash.hpp"
#include "desktop/app/main_window.hpp"
#include "desktop/app/worker.hpp"
#include "desktop/viewer/viewer.hpp"

namespace {

struct Sample {
    double load_s = 0;
    double max_gap_ms = 0;
    double frame_ms = 0;  // one more frame of the loaded drawing, from redraw() until it is in
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

Sample measure(dovivi::desktop::App& app, const std::filesystem::path& drawing, bool reread) {
    app.reread_option()->setChecked(reread);
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 max_gap = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (std::getenv("WINDOW_LOAD_TRACE") && now - last > 25000000)
            std::fprintf(stderr, "  gap %.1f ms at %.2f s (%s)\n", (now - last) / 1e6, now / 1e9,
                         app.busy() ? "loading" : "idle");
        max_gap = std::max(max_gap, now - last);
        last = now;
    });
    clock.start();
    tick.start();
    app.load_file(drawing);
    while (app.busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The result applied, the map redrawn: the last gaps count too.
    QTest::qWait(100);
    tick.stop();
    const double total = clock.nsecsElapsed() / 1e9 - 0.1;
    QElapsedTimer frame;
    frame.start();
    const std::size_t frames = app.map_view()->frames_rendered();
    app.map_view()->redraw();
    while (!app.map_view()->settled() || app.map_view()->frames_rendered() == frames)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return {total, max_gap / 1e6, frame.nsecsElapsed() / 1e6};
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    dovivi::platform::keep_large_blocks_apart();  // as the window does
    const std::filesystem::path drawing = argc > 1 ? argv[1] : "/work/bench-data/plan_50mb.dxf";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (!std::filesystem::exists(drawing)) {
        std::fprintf(stderr, "missing %s (make it with ../shared/bench/gen_big_dxf.py --size-mb 50 --seed 1)\n",
                     drawing.c_str());
        return 1;
    }
    const auto data = std::filesystem::temp_directory_path() / "dovivi_window_load_bench";
    std::filesystem::create_directories(data);
    ::setenv("LOCALAPPDATA", data.c_str(), 1);

    dovivi::desktop::GuardedApplication qapp(argc, argv);
    dovivi::desktop::App app;
    app.show();
    (void)QTest::qWaitForWindowExposed(&app);

    std::vector<double> file_s, file_gap, cache_s, cache_gap, frame_ms;
    for (int i = 0; i < runs; ++i) {
        const Sample f = measure(app, drawing, true);
        const Sample c = measure(app, drawing, false);
        std::printf("run %d: file %.2f s, longest gap %.1f ms; cache %.2f s, longest gap %.1f ms; one frame %.1f ms\n",
                    i + 1, f.load_s, f.max_gap_ms, c.load_s, c.max_gap_ms, c.frame_ms);
        frame_ms.push_back(c.frame_ms);
        file_s.push_back(f.load_s);
        file_gap.push_back(f.max_gap_ms);
        cache_s.push_back(c.load_s);
        cache_gap.push_back(c.max_gap_ms);
    }
    std::printf(
        "median over %d runs: read from the drawing %.2f s with the event loop's longest gap %.1f ms; "
        "from the cache %.2f s with %.1f ms (bound: 50 ms)\n",
        runs, median(file_s), median(file_gap), median(cache_s), median(cache_gap));
    while (dovivi::desktop::running_workers() > 0) QTest::qWait(50);
    std::filesystem::remove_all(data);
    return 0;
}
