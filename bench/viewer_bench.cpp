// The map tools on the ~50 MB synthetic drawing, each next to a yardstick from the same run.
//
// Drawing: /work/bench-data/plan_50mb.dxf (DOVIVI_BENCH_DXF overrides), made with Debian's
// python3-ezdxf (scripts/setup installs it):
//   /usr/bin/python3 /work/shared/bench/gen_big_dxf.py --size-mb 50 --seed 1 -o /work/bench-data/plan_50mb.dxf
// read, cleaned and prepared once as the window does (read_dxf, drop_outliers, drop_duplicates,
// Scene::build). Every tool call is timed on its own and the counters give its median, 90th
// percentile and maximum in milliseconds over many pointer positions, clicks or queries:
//
//   Yardstick/BoxPass     one pass over every shape box testing it against a point (the floor of
//                         an unindexed mask scan)
//   Yardstick/TextBytes   one pass over every text's bytes (memchr for a byte never there)
//   IndexBuild            the spatial index, once per loaded drawing
//   Snap/<view>           one pointer motion while measuring (one point placed), at full extent
//                         and zoomed to a street block, with and without the index
//   Identify              one click: hit test and info text, with and without the index
//   TextIndexBuild        the text index, built on the first search
//   TextQuery/<query>     one later search
//   AreaSearch/<source>   area search over all labels and polygons

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "core/model/cleaning.hpp"
#include "core/readers/dxf_rivovu.hpp"
#include "core/viewer/identify.hpp"
#include "core/viewer/position.hpp"
#include "core/viewer/search.hpp"
#include "core/viewer/snapping.hpp"
#include "per_call.hpp"

namespace fs = std::filesystem;
using namespace dovivi;
using namespace dovivi::viewer;

