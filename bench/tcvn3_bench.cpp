// The TCVN3 repair over the texts of a large drawing: a mix of parcel numbers and land-use codes
// (ASCII), TCVN3 place names and Unicode texts, next to copying the same texts (the yardstick:
// convert_all takes its texts by value).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/readers/tcvn3.hpp"

namespace {

std::vector<std::string> drawing_texts(std::size_t n) {
    const std::vector<std::string> kinds = {
        "125",
        "ONT",
        "LUC",
        "CLN 1250.5",
        "x\xC2\xB7 Nghi Tr\xC2\xAD\xC3\xAAng",              // "xã Nghi Trường" in TCVN3
        "\xC2\xA7\xC2\xAD\xC3\xAAng L\xC3\xAA L\xC3\xAEi",  // "Đường Lê Lợi" in TCVN3
        "Thửa đất số 12",
        "%%c200",
        "QUY HO\xC2\xB8\x43H S\xC3\xB7 D\xC3\xB4NG \xC2\xAE\xC3\x8AT",
    };
    std::vector<std::string> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(kinds[i % kinds.size()]);
    return out;
}

void BM_CopyTexts(benchmark::State& state) {
    auto texts = drawing_texts(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (const auto& t : texts) bytes += t.size();
    for (auto _ : state) {
        auto copy = texts;
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ConvertAll(benchmark::State& state) {
    auto texts = drawing_texts(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (const auto& t : texts) bytes += t.size();
    for (auto _ : state) {
        auto out = dovivi::tcvn3::convert_all(texts);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_CopyTexts)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertAll)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
