// Coordinate conversion throughput and the cleaning/labelling passes on large drawings, each
// next to the time it takes merely to walk the same features.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/geo/vn2000.hpp"
#include "core/model/cleaning.hpp"
#include "core/model/portable_math.hpp"

namespace dovivi {
namespace {

// A drawing of n features around a VN-2000 position: short lines over 30 km, 1% junk 500 km
// away, and every 20th feature a copy of its predecessor (a sheet pasted twice).
const std::vector<Feature>& big_drawing() {
    static const std::vector<Feature> fs = [] {
        constexpr std::size_t N = 1'000'000;
        std::vector<Feature> out;
        out.reserve(N);
        std::uint64_t s = 12345;
        auto rnd = [&s] {
            s = s * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<double>(s >> 11) / 9007199254740992.0;
        };
        for (std::size_t i = 0; i < N; ++i) {
            if (i % 20 == 19) {
                out.push_back(out.back());
                continue;
            }
            const bool junk = i % 100 == 7;
            const double x = junk ? 5000 + 2000 * rnd() : 550000 + 30000 * rnd();
            const double y = junk ? 5000 + 2000 * rnd() : 2300000 + 30000 * rnd();
            out.emplace_back(Kind::line, "L" + std::to_string(i % 37), Ring{{x, y}, {x + 5 * rnd(), y + 5 * rnd()}});
        }
        return out;
    }();
    return fs;
}

// About 200,000 square parcels on a grid with two texts inside each (400,000 texts).
std::vector<Feature> parcel_drawing() {
    constexpr int SIDE = 448;  // 448 * 448 = 200,704 parcels
    std::vector<Feature> fs;
    fs.reserve(static_cast<std::size_t>(SIDE) * SIDE * 3);
    for (int i = 0; i < SIDE; ++i)
        for (int j = 0; j < SIDE; ++j) {
            const double x = 550000 + 25.0 * i, y = 2300000 + 25.0 * j;
            fs.emplace_back(Kind::polygon, "thua", Ring{{x, y}, {x + 20, y}, {x + 20, y + 20}, {x, y + 20}, {x, y}});
            Feature a(Kind::text, "so", {{x + 5, y + 5}});
            a.text = std::to_string(i * SIDE + j);
            Feature b(Kind::text, "loai", {{x + 15, y + 12}});
            b.text = "ONT";
            fs.push_back(std::move(a));
            fs.push_back(std::move(b));
        }
    return fs;
}

void walk(benchmark::State& state, const std::vector<Feature>& fs) {
    for (auto _ : state) {
        double sum = 0;
        for (const Feature& f : fs)
            for (const Point& p : f.coords) sum += p.x + p.y;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * fs.size()));
}

void BM_Walk_1M(benchmark::State& state) {
    walk(state, big_drawing());
}
BENCHMARK(BM_Walk_1M)->Unit(benchmark::kMillisecond);

// A cleaning pass over the million-feature drawing, given a const view (the pass copies what it
// keeps) or its own copy to move from; making the copy and freeing the result are not timed.
template <class Pass>
void copying(benchmark::State& state, Pass pass) {
    const auto& fs = big_drawing();
    for (auto _ : state) {
        auto r = pass(fs);
        benchmark::DoNotOptimize(&r);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * fs.size()));
}

template <class Pass>
void moving(benchmark::State& state, Pass pass) {
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Feature> fs = big_drawing();
        state.ResumeTiming();
        auto r = pass(std::move(fs));
        benchmark::DoNotOptimize(&r);
        state.PauseTiming();
        r = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * big_drawing().size()));
}

void BM_MainCluster_1M(benchmark::State& state) {
    copying(state, [](const std::vector<Feature>& fs) { return main_cluster(fs); });
}
BENCHMARK(BM_MainCluster_1M)->Unit(benchmark::kMillisecond);

void BM_MainCluster_1M_Moving(benchmark::State& state) {
    moving(state, [](std::vector<Feature>&& fs) { return main_cluster(std::move(fs)); });
}
BENCHMARK(BM_MainCluster_1M_Moving)->Unit(benchmark::kMillisecond);

void BM_DropOutliers_1M_Copying(benchmark::State& state) {
    copying(state, [](const std::vector<Feature>& fs) { return drop_outliers(fs); });
}
BENCHMARK(BM_DropOutliers_1M_Copying)->Unit(benchmark::kMillisecond);

void BM_DropOutliers_1M_Moving(benchmark::State& state) {
    moving(state, [](std::vector<Feature>&& fs) { return drop_outliers(std::move(fs)); });
}
BENCHMARK(BM_DropOutliers_1M_Moving)->Unit(benchmark::kMillisecond);

void BM_DropDuplicates_1M_Copying(benchmark::State& state) {
    copying(state, [](const std::vector<Feature>& fs) { return drop_duplicates(fs); });
}
BENCHMARK(BM_DropDuplicates_1M_Copying)->Unit(benchmark::kMillisecond);

