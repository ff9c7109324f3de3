// Reading DGN V7 design files to features, next to reading the same file's raw bytes in the
// same run: the largest real fixture, and a 50 MB file made by repeating the element stream of
// that fixture (header kept once, end marker once), written to the temporary folder on first use.
//
//   dgn_bench                  Google Benchmark: MB/s of the raw read and of read_dgn
//   dgn_bench --once FILE      one read_dgn in a fresh process: seconds, features, peak RSS

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/platform/files.hpp"
#include "core/readers/dgn_rivovu.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path LARGEST = fs::path(DOVIVI_SHARED_DIR) / "fixtures" / "dgn" / "ezdxf_underlay_3d_cells_styles.dgn";

// The yardstick: the file's bytes into memory in one sized read.
std::string raw_read(const fs::path& p) {
    return dovivi::read_file(p);
}

// The element stream of the real file repeated to about 50 MB: the design-file header (the
// first element) once, then every later element over and over, then the end marker.
fs::path big_file() {
    fs::path out = fs::temp_directory_path() / "dovivi_dgn_50mb.dgn";
    if (fs::exists(out)) return out;
    std::string src = raw_read(LARGEST);
    std::size_t off = 0;
    std::size_t header_end = 0;
    std::size_t body_end = 0;
    while (off + 4 <= src.size()) {
        auto b = [&](std::size_t i) { return static_cast<unsigned char>(src[off + i]); };
        if (b(0) == 0xFF && b(1) == 0xFF) break;
        std::size_t len = 2 * static_cast<std::size_t>(b(2) | (b(3) << 8)) + 4;
        if (header_end == 0) header_end = off + len;
        off += len;
        body_end = off;
    }
    std::string body = src.substr(header_end, body_end - header_end);
    std::string data = src.substr(0, header_end);
    while (data.size() < 50u * 1024 * 1024) data += body;
    data += "\xFF\xFF";
    std::ofstream(out, std::ios::binary) << data;
    return out;
}

const fs::path& file_for(int which) {
    static const fs::path big = big_file();
    return which == 0 ? LARGEST : big;
}

void BM_RawRead(benchmark::State& state) {
    const fs::path& p = file_for(static_cast<int>(state.range(0)));
    std::size_t n = 0;
    for (auto _ : state) {
        std::string s = raw_read(p);
        n = s.size();
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.SetLabel(p.filename().string());
}

void BM_ReadDgn(benchmark::State& state) {
    const fs::path& p = file_for(static_cast<int>(state.range(0)));
    std::size_t features = 0;
    for (auto _ : state) {
        auto f = dovivi::read_dgn(p);
        features = f.size();
        benchmark::DoNotOptimize(f.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(p)));
    state.counters["features"] = static_cast<double>(features);
    state.SetLabel(p.filename().string());
}

BENCHMARK(BM_RawRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDgn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int once(const char* path) {
    auto start = std::chrono::steady_clock::now();
    auto f = dovivi::read_dgn(path);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    double cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                 static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    double mb = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
    std::printf("%s: %.1f MB, %zu features, %.3f s wall (%.0f MB/s), %.3f s CPU (%.0f MB/s), peak RSS %.0f MB\n", path,
                mb, f.size(), secs, mb / secs, cpu, mb / cpu, static_cast<double>(u.ru_maxrss) / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--once") == 0) return once(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "--make-big") == 0) {
        std::printf("%s\n", big_file().string().c_str());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
