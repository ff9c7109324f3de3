// Basemap and alignment costs, with every tile already cached:
//   BM_SurfaceFromMemory   one non-blocking surface of a 1920x1080 view whose tiles are all in
//                          memory: the mosaic and the warp (yardstick: painting one 1920x1080
//                          image onto another with cairo, BM_CairoPaintYardstick).
//   BM_EstimateShift       the whole estimate for a 3 km drawing and a 4 km search, tiles on
//                          disk, split into tile loading (with mosaic and warp), edge and line
//                          images, and transforms; raster sizes and peak memory as counters.
// Tiles come from a synthetic parcel landscape written into a temporary data folder; the
// tile server address points at a closed loopback port, so nothing leaves the machine.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "../tests/core/imagery/synthetic_world.hpp"
#include "core/imagery/autoalign.hpp"
#include "core/imagery/basemap.hpp"
#include "core/platform/files.hpp"

namespace {

namespace fs = std::filesystem;
using dovivi::Basemap;
using dovivi::Box;
using dovivi::Point;
using dovivi::View;
using dovivi::test::SyntheticWorld;

const SyntheticWorld& world() {
    static const SyntheticWorld w;
    return w;
}

const fs::path& data_root() {
    static const fs::path root = [] {
        std::random_device rd;
        fs::path p = fs::temp_directory_path() / ("dovivi_imagery_bench_" + std::to_string(rd()));
        fs::create_directories(p);
        setenv("LOCALAPPDATA", p.c_str(), 1);
        setenv("DOVIVI_TILE_SERVER", "http://127.0.0.1:9", 1);
        return p;
    }();
    return root;
}

// Writes the satellite tiles at zoom z covering the drawing-coordinate box (plus one tile).
int prefill(const Basemap& bm, const Box& area, int z) {
    const auto& conv = world().conv();
    int tx0 = 1 << 30, tx1 = -1, ty0 = 1 << 30, ty1 = -1;
    for (double fx : {0.0, 0.5, 1.0})
        for (double fy : {0.0, 0.5, 1.0}) {
            Point ll = conv(area.xmin + fx * (area.xmax - area.xmin), area.ymin + fy * (area.ymax - area.ymin));
            Point g = dovivi::lonlat_to_px(ll.x, ll.y, z);
            tx0 = std::min(tx0, int(g.x / 256) - 1);
            tx1 = std::max(tx1, int(g.x / 256) + 1);
            ty0 = std::min(ty0, int(g.y / 256) - 1);
            ty1 = std::max(ty1, int(g.y / 256) + 1);
        }
    int n = 0;
    for (int x = tx0; x <= tx1; ++x)
        for (int y = ty0; y <= ty1; ++y) {
            fs::path p = bm.tile_path({0, z, x, y});
            if (fs::exists(p)) continue;
            fs::create_directories(p.parent_path());
            dovivi::write_file_atomic(p, dovivi::encode_jpeg(world().tile(z, x, y)));
            ++n;
        }
    return n;
}

void BM_CairoPaintYardstick(benchmark::State& state) {
    dovivi::Surface src = dovivi::Surface::image(1920, 1080), dst = dovivi::Surface::image(1920, 1080);
    {
        dovivi::Context cr(src.get());
        cairo_set_source_rgb(cr, 0.2, 0.5, 0.3);
        cairo_paint(cr);
    }
    for (auto _ : state) {
        dovivi::Context cr(dst.get());
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, src.get(), 0, 0);
        cairo_paint(cr);
        cairo_surface_flush(dst.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CairoPaintYardstick)->Unit(benchmark::kMillisecond);

void BM_SurfaceFromMemory(benchmark::State& state) {
    data_root();
    Basemap bm("Vệ tinh");
    const Point o = world().origin();
    View v(o.x, o.y, 1.0, 1920, 1080);  // 1 m per pixel: zoom 17
    prefill(bm, v.box(), bm.choose_zoom(world().conv()(o).y, 1.0));
    bm.surface(v, world().conv(), true);
    auto st = bm.last_stats();
    int i = 0;
    for (auto _ : state) {
        // a new centre each frame, so the last-surface reuse never answers
        View moved(o.x + 0.01 * (++i % 50), o.y, 1.0, 1920, 1080);
        auto s = bm.surface(moved, world().conv());
        benchmark::DoNotOptimize(s.get());
    }
    state.counters["tiles"] = st.tiles;
    state.counters["complete"] = bm.last_stats().complete;
    state.counters["reused"] = bm.last_stats().reused;
}
BENCHMARK(BM_SurfaceFromMemory)->Unit(benchmark::kMillisecond);

long read_status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

void BM_EstimateShift(benchmark::State& state) {
    data_root();
    const Point o = world().origin();
    const Point offset{700, -400};
    auto features = world().drawing(1500, offset);  // a 3 km square drawing
    {
        Basemap bm("Vệ tinh");
        const double lat = world().conv()(o).y;
        // the coarse pass covers the drawing and 4 km around it, the fine one the true place
        Box coarse{o.x + offset.x - 5600, o.y + offset.y - 5600, o.x + offset.x + 5600, o.y + offset.y + 5600};
        Box fine{o.x - 1700, o.y - 1700, o.x + 1700, o.y + 1700};
        prefill(bm, coarse, bm.choose_zoom(lat, 11200.0 / 1800));
        prefill(bm, fine, bm.choose_zoom(lat, 1.5));
    }
    dovivi::AlignStats st;
    dovivi::Alignment a;
    long peak_kb = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak-memory count
        a = dovivi::estimate_shift(features, world().conv(), std::nullopt, {}, &st);
        peak_kb = std::max(peak_kb, read_status_kb("VmHWM:"));
    }
    auto& c = state.counters;
    c["dx_err_m"] = a.dx + offset.x;
    c["dy_err_m"] = a.dy + offset.y;
    c["score"] = a.score;
    c["ratio"] = a.ratio;
    c["coarse_px"] = st.coarse.w;
    c["coarse_fft"] = st.coarse.fft_cols;
    c["coarse_tiles"] = st.coarse.tiles;
    c["coarse_tiles_s"] = st.coarse.tiles_s;
    c["coarse_images_s"] = st.coarse.images_s;
    c["coarse_fft_s"] = st.coarse.fft_s;
    c["fine_px"] = st.fine.w;
    c["fine_fft"] = st.fine.fft_cols;
    c["fine_tiles"] = st.fine.tiles;
    c["fine_tiles_s"] = st.fine.tiles_s;
    c["fine_images_s"] = st.fine.images_s;
    c["fine_fft_s"] = st.fine.fft_s;
    c["peak_MB"] = peak_kb / 1024.0;
}
BENCHMARK(BM_EstimateShift)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(data_root(), ec);
    return 0;
}