namespace {

constexpr double W = 1600, H = 900;

fs::path drawing_path() {
    if (const char* p = std::getenv("DOVIVI_BENCH_DXF"); p && *p) return p;
    for (const char* p : {"/work/bench-data/plan_50mb.dxf", "/tmp/plan_50mb.dxf"})
        if (fs::exists(p)) return p;
    return "/work/bench-data/plan_50mb.dxf";
}

struct Drawing {
    std::shared_ptr<const Scene> scene;
    const ShapeIndex* index = nullptr;  // the scene's own
    bool ok = false;
};

const Drawing& drawing() {
    static const Drawing d = [] {
        Drawing d;
        const fs::path p = drawing_path();
        if (!fs::exists(p)) {
            std::fprintf(stderr, "missing %s (see the header of viewer_bench.cpp)\n", p.string().c_str());
            return d;
        }
        std::vector<Feature> feats = drop_duplicates(drop_outliers(read_dxf(p)).kept).kept;
        std::set<std::string> names;
        for (const Feature& f : feats) names.insert(f.layer);
        d.scene = std::make_shared<const Scene>(
            Scene::build(std::move(feats), std::vector<std::string>(names.begin(), names.end())));
        d.index = d.scene->shape_index();
        d.ok = true;
        std::size_t bytes = 0;
        for (const Feature* t : d.scene->texts().texts) bytes += t->text.size();
        std::fprintf(stderr, "scene: %zu shapes, %zu texts (%zu bytes of text), %zu index levels\n",
                     d.scene->shapes().count(), d.scene->texts().count(), bytes, d.index->levels());
        return d;
    }();
    return d;
}

bool need_drawing(benchmark::State& st) {
    if (drawing().ok) return true;
    st.SkipWithError("no benchmark drawing");
    return false;
}

// The map view's zoom_extent at the benchmark's canvas size.
View full_extent(const Scene& sc) {
    const Box e = *sc.extent();
    return zoom_to(View(0, 0, 1, W, H), e, 0.92);
}

// A view 250 m across centred on a parcel near the middle of the drawing.
View street_block(const Scene& sc) {
    const Box e = *sc.extent();
    View v(0.5 * (e.xmin + e.xmax), 0.5 * (e.ymin + e.ymax), W / 250.0, W, H);
    return v;
}

std::vector<Point> pointer_path(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> x(0, W), y(0, H);
    std::vector<Point> out(n);
    for (Point& p : out) p = {x(rng), y(rng)};
    return out;
}

void BM_BoxPass(benchmark::State& st) {
    if (!need_drawing(st)) return;
    const SceneShapes& sh = drawing().scene->shapes();
    const View v = street_block(*drawing().scene);
    const auto path = pointer_path(512, 7);
    per_call(st, [&](std::size_t k) {
        const Point p = to_world(v, path[k % path.size()].x, path[k % path.size()].y);
        const double tol = SNAP_PIXELS / v.s;
        std::size_t n = 0;
        for (const Box& b : sh.bb)
            n += (p.x >= b.xmin - tol) & (p.x <= b.xmax + tol) & (p.y >= b.ymin - tol) & (p.y <= b.ymax + tol);
        benchmark::DoNotOptimize(n);
    });
}

void BM_TextBytes(benchmark::State& st) {
    if (!need_drawing(st)) return;
    const SceneTexts& tx = drawing().scene->texts();
    per_call(st, [&](std::size_t) {
        std::size_t n = 0;
        for (const Feature* t : tx.texts) n += std::memchr(t->text.data(), '\x01', t->text.size()) != nullptr;
        benchmark::DoNotOptimize(n);
    });
}

void BM_IndexBuild(benchmark::State& st) {
    if (!need_drawing(st)) return;
    per_call(st, [&](std::size_t) { benchmark::DoNotOptimize(ShapeIndex::build(drawing().scene->shapes_ptr())); });
}

template <bool Full, bool Indexed>
void BM_Snap(benchmark::State& st) {
    if (!need_drawing(st)) return;
    const Scene& sc = *drawing().scene;
    const View v = Full ? full_extent(sc) : street_block(sc);
    const auto path = pointer_path(1024, 11);
    const std::vector<Point> placed = {to_world(v, W / 2, H / 2)};
    const SnapSettings settings;
    std::size_t snapped = 0;
    per_call(st, [&](std::size_t k) {
        const Point p = path[k % path.size()];
        const SnapResult r = snap(sc, Indexed ? drawing().index : nullptr, v, p.x, p.y, settings, placed);
        snapped += r.kind.has_value();
    });
    st.counters["snapped_share"] = double(snapped) / double(std::max<std::int64_t>(1, st.iterations()));
}

template <bool Indexed>
void BM_Identify(benchmark::State& st) {
    if (!need_drawing(st)) return;
    const Scene& sc = *drawing().scene;
    const View v = street_block(sc);
    const auto path = pointer_path(1024, 13);
    const ConverterFactory conv = [] { return Converter("vn2000_3", 104.75); };
    std::size_t hits = 0;
    per_call(st, [&](std::size_t k) {
        const Point p = path[k % path.size()];
        const Identified id = identify(sc, Indexed ? drawing().index : nullptr, to_world(v, p.x, p.y), conv);
        hits += id.selected.has_value();
    });
    st.counters["hit_share"] = double(hits) / double(std::max<std::int64_t>(1, st.iterations()));
}

void BM_TextIndexBuild(benchmark::State& st) {
    if (!need_drawing(st)) return;
    per_call(st, [&](std::size_t) { benchmark::DoNotOptimize(TextIndex::build(*drawing().scene)); });
}

void BM_TextQuery(benchmark::State& st, std::string query, bool contains) {
    if (!need_drawing(st)) return;
    const Scene& sc = *drawing().scene;
    std::shared_ptr<const TextIndex> ix = TextIndex::build(sc);
    std::size_t found = 0;
    per_call(st, [&](std::size_t) { found = text_search(sc, ix, query, contains)->results.size(); });
    st.counters["results"] = double(found);
}

void BM_AreaSearch(benchmark::State& st, AreaSource src) {
    if (!need_drawing(st)) return;
    const Scene& sc = *drawing().scene;
    std::shared_ptr<const TextIndex> ix = TextIndex::build(sc);  // built by the first search
    std::size_t found = 0;
    per_call(st, [&](std::size_t) { found = area_search(sc, ix, "100", "500", src)->results.size(); });
    st.counters["results"] = double(found);
}

}  // namespace

BENCHMARK(BM_BoxPass)->Name("Yardstick/BoxPass")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextBytes)->Name("Yardstick/TextBytes")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_TEMPLATE(BM_Snap, true, true)->Name("Snap/full_extent")->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK_TEMPLATE(BM_Snap, false, true)->Name("Snap/street_block")->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK_TEMPLATE(BM_Snap, true, false)
    ->Name("Snap/full_extent_unindexed")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);
BENCHMARK_TEMPLATE(BM_Snap, false, false)
    ->Name("Snap/street_block_unindexed")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);
BENCHMARK_TEMPLATE(BM_Identify, true)->Name("Identify")->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK_TEMPLATE(BM_Identify, false)->Name("Identify_unindexed")->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_TextIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_TextQuery, parcel_number, "145", false)
    ->Name("TextQuery/145")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_TextQuery, land_use, "LUK", false)
    ->Name("TextQuery/LUK")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_TextQuery, folded, "duong", false)
    ->Name("TextQuery/duong")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_TextQuery, diacritics, "đường", false)
    ->Name("TextQuery/đường")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_TextQuery, label, "145/4", false)
    ->Name("TextQuery/145_slash_4")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_TextQuery, name, "trần thị", false)
    ->Name("TextQuery/tran_thi")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_TextQuery, digit_any, "1", true)
    ->Name("TextQuery/contains_1")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_TextQuery, long_query, std::string(10000, 'a'), true)
    ->Name("TextQuery/10000_chars")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_AreaSearch, poly, AreaSource::poly)
    ->Name("AreaSearch/poly")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_AreaSearch, both, AreaSource::both)
    ->Name("AreaSearch/both")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

BENCHMARK_MAIN();
