// Reading settings.json as every open does, next to its yardstick in the same run:
//   BM_LoadSettings/N       load_settings() of a file remembering N drawings (100,000 make
//                           16.6 MB, what years of use by another version or a script may leave)
//   BM_RememberedCrs/N      the look-up an open makes: one drawing's choice and the last one
//   BM_RememberCrs/N        the write after a choice, which cuts the file to the newest
//                           MAX_REMEMBERED_FILES (the file is put back before each run)
//   BM_ReadYardstick/N      reading the same bytes from the file, nothing more
// The files lie in a private folder under the system's temporary folder, removed at exit.
// Medians: --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/platform/files.hpp"
#include "core/store/settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dovivi;

// A data folder of the benchmark's own, for the whole run.
struct DataFolder {
    fs::path root = fs::temp_directory_path() / ("settings_bench_" + std::to_string(::getpid()));
    DataFolder() {
        fs::create_directories(root);
        ::setenv("LOCALAPPDATA", root.c_str(), 1);
    }
    ~DataFolder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

const DataFolder& folder() {
    static const DataFolder f;
    return f;
}

fs::path drawing(std::int64_t i) {
    return folder().root / "Dự án" / ("Bản vẽ quy hoạch xã số " + std::to_string(i) + ".dxf");
}

// The bytes of a settings file remembering n drawings, as the program writes them.
const std::string& settings_bytes(std::int64_t n) {
    static std::map<std::int64_t, std::string> made;
    auto [it, fresh] = made.try_emplace(n);
    if (fresh) {
        std::string files;
        for (std::int64_t i = 0; i < n; ++i) {
            SettingsJson record = SettingsJson::object();
            record["mode"] = "VN-2000 múi 3°";
            record["province"] = "Nghệ An";
            record["meridian"] = "104°45'";
            record["swap_xy"] = false;
            record["dx"] = 0.0;
            record["dy"] = 0.0;
            record["checked"] = true;
            files += (i ? ",\n  " : "\n  ") + SettingsJson(detail::file_key(drawing(i))).dump() + ": " + record.dump(1);
        }
        it->second = "{\n \"files\": {" + files + "\n },\n \"terms_accepted\": \"1.1\"\n}";
    }
    return it->second;
}

void put_settings(std::int64_t n) {
    const std::string& bytes = settings_bytes(n);  // sets up the data folder first
    fs::create_directories(detail::settings_path().parent_path());
    write_file_atomic(detail::settings_path(), bytes);
}

void BM_LoadSettings(benchmark::State& state) {
    put_settings(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(load_settings());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(settings_bytes(state.range(0)).size()));
}
BENCHMARK(BM_LoadSettings)->Arg(5'000)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_RememberedCrs(benchmark::State& state) {
    put_settings(state.range(0));
    const fs::path one = drawing(state.range(0) / 2);
    for (auto _ : state) benchmark::DoNotOptimize(remembered_crs(one));
}
BENCHMARK(BM_RememberedCrs)->Arg(5'000)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_RememberCrs(benchmark::State& state) {
    SettingsJson record = SettingsJson::object();
    record["mode"] = "VN-2000 múi 3°";
    record["province"] = "Hà Tĩnh";
    for (auto _ : state) {
        state.PauseTiming();
        put_settings(state.range(0));
        state.ResumeTiming();
        remember_crs(drawing(-1), record);
    }
}
BENCHMARK(BM_RememberCrs)->Arg(5'000)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ReadYardstick(benchmark::State& state) {
    put_settings(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(read_file(detail::settings_path()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(settings_bytes(state.range(0)).size()));
}
BENCHMARK(BM_ReadYardstick)->Arg(5'000)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