void BM_DropDuplicates_1M_Moving(benchmark::State& state) {
    moving(state, [](std::vector<Feature>&& fs) { return drop_duplicates(std::move(fs)); });
}
BENCHMARK(BM_DropDuplicates_1M_Moving)->Unit(benchmark::kMillisecond);

void BM_Walk_Parcels(benchmark::State& state) {
    const auto fs = parcel_drawing();
    walk(state, fs);
}
BENCHMARK(BM_Walk_Parcels)->Unit(benchmark::kMillisecond);

void BM_AssignLabels_200kPolygons_400kTexts(benchmark::State& state) {
    auto fs = parcel_drawing();
    std::size_t n = 0;
    for (auto _ : state) n = assign_labels(fs);
    state.counters["assigned"] = static_cast<double>(n);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * fs.size()));
}
BENCHMARK(BM_AssignLabels_200kPolygons_400kTexts)->Unit(benchmark::kMillisecond);

std::vector<Point> grid_points() {
    std::vector<Point> pts;
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j) pts.push_back({380000.0 + 950.0 * i, 950000.0 + 6400.0 * j});
    return pts;
}

void BM_ConverterForward(benchmark::State& state) {
    const Converter conv("vn2000_3", 105.5);
    const auto in = grid_points();
    std::vector<Point> out(in.size());
    for (auto _ : state) {
        conv.forward(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_ConverterForward)->Unit(benchmark::kMillisecond);

void BM_ConverterInverse(benchmark::State& state) {
    const Converter conv("vn2000_3", 105.5);
    const auto in = conv.forward(grid_points());
    std::vector<Point> out(in.size());
    for (auto _ : state) {
        conv.inverse(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_ConverterInverse)->Unit(benchmark::kMillisecond);

// Yardstick for the conversion: one sin, cos and atan2 per point.
void BM_Trig_Yardstick(benchmark::State& state) {
    const auto in = grid_points();
    std::vector<Point> out(in.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i)
            out[i] = {std::sin(in[i].x * 1e-6), std::atan2(std::cos(in[i].y * 1e-6), in[i].x)};
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Trig_Yardstick)->Unit(benchmark::kMillisecond);

// The transcendental calls one VN-2000 -> WGS84 conversion makes, on the arguments it makes
// them with (the inverse projection's footprint latitude series, the geodetic <-> ECEF steps and
// the six fixed iterations back to latitude), through the C library and through the portable
// functions the conversion now uses: what the same bits on every system cost.
struct StdMath {
    static double sin(double x) { return std::sin(x); }
    static double tan(double x) { return std::tan(x); }
    static pmath::SinCos sin_cos(double x) { return {std::sin(x), std::cos(x)}; }
    static double atan2(double y, double x) { return std::atan2(y, x); }
    static double hypot(double x, double y) { return std::hypot(x, y); }
};

struct PortableMath {
    static double sin(double x) { return pmath::sin(x); }
    static double tan(double x) { return pmath::tan(x); }
    static pmath::SinCos sin_cos(double x) { return pmath::sin_cos(x); }
    static double atan2(double y, double x) { return pmath::atan2(y, x); }
    static double hypot(double x, double y) { return pmath::hypot(x, y); }
};

template <class M>
void conversion_math(benchmark::State& state) {
    const auto in = grid_points();
    std::vector<Point> out(in.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            // Latitudes of 8 to 24 degrees and longitudes about 105.5 degrees, as over Vietnam.
            const double mu = 0.14 + in[i].y * 1e-7, lon = 1.84 + (in[i].x - 500000.0) * 1e-8;
            const double phi =
                mu + 1e-3 * M::sin(2 * mu) + 1e-6 * M::sin(4 * mu) + 1e-9 * M::sin(6 * mu) + 1e-12 * M::sin(8 * mu);
            const auto [s1, c1] = M::sin_cos(phi);
            const double t1 = M::tan(phi);
            const auto [sp, cp] = M::sin_cos(phi + t1 * 1e-9);
            const auto [sl, cl] = M::sin_cos(lon);
            const double n = 6378137.0 + 2e4 * s1 * s1;
            const double x = n * cp * cl, y = n * cp * sl, z = n * sp * c1;
            const double p = M::hypot(x, y);
            double q = p;
            for (int k = 0; k < 6; ++k) q = p - 4e4 * q / M::hypot(z, q);
            out[i] = {M::atan2(y, x), M::atan2(z, q)};
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_ConversionMath_CLibrary(benchmark::State& state) {
    conversion_math<StdMath>(state);
}
BENCHMARK(BM_ConversionMath_CLibrary)->Unit(benchmark::kMillisecond);

void BM_ConversionMath_Portable(benchmark::State& state) {
    conversion_math<PortableMath>(state);
}
BENCHMARK(BM_ConversionMath_Portable)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dovivi

BENCHMARK_MAIN();
