// Exporting a large drawing to KMZ from the real window, next to `didovivi-cli export` writing
// the same file with the same options and coordinate choice in the same run, and how long the
// window's event loop went without running meanwhile (the longest gap between the ticks of a
// 5 ms timer on the window thread).
//
//   export_window [DRAWING] [RUNS]     (default /work/bench-data/plan_50mb.dxf, 5 runs)
//
// The window opens the drawing once and keeps the export card's defaults. Per run:
//   window  the export card's checks and the export worker to the chosen file (what the header's
//           "🌏  Xuất KMZ" runs once its save dialog has been answered), until the window is
//           idle again with the file written; the question "open it?" that follows is not timed;
//   cli     the tool's wall time for the same file, its source cache warm (it reads the
//           drawing's cached project file, decides the coordinate system, then exports);
//   core    the export's steps alone, in this process, on the window's features (copy, labels,
//           filter, KML, file): the floor both of the above stand on.
// Medians over the runs; the first, warming run is not counted. Offscreen unless told otherwise.

#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/export/kml_writer.hpp"
#include "core/model/cleaning.hpp"
#include "desktop/app/crash.hpp"
#include "desktop/app/export_workflow.hpp"
#include "desktop/app/main_window.hpp"
#include "desktop/app/worker.hpp"
#include "window_bench.hpp"

namespace fs = std::filesystem;
using namespace dovivi;
using namespace dovivi::desktop;

namespace {

struct WindowRun {
    double seconds = 0;
    double max_gap_ms = 0;
};

WindowRun export_from_window(App& app, const fs::path& out) {
    bench::LoopGaps gaps;
    ExportWorkflow* w = app.export_workflow();
    w->_prepare_export([&](PreparedExport p) { w->_run_export(std::move(p), out, false); });
    while (app.busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double seconds = gaps.seconds();
    const double max_gap_ms = gaps.split_ms();
    // "Đã xuất KMZ. Mở bằng Google Earth ngay?": no.
    QTest::qWait(20);
    for (QWidget* w : QApplication::allWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) box->close();
    if (!fs::exists(out)) {
        std::fprintf(stderr, "the window wrote no file\n");
        std::exit(1);
    }
    return {seconds, max_gap_ms};
}

double run_cli(const fs::path& cli, const fs::path& drawing, const fs::path& out, const std::string& province) {
    QStringList args = {QStringLiteral("export"), QString::fromStdString(drawing.string()),
                        QString::fromStdString(out.string())};
    if (!province.empty()) args << QStringLiteral("--province") << QString::fromStdString(province);
    return bench::run_cli(cli, args);
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<bench::WindowBench> setup = bench::window_bench_setup(argc, argv, "dovivi_export_window_bench");
    if (!setup) return 1;
    const auto& [drawing, runs, cli, data] = *setup;

    GuardedApplication qapp(argc, argv);
    App app;
    app.resize(1600, 1000);
    app.show();
    (void)QTest::qWaitForWindowExposed(&app);
    app.load_file(drawing);
    while (app.busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QTest::qWait(1500);  // the first frame, the province dialog or the background check after the load
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d != nullptr && d->isVisible()) d->reject();
    const std::string province = app.crs().province;
    if (app.crs().code() != "wgs84" && province.empty()) {
        std::fprintf(stderr, "the window settled no province for %s\n", drawing.c_str());
        return 1;
    }
    std::printf("%s, %s, province %s\n", drawing.filename().c_str(), app.crs().mode.c_str(),
                province.empty() ? "-" : province.c_str());

    std::vector<double> window_s, gap_ms, cli_s;
    for (int i = 0; i <= runs; ++i) {
        const fs::path out = data / "out" / ("window_" + std::to_string(i) + ".kmz");
        const WindowRun r = export_from_window(app, out);
        const fs::path theirs = data / "out" / ("cli_" + std::to_string(i) + ".kmz");
        const double c = run_cli(cli, drawing, theirs, province);
        std::printf("%s %d: window %.3f s (longest gap %.1f ms), cli %.3f s; %ju / %ju bytes\n",
                    i == 0 ? "warm-up" : "run", i, r.seconds, r.max_gap_ms, c, std::uintmax_t(fs::file_size(out)),
                    std::uintmax_t(fs::file_size(theirs)));
        {
            // The export's core steps alone, in this process, on the window's features.
            QElapsedTimer t;
            t.start();
            std::vector<Feature> chosen = *app.features();
            const double copy_s = t.nsecsElapsed() / 1e9;
            assign_labels(chosen);
            const double labels_s = t.nsecsElapsed() / 1e9;
            const std::vector<Feature> kept = filter_for_export(chosen, true, true);
            const double filter_s = t.nsecsElapsed() / 1e9;
            KmlOptions k;
            k.title = drawing.filename().string();
            const std::string kml = build_kml(kept, app.converter(), k);
            const double kml_s = t.nsecsElapsed() / 1e9;
            save(data / "out" / "core.kmz", kml);
            std::printf("  core alone: copy %.3f, labels %.3f, filter %.3f, kml %.3f, save %.3f s\n", copy_s,
                        labels_s - copy_s, filter_s - labels_s, kml_s - filter_s, t.nsecsElapsed() / 1e9 - kml_s);
        }
        fs::remove(out);
        fs::remove(theirs);
        if (i == 0) continue;
        window_s.push_back(r.seconds);
        gap_ms.push_back(r.max_gap_ms);
        cli_s.push_back(c);
    }
    std::printf(
        "median over %d runs: from the window %.3f s = %.2f × didovivi-cli export %.3f s (bound 1.2 ×); the event "
        "loop's longest gap while exporting %.1f ms (worst run %.1f ms)\n",
        runs, bench::median(window_s), bench::median(window_s) / bench::median(cli_s), bench::median(cli_s),
        bench::median(gap_ms), *std::max_element(gap_ms.begin(), gap_ms.end()));

    while (running_workers() > 0) QTest::qWait(50);
    fs::remove_all(data);
    return 0;
}
