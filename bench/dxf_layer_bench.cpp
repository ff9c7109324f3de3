// The DXF layer on a large planning drawing, next to reading the same file's bytes.
// The drawing comes from DOVIVI_DXF_BENCH_FILE, else /tmp/plan_50mb.dxf, made by
//   python3 <shared>/bench/gen_big_dxf.py --size-mb 50 --seed 1 -o /tmp/plan_50mb.dxf
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/readers/dxf_document.hpp"

namespace {

std::filesystem::path drawing() {
    if (const char* p = std::getenv("DOVIVI_DXF_BENCH_FILE")) return p;
    return "/tmp/plan_50mb.dxf";
}

bool available(benchmark::State& state) {
    if (std::filesystem::exists(drawing())) return true;
    state.SkipWithError("drawing missing: set DOVIVI_DXF_BENCH_FILE or make /tmp/plan_50mb.dxf");
    return false;
}

// Yardstick: the file's bytes into memory in one read.
void BM_RawFileRead(benchmark::State& state) {
    if (!available(state)) return;
    const auto size = std::filesystem::file_size(drawing());
    for (auto _ : state) {
        std::string bytes(size, '\0');
        std::ifstream in(drawing(), std::ios::binary);
        in.read(bytes.data(), static_cast<std::streamsize>(size));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Tokens only, from bytes already in memory.
void BM_Tokenize(benchmark::State& state) {
    if (!available(state)) return;
    std::string bytes;
    {
        std::ifstream in(drawing(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<dovivi::dxf::Tag> tags;
    for (auto _ : state) {
        tags.clear();
        dovivi::dxf::tokenize_ascii(bytes, dovivi::dxf::Mode::strict, tags);
        benchmark::DoNotOptimize(tags.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The whole layer: file read, tokens, sections, tables, blocks and model space.
void BM_ReadDocument(benchmark::State& state) {
    if (!available(state)) return;
    const auto size = std::filesystem::file_size(drawing());
    for (auto _ : state) {
        dovivi::dxf::Document d = dovivi::dxf::read_document(drawing());
        benchmark::DoNotOptimize(d.model_space().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

}  // namespace

BENCHMARK(BM_RawFileRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
