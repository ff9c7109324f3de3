// The cost of a map frame outside cairo's own drawing, next to cairo drawing the same thing.
//
// Scene: the ~50 MB synthetic drawing, read and cleaned as the window does
//   /usr/bin/python3 ../shared/bench/gen_big_dxf.py --size-mb 50 --seed 1 -o /tmp/plan_50mb.dxf
// (DOVIVI_BENCH_DXF overrides the path). Without it an equivalent feature set is synthesised.
// A second, synthetic scene of 1,000,000 shapes measures the selection work on its own.
//
//   SceneBuild          the scene's column arrays from the cleaned features
//   Select/<frame>      culling, caps, sorting and grouping (no cairo call)
//   SelectScan/<frame>  the same, culling by a pass over every shape instead of the index
//   Draw/<frame>        the drawing half of render, from that selection
//   Texts/<frame>       the text pass alone, from that selection
//   Render/<frame>      both: one whole frame
//   Yardstick/<frame>   cairo replaying the very same drawing operations, recorded beforehand:
//                       the same paths, dashes, clips, hatch lines and glyphs, with none of our code
//   PdfA3               an A3 landscape page at 1:2000 centred on the drawing
//   LongText/<case>     a 100 m square with one text of megabytes in it, rendered at 1920 × 1080
//                       (coded: a TEXT of a million %%c codes, as read; slashes: an MTEXT of a
//                       million backslashes) or printed on an A3 page (chunks: an MTEXT of
//                       32,000 chunks of 250 characters), against the yardstick of reading the
//                       text's bytes once (LongTextYardstick/<case>: counting its characters)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <set>

#include "core/model/cleaning.hpp"
#include "core/printing/printing.hpp"
#include "core/readers/dxf_rivovu.hpp"
#include "core/render/renderer.hpp"
#include "core/render/text_draw.hpp"

namespace fs = std::filesystem;
using namespace dovivi;

namespace {

constexpr int W = 1920, H = 1080;

fs::path drawing_path() {
    const char* p = std::getenv("DOVIVI_BENCH_DXF");
    return p && *p ? fs::path(p) : fs::path("/tmp/plan_50mb.dxf");
}

// Parcels with hatches, roads with dashes and labels, about what the 50 MB drawing holds.
std::vector<Feature> synthesise(std::size_t n_parcels, double cell, bool with_texts = true) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> jitter(0.05, 0.25);
    std::vector<Feature> fs;
    const std::size_t side = std::size_t(std::sqrt(double(n_parcels)));
    const char* layers[] = {"ONT", "LUC", "CLN", "DGT", "SKC", "TMD"};
    for (std::size_t i = 0; i < side; ++i) {
        for (std::size_t j = 0; j < side; ++j) {
            const double x = 580000 + double(i) * cell, y = 2080000 + double(j) * cell;
            const double a = cell * jitter(rng), b = cell * (1 - jitter(rng));
            Feature f(Kind::polygon, layers[(i + j) % 6],
                      {{x + a, y + a},
                       {x + b, y + a * 1.1},
                       {x + b, y + b},
                       {x + (a + b) / 2, y + b * 1.02},
                       {x + a, y + b},
                       {x + a, y + a}});
            f.color = Rgb{std::uint8_t(40 * (i % 6)), std::uint8_t(200 - 30 * (j % 5)), 120};
            if ((i + j) % 7 == 0) f.hatch = std::vector<HatchLine>{};
            if ((i + j) % 11 == 0) f.hatch = std::vector<HatchLine>{{45, x, y, -cell / 20, cell / 20, {}}};
            fs.push_back(std::move(f));
            if (!with_texts) continue;
            Feature t(Kind::text, "CHU", {{x + cell / 2, y + cell / 2}});
            t.text = std::to_string(i * side + j);
            t.height = cell / 12;
            t.anchor = "center";
            fs.push_back(std::move(t));
        }
        Feature road(
            Kind::line, "GIAOTHONG",
            {{580000 + double(i) * cell, 2080000}, {580000 + double(i) * cell, 2080000 + double(side) * cell}});
        road.dash = std::vector<double>{cell / 4, cell / 8};
        fs.push_back(std::move(road));
    }
    return fs;
}

struct Drawing {
    std::shared_ptr<const std::vector<Feature>> features;
    std::vector<std::string> layers;
    std::shared_ptr<const Scene> scene;
    std::string origin;
};

std::vector<std::string> layer_names(const std::vector<Feature>& fs) {
    std::set<std::string> s;
    for (const Feature& f : fs) s.insert(f.layer);
    return {s.begin(), s.end()};
}

