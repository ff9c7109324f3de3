// What settling a drawing's coordinate system costs, each next to its yardstick in the same run:
//   BM_Scan*        the one-pass province scan of all texts, against the former loop of one
//                   search per province over the joined text (kept below, as it was, with
//                   today's folding), and against writing the same features as dump does
//                   (BM_DumpYardstick): 300,000 parcel texts, and one text of 25 million
//                   characters.
//   BM_ScanOffTable the province scan of one text of characters the fold table does not hold
//                   (symbols, CJK, emoji), 400,000 and 800,000 of them (2.4 MB) and 25 million,
//                   against reading the same bytes once (BM_ReadYardstickOffTable: counting
//                   the characters).
//   BM_Decision*    the decision without imagery on plan_50mb.dxf, in three variants (its own
//                   Nghệ An title, a merged unit's title added, every text gone):
//                   BM_DecisionAddsToLoad50mb what it adds to a load as a load runs it (the
//                   cleaning gathering its scan against the cleaning alone, and the decision
//                   given the scan), with the yardstick in the same run: the decision walking the
//                   cleaned features itself, as it did before; BM_DecisionWalking50mb and
//                   BM_DecisionInLoad50mb the two decisions alone with warm caches,
//                   BM_ScannerReplay50mb the scanner's part alone; and against reading the
//                   drawing (BM_Load50mb), one walk over its features (BM_WalkYardstick50mb)
//                   and the decision as it was before the one-pass scan (BM_FormerDecision50mb).
//   BM_Imagery*     the imagery step for a merged unit whose two members' boxes both hold the
//                   drawing, against one coarse alignment pass per candidate meridian; tiles of
//                   a synthetic landscape sit in a disk cache, nothing leaves the machine.
//
// The drawing comes from the shared generator (kept out of the repository):
//   /usr/bin/python3 ../shared/bench/gen_big_dxf.py --size-mb 50 --seed 1 -o /tmp/plan_50mb.dxf
// DOVIVI_BENCH_DXF_DIR overrides /tmp. Medians: --benchmark_repetitions=5
// --benchmark_report_aggregates_only=true.

#include <benchmark/benchmark.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "../tests/core/imagery/synthetic_world.hpp"
#include "core/app/crs_decision.hpp"
#include "core/app/loading.hpp"
#include "core/geo/crs_guess.hpp"
#include "core/imagery/basemap.hpp"
#include "core/model/cleaning.hpp"
#include "core/platform/files.hpp"
#include "core/store/feature_json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dovivi;

// The former search: for each province in table order, every position of the joined folded
// text is tried as the start of "tỉnh[:] {key}" (and of the city words for the TP. entry).
namespace former {

bool is_word(utf8proc_int32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    const auto cat = utf8proc_category(c);
    return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT ||
           cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_LO || cat == UTF8PROC_CATEGORY_ND ||
           cat == UTF8PROC_CATEGORY_NL || cat == UTF8PROC_CATEGORY_NO;
}

utf8proc_int32_t decode(std::string_view s, std::size_t from, std::size_t len) {
    utf8proc_int32_t c = -1;
    utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + from), static_cast<utf8proc_ssize_t>(len),
                     &c);
    return c;
}

bool boundary_before(std::string_view s, std::size_t pos) {
    if (pos == 0) return true;
    std::size_t b = pos - 1;
    while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && pos - b < 4) --b;
    const auto c = decode(s, b, pos - b);
    return c < 0 || !is_word(c);
}

bool boundary_after(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return true;
    const auto c = decode(s, pos, s.size() - pos);
    return c < 0 || !is_word(c);
}

int count_after(std::string_view text, std::span<const std::string_view> prefixes, bool colon, std::string_view key) {
    int count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = std::string_view::npos;
        if (boundary_before(text, pos)) {
            for (auto prefix : prefixes) {
                if (text.compare(pos, prefix.size(), prefix) != 0) continue;
                std::size_t i = pos + prefix.size();
                if (colon && i < text.size() && text[i] == ':') ++i;
                if (i >= text.size() || text[i] != ' ') continue;
                ++i;
                if (text.compare(i, key.size(), key) != 0) continue;
                i += key.size();
                if (!boundary_after(text, i)) continue;
                end = i;
                break;
            }
        }
        if (end != std::string_view::npos) {
            ++count;
            pos = end;
        } else {
            ++pos;
        }
    }
    return count;
}

