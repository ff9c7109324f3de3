// The map tools through the real map view on the ~50 MB synthetic drawing: what one pointer
// motion while measuring and one identify click cost the window thread, next to the core calls
// they make, timed in the same run on the same positions.
//
// Drawing: /work/bench-data/plan_50mb.dxf (DOVIVI_BENCH_DXF overrides), made with
//   python3 /work/shared/bench/gen_big_dxf.py --size-mb 50 --seed 1 -o /work/bench-data/plan_50mb.dxf
// read and cleaned as the window does; the view's canvas is 1920 × 1080 on Qt's offscreen
// platform. Counters: median, 90th percentile and maximum in milliseconds per call.
//
//   Yardstick/CoreSnap/<view>   viewer::snap alone for the same pointer positions and view
//   Yardstick/CoreIdentify      viewer::identify alone for the same click positions
//   Motion/<view>               one mouse-move event into the canvas while a distance measure
//                               has one point: read-out, snap, measure bar, repaint request
//                               (full extent, and 250 m across around the middle)
//   MotionPaint/<view>          the same, then the canvas repainted at once (frame and overlay)
//   Identify                    press and release on the canvas at street-block zoom: hit test,
//                               the info text, the tab switch and the redraw request
//   TextSearch/ODT              the text search "ODT" through the search tab (index warm): the
//                               result list filled with its first 1000 rows, row 0 visited

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

#include "core/model/cleaning.hpp"
#include "core/readers/dxf_rivovu.hpp"
#include "core/viewer/identify.hpp"
#include "core/viewer/snapping.hpp"
#include "desktop/ui/ui_theme.hpp"
#include "desktop/viewer/viewer.hpp"
#include "per_call.hpp"

namespace fs = std::filesystem;
using namespace dovivi;
using dovivi::desktop::MapView;

namespace {

constexpr int W = 1920, H = 1080;
constexpr double MERIDIAN = 104.75;

fs::path drawing_path() {
    const char* p = std::getenv("DOVIVI_BENCH_DXF");
    return p && *p ? fs::path(p) : fs::path("/work/bench-data/plan_50mb.dxf");
}

struct Window {
    QWidget root;
    MapView* view = nullptr;
    const ShapeIndex* index = nullptr;  // the scene's, which the view uses too
    bool ok = false;

    Window() {
        const fs::path p = drawing_path();
        if (!fs::exists(p)) {
            std::fprintf(stderr, "missing %s (see the header of maptools_ui.cpp)\n", p.string().c_str());
            return;
        }
        std::vector<Feature> feats = drop_duplicates(drop_outliers(read_dxf(p)).kept).kept;
        std::set<std::string> names;
        for (const Feature& f : feats) names.insert(f.layer);
        const auto scene = MapView::prepare(std::make_shared<const std::vector<Feature>>(std::move(feats)),
                                            {names.begin(), names.end()});
        index = scene->shape_index();

        ui::apply_theme(&root);
        auto* col = new QVBoxLayout(&root);
        col->setContentsMargins(0, 0, 0, 0);
        view = new MapView(&root, [] { return Converter("vn2000_3", MERIDIAN); });
        col->addWidget(view);
        root.show();
        // Grow the window until the canvas itself is W × H.
        root.resize(W + 400, H + 120);
        QApplication::processEvents();
        const QSize c = view->canvas()->size();
        root.resize(root.width() + W - c.width(), root.height() + H - c.height());
        QApplication::processEvents();
        view->load(scene);
        view->redraw();
        QApplication::processEvents();
        const auto [w, h] = view->_wh();
        std::fprintf(stderr, "canvas %d x %d; %zu shapes, %zu texts\n", w, h, scene->shapes().count(),
                     scene->texts().count());
        ok = w == W && h == H;
    }

    // Full extent, or 250 m across around the middle of the drawing.
    void place(bool full) {
        view->zoom_extent();
        if (!full) {
            const Box e = *view->scene()->extent();
            const double cx = (e.xmin + e.xmax) / 2, cy = (e.ymin + e.ymax) / 2, half = 125.0;
            view->zoom_to({cx - half, cy - half * H / W, cx + half, cy + half * H / W}, 1.0);
        }
        view->redraw();
        QApplication::processEvents();
    }

