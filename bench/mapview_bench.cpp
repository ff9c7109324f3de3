// The map view's own cost on a big drawing, driving the real MapView offscreen with its canvas
// at 1920 × 1080, next to the renderer alone drawing the same scene and view in the same run.
//
// Drawing: the ~50 MB synthetic plan (DOVIVI_BENCH_DXF overrides the path)
//   python3 ../shared/bench/gen_big_dxf.py --size-mb 50 --seed 1 -o /work/bench-data/plan_50mb.dxf
// read and cleaned as the window does, its scene prepared on a worker thread.
//
//   Renderer/<zoom>   yardstick: render() into a 1920 × 1080 ARGB32 surface, same scene,
//                     view and options as the view's frame, nothing else
//   Frame/<zoom>      MapView::redraw() until the frame is in and the canvas repaint that
//                     shows it (zoom 1: the whole drawing; zoom 50: 1/50 of the extent across)
//   (both: wall time, and CPU time of the whole process over all its threads)
//   Paint/<zoom>      the canvas repainting the frame in place (a copy of its pixels onto
//                     the window's backing store), no frame drawn
//   PanDrag           press, 100 motions (each painted), release, and the one frame that
//                     follows; counters: renders during the drag, and the release frame from
//                     the moment it starts (30 ms after the release) until it is on the canvas
//   LoadStall         the drawing read and prepared on a worker while the window thread runs
//                     its event loop, until the first frame is on the canvas: the longest time
//                     one event took the window thread (load(scene) and the frame's arrival
//                     included), the longest gap between two ticks of a 2 ms timer (which also
//                     counts time the system gave to other work), and the resident memory after
//                     the load against the file's size

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "core/model/cleaning.hpp"
#include "core/platform/platform.hpp"
#include "core/readers/dxf_rivovu.hpp"
#include "core/render/renderer.hpp"
#include "desktop/ui/ui_theme.hpp"
#include "desktop/viewer/viewer.hpp"

namespace fs = std::filesystem;
using namespace dovivi;
using dovivi::desktop::MapView;

namespace {

constexpr int W = 1920, H = 1080;

fs::path drawing_path() {
    const char* p = std::getenv("DOVIVI_BENCH_DXF");
    return p && *p ? fs::path(p) : fs::path("/work/bench-data/plan_50mb.dxf");
}

// Resident memory of this process in bytes.
double rss_bytes() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            in >> kb;
            return kb * 1024.0;
        }
        std::getline(in, key);
    }
    return 0;
}

// The scene as the window's load worker makes it: read, cleaned, layers sorted, prepared.
std::shared_ptr<const Scene> read_scene(const fs::path& p) {
    std::vector<Feature> fs = drop_duplicates(drop_outliers(read_dxf(p)).kept).kept;
    std::set<std::string> names;
    for (const Feature& f : fs) names.insert(f.layer);
    return MapView::prepare(std::make_shared<const std::vector<Feature>>(std::move(fs)), {names.begin(), names.end()});
}

void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Times every event the window thread handles.
class TimedApp : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        QElapsedTimer t;
        t.start();
        const bool r = QApplication::notify(receiver, event);
        if (timing) longest_event_ms = std::max(longest_event_ms, double(t.nsecsElapsed()) / 1e6);
        return r;
    }
    bool timing = false;
    double longest_event_ms = 0;
};

TimedApp* app() {
    return static_cast<TimedApp*>(QCoreApplication::instance());
}

struct Window {
    QWidget root;
    MapView* view = nullptr;
    double stall_ms = 0;
    double longest_event_ms = 0;
    double rss_before = 0;
    double rss_after = 0;

    Window() {
        dovivi::ui::apply_theme(&root);
        auto* col = new QVBoxLayout(&root);
        col->setContentsMargins(0, 0, 0, 0);
        view = new MapView(&root, [] { return Converter("vn2000_3", 104.75); });
        col->addWidget(view);
        root.resize(W + 400, H + 100);
        root.show();
        settle(50);
        // Grow the window until the canvas itself is 1920 × 1080.
        const QSize c = view->canvas()->size();
        root.resize(root.width() + W - c.width(), root.height() + H - c.height());
        settle(50);
        rss_before = rss_bytes();

        // The window's load: a worker reads and prepares; the window thread keeps running its
        // event loop, which a 2 ms timer samples, and applies the result when it arrives.
        std::shared_ptr<const Scene> scene;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            auto s = read_scene(drawing_path());
            platform::release_free_memory();  // as the window's workers do when their job ends
            QMetaObject::invokeMethod(
                &root,
                [&, s] {
                    scene = s;
                    view->load(scene);
                    done = true;
                },
                Qt::QueuedConnection);
        });
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            stall_ms = std::max(stall_ms, double(now - last) / 1e6);
            last = now;
        });
        tick.start(2);
        last = clock.nsecsElapsed();
        app()->timing = true;
        while (!done) QApplication::processEvents(QEventLoop::AllEvents, 5);
        while (view->frames_rendered() == 0) QApplication::processEvents(QEventLoop::AllEvents, 5);
        settle(50);  // the frame's paint
        app()->timing = false;
        longest_event_ms = app()->longest_event_ms;
        tick.stop();
        worker.join();
        rss_after = rss_bytes();
        std::fprintf(stderr, "canvas %dx%d, %zu shapes, %zu texts\n", view->canvas()->width(), view->canvas()->height(),
                     view->scene()->shapes().count(), view->scene()->texts().count());
    }

    // Redraws and waits until the frame is on the canvas.
    void frame_now() {
        const std::size_t before = view->frames_rendered();
        view->redraw();
        while (!view->settled() || view->frames_rendered() == before)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        view->canvas()->repaint();
    }

    void zoom(double z) {
        view->zoom_extent();
        if (z != 1.0) view->_zoom_at(z);
        frame_now();
    }

    RenderOptions options() const {
        RenderOptions o;
        o.theme = view->theme();
        o.show_text = view->var_text();
        o.fill_all = view->var_fill();
        o.lw = view->lw();
        o.max_shapes = desktop::MAX_SHAPES;
        o.max_texts = desktop::MAX_TEXTS;
        o.min_px = desktop::MIN_PIXELS;
        o.min_text_px = desktop::MIN_TEXT_PX;
        return o;
    }

    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), QPointF(view->canvas()->mapToGlobal(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(view->canvas(), &e);
    }
};