ProvinceGuess guess_province(std::span<const std::string> texts) {
    std::string search;
    for (const auto& t : texts) {
        if (t.empty()) continue;
        if (!search.empty()) search += ' ';
        search += detail::_fold(t);
    }
    static constexpr std::string_view TINH[] = {"tinh"};
    static constexpr std::string_view CITY[] = {"thanh pho", "tp", "tp."};
    ProvinceGuess best;
    if (search.empty()) return best;
    for (const auto& e : PROVINCE_MERIDIANS) {
        std::string key = detail::_fold(e.name);
        for (std::size_t at; (at = key.find("tp. ")) != std::string::npos;) key.erase(at, 4);
        int hits = count_after(search, TINH, true, key);
        if (e.name.starts_with("TP.")) hits += count_after(search, CITY, false, key);
        if (hits > best.hits) {
            best.province = std::string(e.name);
            best.hits = hits;
        }
    }
    return best;
}

}  // namespace former

std::uint64_t next(std::uint64_t& s) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return s >> 33;
}

// 300,000 texts as a parcel sheet holds them: numbers, land-use codes, areas, owners, and a
// title block naming the province.
const std::vector<Feature>& parcel_texts() {
    static const std::vector<Feature> fs = [] {
        static const char* const CODES[] = {"ONT", "LUC", "CLN", "BHK", "NTS", "DGT", "ODT", "TSC", "DTL", "SKC"};
        static const char* const WORDS[] = {"Đất ở tại nông thôn", "Nguyễn Văn Hùng", "Trần Thị Mỹ Hạnh",
                                            "đường liên xã",       "kênh thủy lợi",   "Khu dân cư số 3",
                                            "Thửa đất số"};
        std::vector<Feature> out;
        out.reserve(300'000);
        std::uint64_t s = 7;
        for (int i = 0; i < 300'000; ++i) {
            Feature f(Kind::text, "CHU", {{550000.0 + (i % 600) * 20.0, 2100000.0 + (i / 600) * 20.0}});
            switch (next(s) % 4) {
                case 0:
                    f.text = std::to_string(next(s) % 3000);
                    break;
                case 1:
                    f.text = CODES[next(s) % 10];
                    break;
                case 2:
                    f.text = std::to_string(next(s) % 9000) + "." + std::to_string(next(s) % 10);
                    break;
                default:
                    f.text = WORDS[next(s) % 7];
            }
            if (i == 150'000) f.text = "BẢN ĐỒ QUY HOẠCH SỬ DỤNG ĐẤT XÃ NGHI PHÚ, TỈNH NGHỆ AN";
            out.push_back(std::move(f));
        }
        return out;
    }();
    return fs;
}

const std::vector<std::string>& parcel_strings() {
    static const std::vector<std::string> ts = feature_texts(parcel_texts());
    return ts;
}

// One text of 25 million characters: a long planning report pasted into one MTEXT.
const std::vector<std::string>& big_text() {
    static const std::vector<std::string> t = [] {
        const std::string para =
            "Quy hoạch sử dụng đất đến năm 2030 của huyện Nghi Lộc được lập trên cơ sở điều kiện tự nhiên, kinh tế – "
            "xã hội; diện tích đất nông nghiệp giảm 412,5 ha, đất phi nông nghiệp tăng tương ứng. ";
        std::size_t chars_per_para = 0;
        for (unsigned char c : para) chars_per_para += (c & 0xC0) != 0x80 ? 1 : 0;
        std::string s;
        s.reserve(para.size() * (25'000'000 / chars_per_para + 2));
        std::size_t chars = 0;
        for (std::size_t k = 0; chars < 25'000'000; ++k) {
            s += para;
            chars += chars_per_para;
            if (k % 5000 == 17) s += "UBND TỈNH NGHỆ AN ";
        }
        return std::vector<std::string>{std::move(s)};
    }();
    return t;
}

// Both searches must agree before either is timed.
void check_same(std::span<const std::string> texts, benchmark::State& state) {
    const ProvinceGuess a = guess_province(texts), b = former::guess_province(texts);
    if (a.province != b.province || a.hits != b.hits) state.SkipWithError("the two searches disagree");
}

void BM_ScanOnce_ParcelTexts(benchmark::State& state) {
    check_same(parcel_strings(), state);
    for (auto _ : state) benchmark::DoNotOptimize(scan_provinces(std::span<const Feature>(parcel_texts())));
}
BENCHMARK(BM_ScanOnce_ParcelTexts)->Unit(benchmark::kMillisecond);

void BM_FormerLoop_ParcelTexts(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(former::guess_province(parcel_strings()));
}
BENCHMARK(BM_FormerLoop_ParcelTexts)->Unit(benchmark::kMillisecond);

// What dump does with the same features, short of writing the bytes out.
void BM_DumpYardstick_ParcelTexts(benchmark::State& state) {
    for (auto _ : state) {
        std::string out;
        out.reserve(1 << 16);
        std::size_t bytes = 0;
        for (const Feature& f : parcel_texts()) {
            append_feature_json(out, f);
            out += '\n';
            if (out.size() >= (1 << 16)) {
                bytes += out.size();
                out.clear();
            }
        }
        benchmark::DoNotOptimize(bytes += out.size());
    }
}
BENCHMARK(BM_DumpYardstick_ParcelTexts)->Unit(benchmark::kMillisecond);

void BM_ScanOnce_BigText(benchmark::State& state) {
    check_same(big_text(), state);
    for (auto _ : state) benchmark::DoNotOptimize(scan_provinces(big_text()));
}
BENCHMARK(BM_ScanOnce_BigText)->Unit(benchmark::kMillisecond);

void BM_FormerLoop_BigText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(former::guess_province(big_text()));
}
BENCHMARK(BM_FormerLoop_BigText)->Unit(benchmark::kMillisecond)->Iterations(1);

// One text of chars characters outside the fold table, a space after every 40th, as a text
// pasted from another program may be.
const std::vector<Feature>& off_table_text(std::size_t chars) {
    static std::map<std::size_t, std::vector<Feature>> made;
    auto [it, fresh] = made.try_emplace(chars);
    if (fresh) {
        static const char* const CHARS[] = {"①", "→", "中", "ℓ", "😀", "≥", "№"};
        Feature f(Kind::text, "CHU", {{550000.0, 2100000.0}});
        for (std::size_t i = 0; i < chars; ++i) f.text += i % 41 == 40 ? " " : CHARS[i % 7];
        it->second.push_back(std::move(f));
    }
    return it->second;
}

void BM_ScanOffTable(benchmark::State& state) {
    const auto& fs = off_table_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(scan_provinces(std::span<const Feature>(fs)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs.front().text.size()));
}
BENCHMARK(BM_ScanOffTable)->Arg(400'000)->Arg(800'000)->Arg(25'000'000)->Unit(benchmark::kMillisecond);

void BM_ReadYardstickOffTable(benchmark::State& state) {
    const auto& fs = off_table_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const std::string& t = fs.front().text;
        benchmark::DoNotOptimize(std::count_if(t.begin(), t.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs.front().text.size()));
}
BENCHMARK(BM_ReadYardstickOffTable)->Arg(400'000)->Arg(800'000)->Arg(25'000'000)->Unit(benchmark::kMillisecond);

fs::path drawing_50mb() {
    const char* dir = std::getenv("DOVIVI_BENCH_DXF_DIR");
    return fs::path(dir && *dir ? dir : "/tmp") / "plan_50mb.dxf";
}

// The features as read, and after the load's cleaning, as the decision receives them.
const std::vector<Feature>* read_50mb() {
    static const std::optional<std::vector<Feature>> fs = []() -> std::optional<std::vector<Feature>> {
        if (!fs::exists(drawing_50mb())) return std::nullopt;
        return read_any(drawing_50mb(), false, {}).features;
    }();
    return fs ? &*fs : nullptr;
}

const std::vector<Feature>* cleaned_50mb() {
    static const std::optional<std::vector<Feature>> fs = []() -> std::optional<std::vector<Feature>> {
        if (!read_50mb()) return std::nullopt;
        return clean_drawing(std::vector<Feature>(*read_50mb())).kept;
    }();
    return fs ? &*fs : nullptr;
}

void BM_Load50mb(benchmark::State& state) {
    if (!fs::exists(drawing_50mb())) {
        state.SkipWithError("plan_50mb.dxf missing: run the generator first");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(read_any(drawing_50mb(), false, {}).features.size());
}
BENCHMARK(BM_Load50mb)->Unit(benchmark::kMillisecond)->Iterations(1);

// One walk over the features: the box of every point, which any decision needs.
void BM_WalkYardstick50mb(benchmark::State& state) {
    const std::vector<Feature>* base = cleaned_50mb();
    if (!base) {
        state.SkipWithError("plan_50mb.dxf missing: run the generator first");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(extent(*base));
}
BENCHMARK(BM_WalkYardstick50mb)->Unit(benchmark::kMillisecond);

// The decision as it was before the scan: every text copied out, the former search, the extent.
void BM_FormerDecision50mb(benchmark::State& state) {
    const std::vector<Feature>* base = cleaned_50mb();
    if (!base) {
        state.SkipWithError("plan_50mb.dxf missing: run the generator first");
        return;
    }
    for (auto _ : state) {
        const std::vector<std::string> texts = feature_texts(*base);
        benchmark::DoNotOptimize(former::guess_province(texts));
        benchmark::DoNotOptimize(extent(*base));
    }
}
BENCHMARK(BM_FormerDecision50mb)->Unit(benchmark::kMillisecond)->Iterations(3);

// range(0): 0 the drawing as it is (its title names Nghệ An), 1 with a merged unit's title
// added (the place then has to be weighed), 2 with every text gone (preselection by place).
struct Variant {
    std::vector<Feature> features;
    DrawingScan scan;  // what the load's cleaning gathers for these features
};

const Variant* variant_50mb(std::int64_t which) {
    static std::optional<Variant> made[3];
    const std::vector<Feature>* base = cleaned_50mb();
    if (!base || which < 0 || which > 2) return nullptr;
    std::optional<Variant>& v = made[which];
    if (!v) {
        v.emplace();
        if (which == 0) {
            v->features = *base;
        } else if (which == 1) {
            v->features = *base;
            for (int i = 0; i < 3; ++i) {
                Feature t(Kind::text, "KHUNG", {v->features.front().coords.front()});
                t.text = "QUY HOẠCH TỈNH GIA LAI";
                v->features.push_back(std::move(t));
            }
        } else {
            for (const Feature& f : *base)
                if (f.kind != Kind::text) v->features.push_back(f);
        }
        v->scan = scan_drawing(v->features);
    }
    return &*v;
}

// The decision walking the features itself, as it did before a load handed it the scan.
void BM_DecisionWalking50mb(benchmark::State& state) {
    const Variant* v = variant_50mb(state.range(0));
    if (!v) {
        state.SkipWithError("plan_50mb.dxf missing: run the generator first");
        return;
    }
    CrsDecision d;
    for (auto _ : state) {
        d = _apply_crs({.features = v->features});
        benchmark::DoNotOptimize(d.settled);
    }
    state.SetLabel(d.state.province + (d.settled ? ", settled" : ", asks"));
}
BENCHMARK(BM_DecisionWalking50mb)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The decision as a load runs it: given what cleaning gathered.
void BM_DecisionInLoad50mb(benchmark::State& state) {
    const Variant* v = variant_50mb(state.range(0));
    if (!v) {
        state.SkipWithError("plan_50mb.dxf missing: run the generator first");
        return;
    }
    CrsDecision d;
    for (auto _ : state) {
        d = _apply_crs({.features = v->features, .gathered = v->scan});
        benchmark::DoNotOptimize(d.settled);
    }
    state.SetLabel(d.state.province + (d.settled ? ", settled" : ", asks"));
}
BENCHMARK(BM_DecisionInLoad50mb)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The features as read, in the variants of BM_DecisionWalking50mb (the titles added apart, so
// that cleaning keeps all three).
const std::vector<Feature>* read_variant_50mb(std::int64_t which) {
    static std::optional<std::vector<Feature>> made[3];
    const std::vector<Feature>* read = read_50mb();
    if (!read || which < 0 || which > 2) return nullptr;
    std::optional<std::vector<Feature>>& v = made[which];
    if (!v) {
        v.emplace();
        if (which == 0) {
            *v = *read;
        } else if (which == 1) {
            *v = *read;
            const Point at = cleaned_50mb()->front().coords.front();
            for (int i = 0; i < 3; ++i) {
                Feature t(Kind::text, "KHUNG", {{at.x + 10.0 * i, at.y}});
                t.text = "QUY HOẠCH TỈNH GIA LAI";
                v->push_back(std::move(t));
            }
        } else {
            for (const Feature& f : *read)
                if (f.kind != Kind::text) v->push_back(f);
        }
    }
    return &*v;
}

// Every call clean_drawing makes of a KeptFeatures, kept to be replayed; the same stride as
// the scanner's, so the same calls.
struct RecordedCalls final : KeptFeatures {
    std::vector<std::pair<std::size_t, std::string>> texts;
    std::size_t count = 0;
    std::vector<Point> samples;
    std::vector<bool> keep;

    void text(std::size_t index, std::string_view t) override { texts.emplace_back(index, t); }
    std::size_t sample_stride(std::size_t n) override {
        count = n;
        return DrawingScanner().sample_stride(n);
    }
    void sample(Point first) override { samples.push_back(first); }
    void done(const std::vector<bool>& k) override { keep = k; }

    // The calls made again, into a fresh scanner, and its scan.
    DrawingScan replay(std::optional<Box> extent) const {
        DrawingScanner scanner;
        scanner.sample_stride(count);
        for (const auto& [index, t] : texts) scanner.text(index, t);
        for (const Point& p : samples) scanner.sample(p);
        scanner.done(keep);
        return std::move(scanner).finish(extent);
    }
};

// The features as read for state.range(0) and the calls one cleaning of them makes, or no
// value (the benchmark skipped) when the drawing is missing.
struct Recorded {
    const std::vector<Feature>* read = nullptr;
    RecordedCalls calls;
    CleanedDrawing cleaned;
};
std::optional<Recorded> record_cleaning(benchmark::State& state) {
    const std::vector<Feature>* read = read_variant_50mb(state.range(0));
    if (!read) {
        state.SkipWithError("plan_50mb.dxf missing: run the generator first");
        return std::nullopt;
    }
    std::optional<Recorded> r;
    r.emplace();
    r->read = read;
    r->cleaned = clean_drawing(std::vector<Feature>(*read), &r->calls);
    return r;
}

// What the decision adds to a load, as a load runs it (range(0) as for BM_DecisionWalking50mb).
// Per round, thread CPU time of: the cleaning alone (cleaning_ms) and the cleaning handing its
// calls to a DrawingScanner, with the scanner's finish (gathering_ms), on fresh copies of the
// features read, the two in turn first; and the decision given that scan (decision_ms).
// added_ms = median of gathering - cleaning + decision; the yardstick walking_ms is the decision
// walking the cleaned features itself, the way it did before a load handed it the scan.
// scanner_ms is the scanner's part alone: the recorded calls replayed into a fresh scanner
// right after a cleaning (an estimate of its share of gathering_ms). Medians over the rounds.
void BM_DecisionAddsToLoad50mb(benchmark::State& state) {
    std::optional<Recorded> rec = record_cleaning(state);
    if (!rec) return;
    const std::vector<Feature>* read = rec->read;
    const RecordedCalls& calls = rec->calls;
    std::vector<double> cleaning, gathering, scanner_part, decision, walking, added;
    CrsDecision d;
    bool plain_first = true;
    for (auto _ : state) {
        std::vector<Feature> a = *read, b = *read;
        CleanedDrawing plain, gathered;
        std::optional<DrawingScan> scan;
        auto clean_plain = [&] {
            const double t = thread_cpu_ms();
            plain = clean_drawing(std::move(a));
            cleaning.push_back(thread_cpu_ms() - t);
        };
        auto clean_gathering = [&] {
            const double t = thread_cpu_ms();
            DrawingScanner scanner;
            gathered = clean_drawing(std::move(b), &scanner);
            scan = std::move(scanner).finish(gathered.extent);
            gathering.push_back(thread_cpu_ms() - t);
        };
        if (plain_first) {
            clean_plain();
            clean_gathering();
        } else {
            clean_gathering();
            clean_plain();
        }
        plain_first = !plain_first;

        double t = thread_cpu_ms();
        benchmark::DoNotOptimize(calls.replay(gathered.extent));
        scanner_part.push_back(thread_cpu_ms() - t);

        t = thread_cpu_ms();
        d = _apply_crs({.features = gathered.kept, .gathered = std::move(scan)});
        decision.push_back(thread_cpu_ms() - t);

        t = thread_cpu_ms();
        benchmark::DoNotOptimize(_apply_crs({.features = plain.kept}).settled);
        walking.push_back(thread_cpu_ms() - t);
        added.push_back(gathering.back() - cleaning.back() + decision.back());
    }
    state.counters["cleaning_ms"] = median(cleaning);
    state.counters["gathering_ms"] = median(gathering);
    state.counters["scanner_ms"] = median(scanner_part);
    state.counters["decision_ms"] = median(decision);
    state.counters["added_ms"] = median(added);
    state.counters["walking_ms"] = median(walking);
    state.SetLabel(d.state.province + (d.settled ? ", settled" : ", asks"));
}

// The scanner's part alone, the calls of one cleaning replayed (warm caches).
void BM_ScannerReplay50mb(benchmark::State& state) {
    std::optional<Recorded> rec = record_cleaning(state);
    if (!rec) return;
    const RecordedCalls& calls = rec->calls;
    const CleanedDrawing& recorded = rec->cleaned;
    std::size_t bytes = 0;
    for (const auto& t : calls.texts) bytes += t.second.size();
    for (auto _ : state) benchmark::DoNotOptimize(calls.replay(recorded.extent));
    state.SetLabel(std::to_string(calls.texts.size()) + " texts, " + std::to_string(bytes) + " bytes, " +
                   std::to_string(calls.samples.size()) + " samples");
}
BENCHMARK(BM_ScannerReplay50mb)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DecisionAddsToLoad50mb)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(31);

// Vĩnh Yên, drawn with old Vĩnh Phúc's meridian, under the title of the new Phú Thọ: both old
// Phú Thọ's and old Vĩnh Phúc's boxes hold it, so the imagery has to decide.
struct ImageryCase {
    test::SyntheticWorld world{Converter("vn2000_3", 105.0), Converter("vn2000_3", 105.0).inverse(105.60, 21.31)};
    std::vector<Feature> features;
    CrsDecision first;
    fs::path root;

    ImageryCase() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("dovivi_crs_bench_" + std::to_string(rd()));
        fs::create_directories(root);
        features = world.drawing(1500, {0, 0});  // a 3 km sheet
        Feature t(Kind::text, "CHU", {world.origin()});
        t.text = "BẢN ĐỒ QUY HOẠCH TỈNH PHÚ THỌ";
        features.push_back(std::move(t));
        first = _apply_crs({.features = features});
        // The coarse raster of each candidate's pass, in the disk cache.
        const Box ext = *robust_extent(features);
        Basemap bm = basemap();
        for (const auto& c : first.settling.candidates) {
            const Converter conv("vn2000_3", parse_degrees(c.meridian));
            const auto plan = detail::_coarse_plan(ext, conv);
            const Point mid = conv((ext.xmin + ext.xmax) / 2, (ext.ymin + ext.ymax) / 2);
            const int z = bm.choose_zoom(mid.y, plan.mpp);
            const double r = std::max(ext.xmax - ext.xmin, ext.ymax - ext.ymin) / 2 + plan.search + 500;
            const Point lo = conv((ext.xmin + ext.xmax) / 2 - r, (ext.ymin + ext.ymax) / 2 - r);
            const Point hi = conv((ext.xmin + ext.xmax) / 2 + r, (ext.ymin + ext.ymax) / 2 + r);
            const Point a = lonlat_to_px(lo.x, hi.y, z), b = lonlat_to_px(hi.x, lo.y, z);
            for (int x = int(a.x / 256) - 1; x <= int(b.x / 256) + 1; ++x)
                for (int y = int(a.y / 256) - 1; y <= int(b.y / 256) + 1; ++y) {
                    const fs::path p = bm.tile_path({0, z, x, y});
                    if (fs::exists(p)) continue;
                    fs::create_directories(p.parent_path());
                    write_file_atomic(p, encode_jpeg(world.tile(z, x, y)));
                }
        }
    }
    ~ImageryCase() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // A basemap that finds every tile on disk and none in memory; its server is a closed port.
    Basemap basemap() const { return Basemap("Vệ tinh", BasemapConfig{"http://127.0.0.1:9", root / "tiles"}); }
};

ImageryCase& imagery_case() {
    static ImageryCase c;
    return c;
}

void BM_ImagerySettle(benchmark::State& state) {
    ImageryCase& c = imagery_case();
    CrsDecision d;
    for (auto _ : state) {
        Basemap bm = c.basemap();
        d = settle_by_imagery({.features = c.features}, c.first, bm);
    }
    state.SetLabel(d.state.province + (d.settling.step == SettleStep::imagery ? " by imagery" : " not settled"));
}
BENCHMARK(BM_ImagerySettle)->Unit(benchmark::kMillisecond);

void BM_ImageryYardstickCoarsePassPerCandidate(benchmark::State& state) {
    ImageryCase& c = imagery_case();
    const auto lines = detail::_collect_lines(c.features);
    const Box ext = *robust_extent(c.features);
    for (auto _ : state) {
        for (const auto& cand : c.first.settling.candidates) {
            if (!cand.in_box) continue;
            Basemap bm = c.basemap();
            benchmark::DoNotOptimize(
                detail::_coarse(lines, ext, Converter("vn2000_3", parse_degrees(cand.meridian)), bm));
        }
    }
}
BENCHMARK(BM_ImageryYardstickCoarsePassPerCandidate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
