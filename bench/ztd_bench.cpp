// Saving and loading a large drawing as a .ztd file, against the yardstick of inflating the
// same members with zlib and nothing else. Reopening a drawing is a .ztd load, so the load
// should cost little beyond the inflation itself.
//
// The drawing: 200,000 features with 2,000,000 points in all: polygons (some with holes,
// solid and pattern hatches), lines (some dashed in drawing or screen units), texts, points,
// on 40 layers with the usual entity sources, coordinates in VN-2000 metres at millimetres.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/project_file.hpp"
#include "core/store/zip_container.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dovivi;

constexpr int FEATURES = 200'000;
constexpr int POINTS = 2'000'000;

std::vector<Feature> make_drawing() {
    // The fixed seed gives every run the same drawing. All coordinates draw from this one
    // generator, so adding, removing or reordering a draw changes every coordinate after it.
    std::mt19937_64 rng(20240601);
    std::uniform_int_distribution<int> mm(0, 2'000'000);  // a 2 km square at millimetre steps
    // Adds 0 to 2000 m to base: a draw of 1,234,567 gives base + 1234.567.
    auto coord = [&](double base) { return base + mm(rng) / 1000.0; };
    std::vector<std::string> layers;
    for (int i = 0; i < 40; ++i) layers.push_back("Lớp quy hoạch " + std::to_string(i));
    const char* sources[] = {"LWPOLYLINE", "LINE",  "POLYLINE", "ARC",          "CIRCLE",
                             "SPLINE",     "BLOCK", "HATCH",    "HATCH_PATTERN"};

    // Inside this function fs is the feature list and hides the namespace alias of the same name.
    std::vector<Feature> fs;
    fs.reserve(FEATURES);
    const int texts = 50'000, points = 10'000;
    const int paths = FEATURES - texts - points;      // 140,000
    const int path_points = POINTS - texts - points;  // 1,940,000
    const int per_path = path_points / paths;         // 13, the remainder goes to the first ones
    // 1,940,000 - 13 * 140,000 = 120,000, so paths 0 to 119,999 get 14 points and the last 20,000
    // get 13, which meets the total exactly.
    int extra = path_points - per_path * paths;
    for (int i = 0; i < paths; ++i) {
        int np = per_path + (i < extra ? 1 : 0);
        bool polygon = i % 2 == 0;
        Ring ring;
        ring.reserve(static_cast<std::size_t>(np));
        double x0 = coord(550000), y0 = coord(2300000);
        // A polygon generates one point fewer because its closing point counts towards np: with np
        // = 14 it has 13 generated points and a copy of the first.
        for (int k = 0; k < np - (polygon ? 1 : 0); ++k)
            ring.push_back({x0 + k * 1.25, y0 + (k % 3) * 2.5 + mm(rng) / 1e6});
        if (polygon) ring.push_back(ring.front());
        // ring is moved from here, so the holes and hatch lines below are placed from x0 and y0.
        Feature f(polygon ? Kind::polygon : Kind::line, layers[static_cast<std::size_t>(i % 40)], std::move(ring));
        // The modulo reaches only the first seven names; HATCH and HATCH_PATTERN are set below,
        // together with the hatch data they go with.
        f.source = sources[i % 7];
        if (i % 5 == 0) f.color = Rgb{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 128};
        // i is odd here, so i % 4 is 1 or 3 and two dash lengths occur: 5 for i = 1 and 10 for i =
        // 11.
        if (!polygon && i % 10 == 1) f.dash = std::vector<double>{2.5 * (1 + i % 4), 1.25};
        if (!polygon && i % 10 == 3) {
            f.dash = std::vector<double>{4, 2, 0.5, 2};
            f.dash_screen = true;
        }
        if (polygon && i % 20 == 0) {
            // Every twentieth path, always a polygon, gets a closed triangular hole. Its four
            // points come on top of those counted in POINTS.
            f.holes = std::vector<Ring>{{{x0 + 1, y0 + 1}, {x0 + 2, y0 + 1}, {x0 + 2, y0 + 2}, {x0 + 1, y0 + 1}}};
            // Set but empty, with no pattern lines, unlike the two line families of the next case.
            f.hatch = std::vector<HatchLine>{};
            f.source = "HATCH";
        } else if (polygon && i % 20 == 2) {
            f.hatch = std::vector<HatchLine>{{45, x0, y0, -0.7071067811865476, 0.7071067811865476, {1.5, -0.5}},
                                             {135, x0, y0, 0.7071067811865476, 0.7071067811865476, {}}};
            f.source = "HATCH_PATTERN";
        }
        fs.push_back(std::move(f));
    }
    const char* words[] = {"ONT", "LUC", "CLN", "Thửa ", "Xã Nghi Trường", "ĐẮK LẮK ", "Đường số "};
    for (int i = 0; i < texts; ++i) {
        Feature t(Kind::text, layers[static_cast<std::size_t>(i % 7)], {{coord(550000), coord(2300000)}});
        // Only the last four words get the index appended: i = 7 gives the bare "ONT", i = 10
        // gives "Thửa 10". The texts thus mix many repeated strings with unique ones.
        t.text = std::string(words[i % 7]) + (i % 7 >= 3 ? std::to_string(i) : "");
        t.height = 1.5 + (i % 4) * 0.5;
        t.angle = (i % 36) * 10.0;
        t.anchor = std::string(ANCHORS[static_cast<std::size_t>(i % 9)]);
        fs.push_back(std::move(t));
    }
    for (int i = 0; i < points; ++i)
        fs.emplace_back(Kind::point, layers[static_cast<std::size_t>(i % 3)], Ring{{coord(550000), coord(2300000)}});
    return fs;
}

