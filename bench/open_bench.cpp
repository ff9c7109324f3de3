// Opening a large drawing as the window and `didovivi-cli info` do, step by step: the read,
// cleaning (outliers, then duplicates), the coordinate-system decision (with the province
// search through every text) and freeing the features, each timed on the same features.
//
//   open_bench                 Google Benchmark: each step on the 50 MB plan, read once
//   open_bench --once FILE     one open in a fresh process: seconds per step, peak RSS
//
// The plan comes from the shared generator (kept out of the repository):
//   /usr/bin/python3 ../shared/bench/gen_big_dxf.py --size-mb 50 --seed 1 -o /tmp/plan_50mb.dxf
// DOVIVI_BENCH_DXF_DIR overrides /tmp.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app/crs_decision.hpp"
#include "core/app/loading.hpp"
#include "core/geo/crs_guess.hpp"
#include "core/model/cleaning.hpp"

namespace fs = std::filesystem;
using namespace dovivi;

namespace {

fs::path plan() {
    const char* dir = std::getenv("DOVIVI_BENCH_DXF_DIR");
    return fs::path(dir && *dir ? dir : "/tmp") / "plan_50mb.dxf";
}

const std::vector<Feature>& read_features() {
    static const std::vector<Feature> f = read_any(plan(), false).features;
    return f;
}

const std::vector<Feature>& cleaned_features() {
    static const std::vector<Feature> f = clean_drawing(std::vector<Feature>(read_features())).kept;
    return f;
}

// The step on its own: the copy it consumes is made, and its result freed, off the clock.
template <class Step>
void run_step(benchmark::State& st, const std::vector<Feature>& features, Step step) {
    for (auto _ : st) {
        st.PauseTiming();
        std::vector<Feature> copy = features;
        st.ResumeTiming();
        Cleaned r = step(std::move(copy));
        benchmark::DoNotOptimize(r.dropped);
        st.PauseTiming();
        r = {};
        st.ResumeTiming();
    }
}

void BM_DropOutliers(benchmark::State& st) {
    run_step(st, read_features(), [](std::vector<Feature>&& f) { return drop_outliers(std::move(f)); });
}

void BM_DropDuplicates(benchmark::State& st) {
    run_step(st, read_features(), [](std::vector<Feature>&& f) { return drop_duplicates(std::move(f)); });
}

void BM_CleanDrawing(benchmark::State& st) {
    run_step(st, read_features(), [](std::vector<Feature>&& f) {
        CleanedDrawing c = clean_drawing(std::move(f));
        return Cleaned{std::move(c.kept), c.outliers + c.duplicates};
    });
}

void BM_GuessProvince(benchmark::State& st) {
    std::vector<std::string> texts;
    for (const Feature& f : cleaned_features())
        if (f.kind == Kind::text) texts.push_back(f.text);
    for (auto _ : st) benchmark::DoNotOptimize(guess_province(texts).hits);
}

void BM_ApplyCrs(benchmark::State& st) {
    CrsDecisionInput in;
    in.features = cleaned_features();
    for (auto _ : st) benchmark::DoNotOptimize(_apply_crs(in).settled);
}

BENCHMARK(BM_DropOutliers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DropDuplicates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanDrawing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuessProvince)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyCrs)->Unit(benchmark::kMillisecond);

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Wall and process CPU seconds of each step since the previous one.
struct Steps {
    std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
    double cpu = cpu_seconds();
    std::string text;
    double wall_total = 0, cpu_total = 0;

    void done(const char* name) {
        const auto now = std::chrono::steady_clock::now();
        const double c = cpu_seconds();
        const double w = std::chrono::duration<double>(now - t).count();
        char buf[128];
        std::snprintf(buf, sizeof buf, "%s %.3f s (CPU %.3f s), ", name, w, c - cpu);
        text += buf;
        wall_total += w;
        cpu_total += c - cpu;
        t = now;
        cpu = c;
    }
};

int once(const char* path) {
    Steps steps;
    std::vector<Feature> features = read_any(path, false).features;
    const std::size_t n = features.size();
    steps.done("read");
    CleanedDrawing cleaned = clean_drawing(std::move(features));
    steps.done("cleaning");
    CrsDecisionInput in;
    in.features = cleaned.kept;
    const CrsDecision d = _apply_crs(in);
    steps.done("decision");
    cleaned.kept = {};
    steps.done("freeing");
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("%s: %zu features, %s; %stotal %.3f s (CPU %.3f s), peak RSS %.0f MB\n", path, n,
                d.state.province.c_str(), steps.text.c_str(), steps.wall_total, steps.cpu_total,
                static_cast<double>(u.ru_maxrss) / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--once") == 0) return once(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
