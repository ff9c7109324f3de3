// Coordinate conversion throughput and the cleaning/labelling passes on large drawings, each
// next to the time it takes merely to walk the same features.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/geo/vn2000.hpp"
#include "core/model/cleaning.hpp"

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

}  // namespace
}  // namespace dovivi

BENCHMARK_MAIN();