const std::vector<Feature>& drawing() {
    // Built on the first call and kept until the program ends, so all callers share the same
    // features.
    static const std::vector<Feature> d = make_drawing();
    return d;
}

fs::path bench_file() {
    // The file is written once, on the first call; later calls only return the path and do not
    // recreate the file if it has been removed.
    static const fs::path p = [] {
        fs::path f = fs::temp_directory_path() / "ztd_bench_drawing.ztd";
        save_ztd(f, drawing(), {{"source", "/bench/drawing.dxf"}});
        return f;
    }();
    return p;
}

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The yardstick: every member inflated by zlib into a buffer of its size, nothing else.
std::size_t inflate_all(std::string_view archive, const std::vector<zip::Entry>& entries) {
    std::size_t total = 0;
    for (const auto& e : entries) {
        std::unique_ptr<char[]> out(new char[e.size + 1]);
        std::size_t at = static_cast<std::size_t>(e.local_offset);
        // The data offset depends on the name and extra field lengths in the member's local
        // header, stored low byte first: bytes 44 and 1 give 44 + 256 = 300. The casts to unsigned
        // char keep a byte above 127 from turning negative and setting the high bits.
        unsigned name_len =
            static_cast<unsigned char>(archive[at + 26]) | (static_cast<unsigned char>(archive[at + 27]) << 8);
        unsigned extra_len =
            static_cast<unsigned char>(archive[at + 28]) | (static_cast<unsigned char>(archive[at + 29]) << 8);
        // Zeroed so that zlib sees null allocator callbacks and uses its default ones.
        z_stream zs{};
        // Negative window bits select raw deflate, since ZIP members carry no zlib header or
        // trailer. Every member is taken to be deflated; the compression method is not looked at
        // here.
        inflateInit2(&zs, -MAX_WBITS);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data() + at + 30 + name_len + extra_len));
        zs.avail_in = static_cast<uInt>(e.compressed_size);
        zs.next_out = reinterpret_cast<Bytef*>(out.get());
        zs.avail_out = static_cast<uInt>(e.size);
        // One call must finish the whole member, which works because the output buffer has its
        // full size. Anything else aborts, so a partial inflation never counts as a timing.
        if (inflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
        total += zs.total_out;
        inflateEnd(&zs);
        benchmark::DoNotOptimize(out.get());
    }
    return total;
}

void BM_Save(benchmark::State& state) {
    fs::path target = fs::temp_directory_path() / "ztd_bench_save.ztd";
    for (auto _ : state) save_ztd(target, drawing(), {{"source", "/bench/drawing.dxf"}});
    state.counters["MB"] = static_cast<double>(fs::file_size(target)) / 1e6;
    fs::remove(target);
}

void BM_Load(benchmark::State& state) {
    // Fetched before the loop so that creating the file is not part of the measured time.
    fs::path f = bench_file();
    for (auto _ : state) {
        ZtdContent c = load_ztd(f);
        benchmark::DoNotOptimize(c.features.data());
    }
}

void BM_InflateOnly(benchmark::State& state) {
    // Reading the archive and parsing its directory stay outside the loop, which leaves only the
    // inflation to be timed.
    std::string archive = file_bytes(bench_file());
    auto entries = zip::read_directory(archive);
    for (auto _ : state) benchmark::DoNotOptimize(inflate_all(archive, entries));
}

BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InflateOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Load and yardstick alternated in one loop, so that both see the same machine load.
void print_ratio() {
    fs::path f = bench_file();
    std::string archive = file_bytes(f);
    auto entries = zip::read_directory(archive);
    std::vector<double> load, inflate;
    // c lives until the end of the iteration, after t2, so freeing the features counts in neither
    // time. In BM_Load that release falls inside the timed loop.
    for (int i = 0; i < 15; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        ZtdContent c = load_ztd(f);
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(inflate_all(archive, entries));
        auto t2 = std::chrono::steady_clock::now();
        load.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        inflate.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    // Takes its vector by value, so the sort leaves the caller's order alone. With 15 samples,
    // index 7 is the exact middle.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double l = median(load), y = median(inflate);
    std::printf("median of 15 alternated runs: load %.1f ms, inflate-only yardstick %.1f ms, ratio %.2f\n", l, y,
                l / y);
}

// load_ztd of a given file, repeated: the median in milliseconds, for comparison with
// bench/npz_load.py (numpy's np.load of every member) run on the same file.
int load_file(const char* path, int runs) {
    std::vector<double> ms;
    std::size_t features = 0;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        ZtdContent c = load_ztd(path);
        auto t1 = std::chrono::steady_clock::now();
        features = c.features.size();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // For an even number of runs this is the upper of the two middle times: with 4 runs, index 2,
    // the third fastest.
    std::printf("load_ztd: median %.1f ms of %d runs (%zu features)\n", ms[ms.size() / 2], runs, features);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before the benchmark library parses the arguments, which would reject --load as
    // unrecognized. This path never builds the synthetic drawing.
    if (argc >= 3 && std::string_view(argv[1]) == "--load")
        return load_file(argv[2], argc > 3 ? std::atoi(argv[3]) : 15);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    // Runs after the registered benchmarks whatever filter was given, so the shared file exists by
    // the time it is removed below.
    print_ratio();
    benchmark::Shutdown();
    // With an error code, a failed removal does not throw and leaves the exit status at 0.
    std::error_code ec;
    fs::remove(bench_file(), ec);
    return 0;
}