    void send(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        QWidget* c = view->canvas();
        QMouseEvent e(type, at, c->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(c, &e);
    }
};

Window& window() {
    static Window w;
    return w;
}

bool need_window(benchmark::State& st) {
    if (window().ok) return true;
    st.SkipWithError("no benchmark drawing or canvas of the wrong size");
    return false;
}

std::vector<QPointF> pointer_path(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> x(0, W - 1), y(0, H - 1);
    std::vector<QPointF> out(n);
    for (QPointF& p : out) p = {std::round(x(rng)), std::round(y(rng))};
    return out;
}

// A distance measure with its first point in the middle of the canvas, as the core benchmark
// places it; the first motion stays outside the timing.
void start_measuring(Window& win) {
    win.view->clear_measure();
    win.view->start_measure(QStringLiteral("dist"));
    win.send(QEvent::MouseButtonPress, {W / 2.0, H / 2.0}, Qt::LeftButton, Qt::LeftButton);
    win.send(QEvent::MouseButtonRelease, {W / 2.0, H / 2.0}, Qt::LeftButton, Qt::NoButton);
    win.send(QEvent::MouseMove, {W / 2.0 + 5, H / 2.0 + 5}, Qt::NoButton, Qt::NoButton);
}

template <bool Full>
void BM_CoreSnap(benchmark::State& st) {
    if (!need_window(st)) return;
    Window& win = window();
    win.place(Full);
    start_measuring(win);
    const View v = win.view->current_view();
    const auto path = pointer_path(1024, 11);
    viewer::SnapSettings settings;
    std::size_t snapped = 0;
    per_call(st, [&](std::size_t k) {
        const QPointF p = path[k % path.size()];
        snapped += viewer::snap(*win.view->scene(), win.index, v, p.x(), p.y(), settings, win.view->measure_pts())
                       .kind.has_value();
    });
    st.counters["snapped_share"] = double(snapped) / double(std::max<std::int64_t>(1, st.iterations()));
    win.view->clear_measure();
}

template <bool Full, bool Paint>
void BM_Motion(benchmark::State& st) {
    if (!need_window(st)) return;
    Window& win = window();
    win.place(Full);
    start_measuring(win);
    const auto path = pointer_path(1024, 11);
    std::size_t snapped = 0;
    per_call(st, [&](std::size_t k) {
        win.send(QEvent::MouseMove, path[k % path.size()], Qt::NoButton, Qt::NoButton);
        if (Paint) win.view->canvas()->repaint();
        snapped += win.view->snap_kind().has_value();
    });
    st.counters["snapped_share"] = double(snapped) / double(std::max<std::int64_t>(1, st.iterations()));
    win.view->clear_measure();
    QApplication::processEvents();
}

void BM_CoreIdentify(benchmark::State& st) {
    if (!need_window(st)) return;
    Window& win = window();
    win.place(false);
    const View v = win.view->current_view();
    const auto path = pointer_path(1024, 13);
    const viewer::ConverterFactory conv = [] { return Converter("vn2000_3", MERIDIAN); };
    std::size_t hits = 0;
    per_call(st, [&](std::size_t k) {
        const QPointF p = path[k % path.size()];
        hits += viewer::identify(*win.view->scene(), win.index, viewer::to_world(v, p.x(), p.y()), conv)
                    .selected.has_value();
    });
    st.counters["hit_share"] = double(hits) / double(std::max<std::int64_t>(1, st.iterations()));
}

void BM_Identify(benchmark::State& st) {
    if (!need_window(st)) return;
    Window& win = window();
    win.place(false);
    win.view->clear_measure();
    const auto path = pointer_path(1024, 13);
    win.send(QEvent::MouseButtonPress, path[0], Qt::LeftButton, Qt::LeftButton);  // untimed
    win.send(QEvent::MouseButtonRelease, path[0], Qt::LeftButton, Qt::NoButton);
    std::size_t hits = 0;
    per_call(st, [&](std::size_t k) {
        const QPointF p = path[k % path.size()];
        win.send(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        win.send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
        hits += win.view->selected().has_value();
    });
    st.counters["hit_share"] = double(hits) / double(std::max<std::int64_t>(1, st.iterations()));
    QApplication::processEvents();
}

void BM_TextSearch(benchmark::State& st) {
    if (!need_window(st)) return;
    Window& win = window();
    win.place(false);
    win.view->ent_q()->setText(QStringLiteral("ODT"));
    win.view->search_text();  // builds the text index, untimed
    per_call(st, [&](std::size_t) { win.view->search_text(); });
    st.counters["results"] = double(win.view->results().size());
    QApplication::processEvents();
}

}  // namespace

BENCHMARK_TEMPLATE(BM_CoreSnap, true)
    ->Name("Yardstick/CoreSnap/full_extent")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2000);
BENCHMARK_TEMPLATE(BM_CoreSnap, false)
    ->Name("Yardstick/CoreSnap/street_block")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2000);
BENCHMARK_TEMPLATE(BM_Motion, true, false)->Name("Motion/full_extent")->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK_TEMPLATE(BM_Motion, false, false)
    ->Name("Motion/street_block")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2000);
BENCHMARK_TEMPLATE(BM_Motion, true, true)
    ->Name("MotionPaint/full_extent")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);
BENCHMARK_TEMPLATE(BM_Motion, false, true)
    ->Name("MotionPaint/street_block")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);
BENCHMARK(BM_CoreIdentify)->Name("Yardstick/CoreIdentify")->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK(BM_Identify)->Name("Identify")->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK(BM_TextSearch)->Name("TextSearch/ODT")->Unit(benchmark::kMillisecond)->Iterations(30);

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