// Built on first use and torn down in main() while the application still stands.
std::unique_ptr<Window>& window_slot() {
    static std::unique_ptr<Window> w;
    return w;
}

Window& window() {
    if (!window_slot()) window_slot() = std::make_unique<Window>();
    return *window_slot();
}

void BM_Renderer(benchmark::State& st) {
    Window& w = window();
    w.zoom(double(st.range(0)));
    const View v = w.view->current_view();
    const RenderOptions o = w.options();
    Surface img = Surface::image(W, H);
    Context ctx(img.get());
    RenderCounts n;
    for (auto _ : st) n = render(ctx, *w.view->scene(), v, o);
    st.counters["drawn"] = double(n.shapes_drawn);
    st.counters["texts"] = double(n.texts_drawn);
}

void BM_Frame(benchmark::State& st) {
    Window& w = window();
    w.zoom(double(st.range(0)));
    for (auto _ : st) w.frame_now();
    st.counters["drawn"] = double(w.view->last_counts().shapes_drawn);
    st.counters["texts"] = double(w.view->last_counts().texts_drawn);
}

void BM_Paint(benchmark::State& st) {
    Window& w = window();
    w.zoom(double(st.range(0)));
    for (auto _ : st) w.view->canvas()->repaint();
}

void BM_PanDrag(benchmark::State& st) {
    Window& w = window();
    w.zoom(1);
    double during = 0, release_ms = 0, drags = 0;
    for (auto _ : st) {
        const std::size_t before = w.view->frames_rendered();
        QPoint at(W / 2, H / 2);
        w.mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        for (int i = 0; i < 100; ++i) {
            at += QPoint(i % 2 ? 3 : 2, 1);
            w.mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
            QApplication::processEvents();  // the canvas paints the moved picture
        }
        during += double(w.view->frames_rendered() - before);
        w.mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        // The debounced redraw starts 30 ms later; from then until the frame is shown.
        while (!w.view->rendering()) QApplication::processEvents(QEventLoop::AllEvents, 1);
        QElapsedTimer t;
        t.start();
        while (w.view->rendering() || w.view->frames_rendered() == before)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        w.view->canvas()->repaint();
        release_ms += double(t.nsecsElapsed()) / 1e6;
        drags += 1;
    }
    st.counters["renders_during_drag"] = during / drags;
    st.counters["release_frame_ms"] = release_ms / drags;
}

void BM_LoadStall(benchmark::State& st) {
    Window& w = window();
    for (auto _ : st) benchmark::DoNotOptimize(w.stall_ms);
    const double file = double(fs::file_size(drawing_path()));
    st.counters["longest_event_ms"] = w.longest_event_ms;
    st.counters["longest_tick_gap_ms"] = w.stall_ms;
    st.counters["rss_MB"] = w.rss_after / 1e6;
    st.counters["rss_x_file"] = w.rss_after / file;
    st.counters["rss_before_load_MB"] = w.rss_before / 1e6;
}

}  // namespace

// CPU: of the whole process, all threads, so that on a busy machine the frame's work can be
// set against the renderer's even when wall times stretch.
BENCHMARK(BM_Renderer)
    ->Name("Renderer")
    ->Arg(1)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_Frame)
    ->Name("Frame")
    ->Arg(1)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_Paint)->Name("Paint")->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanDrag)->Name("PanDrag")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LoadStall)->Name("LoadStall")->Iterations(1);

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::keep_large_blocks_apart();  // as the window does, so that the RSS figures are its own
    TimedApp app(argc, argv);
    if (!fs::exists(drawing_path())) {
        std::fprintf(stderr, "missing %s (see the header of this file)\n", drawing_path().c_str());
        return 1;
    }
    window();  // loads before any timing
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    window_slot().reset();
    return 0;
}
