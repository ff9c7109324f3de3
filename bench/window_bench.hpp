#pragma once
// What the benchmarks of the real window share: the median of their runs, the longest gap of
// the window thread's event loop, the tool's whole-process time for the same work, and the
// set-up of a run (the drawing, its own data folder, no way to reach the Internet).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

namespace dovivi::bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The longest gap between the ticks of a 5 ms timer on the window thread, from construction.
class LoopGaps {
  public:
    LoopGaps() {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(5);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { close_gap(); });
        m_clock.start();
        m_tick.start();
    }
    LoopGaps(const LoopGaps&) = delete;
    LoopGaps& operator=(const LoopGaps&) = delete;

    // The longest gap since construction or the last split, the one open now included; the
    // next split counts from here.
    double split_ms() {
        close_gap();
        const qint64 longest = m_longest;
        m_longest = 0;
        return longest / 1e6;
    }
    double seconds() const { return m_clock.nsecsElapsed() / 1e9; }

  private:
    void close_gap() {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }

    QElapsedTimer m_clock;
    QTimer m_tick;
    qint64 m_last = 0, m_longest = 0;
};

// The longest gap of a second of an idle event loop: what the scheduler alone costs here.
inline double idle_gap_ms() {
    LoopGaps gaps;
    // Blocks until an event comes, at the latest the next tick: the overload with a time limit
    // would spin and take a core from any worker.
    while (gaps.seconds() < 1.0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return gaps.split_ms();
}

// The wall time of one whole run of the tool with args; ends the benchmark when it fails.
inline double run_cli(const std::filesystem::path& cli, const QStringList& args) {
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    p.start(QString::fromStdString(cli.string()), args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "didovivi-cli %s failed: %s\n", args.value(0).toUtf8().constData(),
                     p.readAllStandardError().constData());
        std::exit(1);
    }
    return clock.nsecsElapsed() / 1e9;
}

struct WindowBench {
    std::filesystem::path drawing;  // argv[1], by default the 50 MB plan
    int runs = 5;                   // argv[2]
    std::filesystem::path cli;      // the tool built beside the benchmark
    std::filesystem::path data;     // the window's data folder, with an empty "out" inside
};

// Reads "[DRAWING] [RUNS]", makes a fresh data folder named name in the temporary folder and
// points the window at it and at a tile server that never answers, so that neither the
// window's background alignment check nor the tool's imagery step reaches the Internet.
// No value (and a message) when the drawing is missing.
inline std::optional<WindowBench> window_bench_setup(int argc, char** argv, const char* name) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    WindowBench b;
    b.drawing = argc > 1 ? argv[1] : "/work/bench-data/plan_50mb.dxf";
    b.runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (!std::filesystem::exists(b.drawing)) {
        std::fprintf(stderr, "missing %s (make it with ../shared/bench/gen_big_dxf.py --size-mb 50 --seed 1)\n",
                     b.drawing.c_str());
        return std::nullopt;
    }
    b.cli = std::filesystem::canonical("/proc/self/exe").parent_path() / "didovivi-cli";
    b.data = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(b.data);
    std::filesystem::create_directories(b.data / "out");
    ::setenv("LOCALAPPDATA", b.data.c_str(), 1);
    ::setenv("DOVIVI_TILE_SERVER", "http://127.0.0.1:9", 1);
    return b;
}

}  // namespace dovivi::bench
