// Saving the A3 landscape page of a large drawing at 1:2000 from the print dialog of the real
// window, next to `didovivi-cli pdf` making the same page in the same run, and how long the
// window's event loop went without running meanwhile (the longest gap between the ticks of a
// 5 ms timer on the window thread).
//
//   print_dialog [DRAWING] [RUNS]     (default /work/bench-data/plan_50mb.dxf, 5 runs)
//
// The window opens the drawing once; the dialog is opened with the map view's print button and
// keeps its defaults (A3, landscape, 1:2000, frame, grid, texts, white paper). Per run:
//   dialog  click on "📄  Xuất PDF…" until the status line reports the page (the save dialog
//           is answered by a timer polling every 5 ms, so up to a few ms of that are included);
//   cli     the tool's wall time for the same page, its source cache warm (it reads the drawing's
//           cached project file, then builds the page);
//   page    build_pdf alone, in this process, on the options the dialog collects: the floor
//           that both of the above stand on;
//   idle    the longest gap of the same 5 ms timer over one second with nothing running: what
//           the scheduler alone costs on this machine, the yardstick for the gaps of the job.
// The gaps of the job are counted from the click's return (the save dialog has been answered
// and closed, the job has started) to the page; a gap that spans the save dialog's closing
// counts for the save dialog. The worker runs at a lowered priority (the window's workers all
// do), so on a busy machine the job may take longer than the page alone.
// Medians over the runs; the first, warming run is not counted. Offscreen unless told otherwise.

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/printing/printing.hpp"
#include "desktop/app/crash.hpp"
#include "desktop/app/main_window.hpp"
#include "desktop/app/worker.hpp"
#include "desktop/printing/printing.hpp"
#include "desktop/support/save_dialog_answer.hpp"
#include "desktop/viewer/viewer.hpp"
#include "window_bench.hpp"

namespace fs = std::filesystem;
using namespace dovivi;
using namespace dovivi::desktop;

namespace {

struct DialogRun {
    double seconds = 0;        // click to the finished page
    double job_seconds = 0;    // the job alone: from its start (the save dialog closed) to the page
    double max_gap_ms = 0;     // while the job ran
    double dialog_gap_ms = 0;  // while the save dialog was built, shown and answered
};

DialogRun save_from_dialog(PrintDialog* d, const fs::path& out) {
    test::SaveDialogAnswer answer(QString::fromStdString(out.string()));
    bench::LoopGaps gaps;
    // The save dialog runs inside the click; the job has started when the click returns.
    QTest::mouseClick(d->btn_pdf(), Qt::LeftButton);
    const double job_start = gaps.seconds();
    const double dialog_gap_ms = gaps.split_ms();
    // Blocks until an event comes, at the latest the next tick: the overload with a time limit
    // would spin and take a core from the worker.
    while (d->running()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = gaps.seconds();
    const double max_gap_ms = gaps.split_ms();
    if (!d->status()->text().startsWith(QStringLiteral("Đã tạo PDF"))) {
        std::fprintf(stderr, "the dialog did not make the page: %s\n", d->status()->text().toUtf8().constData());
        std::exit(1);
    }
    return {seconds, seconds - job_start, max_gap_ms, dialog_gap_ms};
}

double run_cli(const fs::path& cli, const fs::path& drawing, const fs::path& out) {
    return bench::run_cli(
        cli, {QStringLiteral("pdf"), QString::fromStdString(drawing.string()), QString::fromStdString(out.string()),
              QStringLiteral("--paper"), QStringLiteral("A3"), QStringLiteral("--scale"), QStringLiteral("1:2000")});
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<bench::WindowBench> setup = bench::window_bench_setup(argc, argv, "dovivi_print_dialog_bench");
    if (!setup) return 1;
    const auto& [drawing, runs, cli, data] = *setup;

    GuardedApplication qapp(argc, argv);
    App app;
    app.resize(1600, 1000);
    app.show();
    (void)QTest::qWaitForWindowExposed(&app);
    app.load_file(drawing);
    (void)QTest::qWaitFor([&] { return !app.busy(); }, 600000);
    QTest::qWait(1500);  // the first frame and the background check after the load

    QTest::mouseClick(app.map_view()->btn_print(), Qt::LeftButton);
    PrintDialog* d = app.map_view()->findChild<PrintDialog*>();
    if (d == nullptr) {
        std::fprintf(stderr, "the print button opened no dialog\n");
        return 1;
    }
    (void)QTest::qWaitForWindowExposed(d);
    std::printf("%s, %s\n", drawing.filename().c_str(), d->cover()->text().toUtf8().constData());

    std::vector<double> dialog_s, job_s, gap_ms, cli_s, page_s, idle_ms, dialog_gap_ms;
    for (int i = 0; i <= runs; ++i) {
        const fs::path out = data / "out" / ("dialog_" + std::to_string(i) + ".pdf");
        const DialogRun r = save_from_dialog(d, out);
        const double c = run_cli(cli, drawing, data / "out" / "cli.pdf");
        QElapsedTimer clock;
        clock.start();
        printing::build_pdf(data / "out" / "page.pdf", d->_snapshot());
        const double p = clock.nsecsElapsed() / 1e9;
        const double idle = bench::idle_gap_ms();
        std::printf(
            "%s %d: dialog %.3f s, of which the job %.3f s (longest gap %.1f ms; %.1f ms while the save dialog "
            "ran; %.1f ms idle), cli %.3f s, page alone %.3f s; %ju / %ju bytes\n",
            i == 0 ? "warm-up" : "run", i, r.seconds, r.job_seconds, r.max_gap_ms, r.dialog_gap_ms, idle, c, p,
            std::uintmax_t(fs::file_size(out)), std::uintmax_t(fs::file_size(data / "out" / "cli.pdf")));
        if (i == 0) continue;
        dialog_s.push_back(r.seconds);
        job_s.push_back(r.job_seconds);
        gap_ms.push_back(r.max_gap_ms);
        cli_s.push_back(c);
        page_s.push_back(p);
        idle_ms.push_back(idle);
        dialog_gap_ms.push_back(r.dialog_gap_ms);
    }
    std::printf(
        "median over %d runs: from the dialog %.3f s = %.2f × didovivi-cli pdf %.3f s (bound 1.2 ×); the job "
        "after the save dialog %.3f s; the page alone %.3f s; the event loop's longest gap while the job ran %.1f ms "
        "(idle %.1f ms; while the save dialog ran %.1f ms)\n",
        runs, bench::median(dialog_s), bench::median(dialog_s) / bench::median(cli_s), bench::median(cli_s),
        bench::median(job_s), bench::median(page_s), bench::median(gap_ms), bench::median(idle_ms),
        bench::median(dialog_gap_ms));

    d->close();
    while (running_workers() > 0) QTest::qWait(50);
    fs::remove_all(data);
    return 0;
}
