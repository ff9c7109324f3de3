// Reading synthetic planning drawings to features (tokenizing, block expansion, flattening,
// hatches and the TCVN3 repair), next to reading the same file's raw bytes in the same run.
//
// The drawings come from the shared generator (kept out of the repository):
//   /usr/bin/python3 ../shared/bench/gen_big_dxf.py --size-mb 50 --seed 1 -o /tmp/plan_50mb.dxf
// (also 5 and 200). DOVIVI_BENCH_DXF_DIR overrides /tmp.
//
//   dxf_bench                       Google Benchmark: MB/s of raw read and of read_dxf per size,
//                                   without and with a feedback object (cancel polls, progress)
//   dxf_bench --once FILE           one read_dxf in a fresh process: seconds, features, peak RSS
//                                   (peak memory is per process, so it is measured this way)

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/model/feedback.hpp"
#include "core/platform/files.hpp"
#include "core/readers/dxf_rivovu.hpp"

namespace fs = std::filesystem;

namespace {

fs::path drawing(int mb) {
    const char* dir = std::getenv("DOVIVI_BENCH_DXF_DIR");
    return fs::path(dir && *dir ? dir : "/tmp") / ("plan_" + std::to_string(mb) + "mb.dxf");
}

// The yardstick: the file's bytes into memory in one sized read.
std::string raw_read(const fs::path& p) {
    return dovivi::read_file(p);
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double peak_rss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_RawRead(benchmark::State& state) {
    fs::path p = drawing(static_cast<int>(state.range(0)));
    if (!fs::exists(p)) {
        state.SkipWithError("drawing missing: run the generator first");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string s = raw_read(p);
        bytes = s.size();
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void BM_ReadDxf(benchmark::State& state) {
    fs::path p = drawing(static_cast<int>(state.range(0)));
    if (!fs::exists(p)) {
        state.SkipWithError("drawing missing: run the generator first");
        return;
    }
    std::size_t features = 0;
    for (auto _ : state) {
        auto f = dovivi::read_dxf(p);
        features = f.size();
        benchmark::DoNotOptimize(f.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(fs::file_size(p)) * state.iterations());
    state.counters["features"] = static_cast<double>(features);
    state.counters["peak_rss_MB_process"] = peak_rss_mb();
}

// The same read with a feedback object, as the window runs it: the cancel polls and progress
// reports must cost nothing measurable next to BM_ReadDxf.
void BM_ReadDxfWithFeedback(benchmark::State& state) {
    fs::path p = drawing(static_cast<int>(state.range(0)));
    if (!fs::exists(p)) {
        state.SkipWithError("drawing missing: run the generator first");
        return;
    }
    std::size_t reports = 0;
    for (auto _ : state) {
        dovivi::Feedback feedback([&](double, const std::string&) { ++reports; });
        auto f = dovivi::read_dxf(p, dovivi::DXF_FLATTEN_TOL, &feedback);
        benchmark::DoNotOptimize(f.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(fs::file_size(p)) * state.iterations());
    state.counters["reports"] = static_cast<double>(reports) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_RawRead)->Arg(5)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadDxf)->Arg(5)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadDxfWithFeedback)->Arg(5)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

int once(const char* path_text) {
    const fs::path path(path_text);
    // read_dxf first, so that the peak memory reported is its own and not the raw buffer's.
    // The process's own start-up memory (code, libraries) is reported apart from the read's.
    const double start_rss = peak_rss_mb();
    auto t2 = std::chrono::steady_clock::now();
    double c0 = cpu_seconds();
    auto f = dovivi::read_dxf(path);
    double cpu = cpu_seconds() - c0;
    auto t3 = std::chrono::steady_clock::now();
    double peak = peak_rss_mb();
    auto t0 = std::chrono::steady_clock::now();
    std::string raw = raw_read(path);
    auto t1 = std::chrono::steady_clock::now();
    std::size_t size = raw.size();
    double raw_s = std::chrono::duration<double>(t1 - t0).count();
    double s = std::chrono::duration<double>(t3 - t2).count();
    double mb = static_cast<double>(size) / 1e6;
    const double to_file = 1048576.0 / 1e6 / mb;
    std::printf(
        "%s: %.1f MB, raw read %.3f s, read_dxf %.3f s wall, %.3f s CPU (%.0f MB/s), %zu features, "
        "peak RSS %.0f MB (%.2fx file), %.0f MB above the %.0f MB at start (%.2fx file)\n",
        path_text, mb, raw_s, s, cpu, mb / s, f.size(), peak, peak * to_file, peak - start_rss, start_rss,
        (peak - start_rss) * to_file);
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