const Drawing& big() {
    static const Drawing d = [] {
        Drawing d;
        std::vector<Feature> fs;
        const fs::path p = drawing_path();
        if (fs::exists(p)) {
            fs = drop_duplicates(drop_outliers(read_dxf(p)).kept).kept;
            d.origin = p.string();
        } else {
            fs = synthesise(250000, 20.0);
            d.origin = "synthetic";
        }
        d.layers = layer_names(fs);
        d.features = std::make_shared<const std::vector<Feature>>(std::move(fs));
        d.scene = std::make_shared<const Scene>(Scene::build(d.features, d.layers));
        std::fprintf(stderr, "scene %s: %zu shapes, %zu texts, %zu features\n", d.origin.c_str(),
                     d.scene->shapes().count(), d.scene->texts().count(), d.features->size());
        return d;
    }();
    return d;
}

const Scene& million() {
    static const Scene s = [] {
        std::vector<Feature> fs = synthesise(1'000'000, 10.0, false);
        std::vector<std::string> layers = layer_names(fs);
        Scene sc = Scene::build(std::move(fs), layers);
        std::fprintf(stderr, "synthetic scene: %zu shapes, %zu texts\n", sc.shapes().count(), sc.texts().count());
        return sc;
    }();
    return s;
}

// The map view's zoom_extent, then optionally zoomed in around the centre.
View frame(const Scene& sc, double zoom) {
    const Box e = sc.extent().value_or(Box{0, 0, 1, 1});
    const double s = 0.92 * std::min(W / std::max(e.xmax - e.xmin, 1e-9), H / std::max(e.ymax - e.ymin, 1e-9));
    return View((e.xmin + e.xmax) / 2, (e.ymin + e.ymax) / 2, s * zoom, W, H);
}

RenderOptions screen() {
    RenderOptions o;
    o.theme = Theme::dark;
    return o;
}

void report(benchmark::State& st, const RenderCounts& n) {
    st.counters["drawn"] = double(n.shapes_drawn);
    st.counters["in_window"] = double(n.shapes_in_window);
    st.counters["texts"] = double(n.texts_drawn);
}

void BM_SceneBuild(benchmark::State& st) {
    const Drawing& d = big();
    for (auto _ : st) {
        Scene sc = Scene::build(d.features, d.layers);
        benchmark::DoNotOptimize(sc);
    }
    st.counters["shapes"] = double(d.scene->shapes().count());
}

template <bool Million, detail::Cull Cull = detail::Cull::index>
void BM_Select(benchmark::State& st) {
    const Scene& sc = Million ? million() : *big().scene;
    const View v = frame(sc, double(st.range(0)));
    const RenderOptions o = screen();
    std::size_t kept = 0;
    for (auto _ : st) {
        detail::Selection sel = detail::select(sc, v, o, Cull);
        kept = sel.polys.size() + sel.lines.size();
        benchmark::DoNotOptimize(sel);
    }
    st.counters["shapes"] = double(sc.shapes().count());
    st.counters["kept"] = double(kept);
}

void BM_Draw(benchmark::State& st) {
    const Scene& sc = *big().scene;
    const View v = frame(sc, double(st.range(0)));
    const RenderOptions o = screen();
    const detail::Selection sel = detail::select(sc, v, o);
    Surface img = Surface::image(W, H);
    Context ctx(img.get());
    RenderCounts n;
    for (auto _ : st) n = detail::draw(ctx, sc, v, o, sel);
    report(st, n);
}

void BM_Texts(benchmark::State& st) {
    const Scene& sc = *big().scene;
    const View v = frame(sc, double(st.range(0)));
    const RenderOptions o = screen();
    const detail::Selection sel = detail::select(sc, v, o);
    Surface img = Surface::image(W, H);
    Context ctx(img.get());
    for (auto _ : st) detail::draw_texts(ctx, sc, v, o, sel.texts, false);
    st.counters["texts"] = double(sel.texts.size());
}

void BM_Render(benchmark::State& st) {
    const Scene& sc = *big().scene;
    const View v = frame(sc, double(st.range(0)));
    const RenderOptions o = screen();
    Surface img = Surface::image(W, H);
    Context ctx(img.get());
    RenderCounts n;
    for (auto _ : st) n = render(ctx, sc, v, o);
    report(st, n);
}

void BM_Yardstick(benchmark::State& st) {
    const Scene& sc = *big().scene;
    const View v = frame(sc, double(st.range(0)));
    const RenderOptions o = screen();
    cairo_rectangle_t ext{0, 0, W, H};
    Surface rec(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &ext));
    {
        Context c(rec.get());
        render(c, sc, v, o);
    }
    Surface img = Surface::image(W, H);
    Context ctx(img.get());
    for (auto _ : st) {
        cairo_set_source_surface(ctx, rec.get(), 0, 0);
        cairo_paint(ctx);
        cairo_surface_flush(img.get());
    }
}

void BM_PdfA3(benchmark::State& st) {
    const Drawing& d = big();
    printing::PrintOptions o;
    o.page = printing::_layout("A3", false, true);
    o.n = 2000;
    const Box e = d.scene->extent().value_or(Box{});
    o.cx = (e.xmin + e.xmax) / 2;
    o.cy = (e.ymin + e.ymax) / 2;
    o.scene = d.scene;
    o.title = "Bản đồ";
    const fs::path out = fs::temp_directory_path() / "dovivi_render_bench.pdf";
    for (auto _ : st) printing::build_pdf(out, o);
    st.counters["MB"] = double(fs::file_size(out)) / 1e6;
    fs::remove(out);
}

// One text of megabytes in a 100 m square, as the reader leaves it.
enum LongCase { coded, chunks, slashes };

const std::string& long_text(int which) {
    static const std::string texts[] = {
        [] {
            std::string t;
            for (int i = 0; i < 1'000'000; ++i) t += "\u2205";  // %%c as read
            return t;
        }(),
        [] {
            std::string t;
            const std::string chunk =
                ("Quy hoạch sử dụng đất đến năm 2030 của xã Nghi Phú " + std::string(250, 'x')).substr(0, 250);
            for (int i = 0; i < 32'000; ++i) t += chunk;
            return t;
        }(),
        std::string(1'000'000, '\\'),
    };
    return texts[which];
}

std::shared_ptr<const Scene> long_text_scene(int which) {
    static std::shared_ptr<const Scene> made[3];
    if (!made[which]) {
        std::vector<Feature> fs;
        const Ring square{
            {500000, 2000000}, {500100, 2000000}, {500100, 2000100}, {500000, 2000100}, {500000, 2000000}};
        fs.emplace_back(Kind::line, "K", square);
        Feature t(Kind::text, "T", {{500010, 2000050}});
        t.text = long_text(which);
        t.height = 2.5;
        t.anchor = which == chunks ? "nw" : "sw";
        fs.push_back(std::move(t));
        made[which] = std::make_shared<const Scene>(Scene::build(std::move(fs), {"K", "T"}));
    }
    return made[which];
}

void BM_LongText(benchmark::State& st) {
    const auto sc = long_text_scene(int(st.range(0)));
    const View v = frame(*sc, 1.0);
    Surface img = Surface::image(W, H);
    for (auto _ : st) {
        Context ctx(img.get());
        report(st, render(ctx, *sc, v, screen()));
    }
    st.SetBytesProcessed(st.iterations() * std::int64_t(long_text(int(st.range(0))).size()));
}

void BM_LongTextPdf(benchmark::State& st) {
    printing::PrintOptions o;
    o.page = printing::_layout("A3", false, true);
    o.n = 500;
    o.cx = 500050;
    o.cy = 2000050;
    o.scene = long_text_scene(int(st.range(0)));
    o.title = "Bản đồ";
    const fs::path out = fs::temp_directory_path() / "dovivi_render_bench_long.pdf";
    for (auto _ : st) printing::build_pdf(out, o);
    st.counters["MB"] = double(fs::file_size(out)) / 1e6;
    st.SetBytesProcessed(st.iterations() * std::int64_t(long_text(int(st.range(0))).size()));
    fs::remove(out);
}

void BM_LongTextYardstick(benchmark::State& st) {
    const std::string& t = long_text(int(st.range(0)));
    for (auto _ : st)
        benchmark::DoNotOptimize(std::count_if(t.begin(), t.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    st.SetBytesProcessed(st.iterations() * std::int64_t(t.size()));
}

}  // namespace

BENCHMARK(BM_LongText)->Name("LongText/render")->Arg(coded)->Arg(slashes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongTextPdf)->Name("LongText/pdf")->Arg(chunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongTextYardstick)
    ->Name("LongTextYardstick")
    ->Arg(coded)
    ->Arg(chunks)
    ->Arg(slashes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
// Arguments: 1 = the whole extent, 16 = zoomed in 16 times around the centre; for the million
// shapes, 3 is the zoom at which a quarter of them pass the size test and the cap must choose.
BENCHMARK_TEMPLATE(BM_Select, true)->Name("Select/million")->Arg(1)->Arg(3)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Select, false)->Name("Select/drawing")->Arg(1)->Arg(16)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Select, false, detail::Cull::scan)
    ->Name("SelectScan/drawing")
    ->Arg(16)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Draw)->Name("Draw/drawing")->Arg(1)->Arg(16)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Texts)->Name("Texts/drawing")->Arg(16)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render)->Name("Render/drawing")->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yardstick)->Name("Yardstick/drawing")->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfA3)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
