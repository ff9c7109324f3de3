#include "core/app/open_drawing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/readers/dxf_writer.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;
using testing::ScopedDataDir;

// 1234 parcels of 10 m in Nghệ An's grid, 5 of them drawn twice, two texts (one naming the
// province), and one stray line 200 km away: every step of the workflow has something to do.
fs::path write_plan(const fs::path& dir) {
    dxf::Writer w("ANSI_1252", "AC1021");  // 2007 and later: texts are UTF-8
    w.layer("THUA", 3);
    w.layer("CHU", 7);
    w.layer("RAC", 1);
    dxf::Props thua, chu, rac;
    thua.layer = "THUA";
    chu.layer = "CHU";
    rac.layer = "RAC";
    auto square = [](int i) {
        const double x = 560000.0 + 12.0 * (i % 40), y = 2080000.0 + 12.0 * (i / 40);
        return std::vector<Point>{{x, y}, {x + 10, y}, {x + 10, y + 10}, {x, y + 10}};
    };
    for (int i = 0; i < 1234; ++i) w.lwpolyline(square(i), true, thua);
    for (int i = 0; i < 5; ++i) w.lwpolyline(square(i), true, thua);
    w.text({560100.0, 2080100.0}, 5.0, "UBND tỉnh Nghệ An", chu);
    w.text({560100.0, 2080150.0}, 5.0, "Thửa 12", chu);
    w.line({760000.0, 2280000.0}, {760010.0, 2280000.0}, rac);
    const fs::path p = dir / "plan.dxf";
    w.save(p);
    return p;
}

std::vector<fs::path> cache_entries(const ScopedDataDir& env) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(env.data() / "cache", ec))
        if (e.is_regular_file()) out.push_back(e.path());
    return out;
}

TEST(OpenDrawing, ReadsCleansDecidesAndWordsTheLogAsTheWindowShowsIt) {
    ScopedDataDir env;
    OpenRequest req;
    req.path = write_plan(env.root());
    const OpenedDrawing d = open_drawing(req);

    EXPECT_EQ(d.source, "file");
    EXPECT_EQ(d.read_count, 1234u + 5 + 2 + 1);
    EXPECT_EQ(d.outliers, 1u);
    EXPECT_EQ(d.duplicates, 5u);
    EXPECT_EQ(d.features.size(), 1234u + 2);
    EXPECT_EQ(d.layers, (std::vector<std::string>{"CHU", "THUA"}));
    EXPECT_EQ(d.counts.polygons, 1234u);
    EXPECT_EQ(d.counts.texts, 2u);
    EXPECT_TRUE(d.decision.settled);
    EXPECT_EQ(d.decision.state.province, "Nghệ An");

    EXPECT_TRUE(std::regex_match(d.summary.text,
                                 std::regex("Đã mở từ file gốc trong [0-9]+\\.[0-9] giây — 1,234 vùng, 0 đường, "
                                            "2 chữ, 2 lớp\\.")))
        << d.summary.text;
    EXPECT_EQ(d.summary.kind, "ok");

    // The decision's lines, then the summary, then what cleaning dropped.
    const std::vector<CrsLine> lines = d.window_log();
    ASSERT_EQ(lines.size(), d.decision.log.size() + 3);
    ASSERT_FALSE(d.decision.log.empty());
    for (std::size_t i = 0; i < d.decision.log.size(); ++i) EXPECT_EQ(lines[i].text, d.decision.log[i].text);
    const std::size_t k = d.decision.log.size();
    EXPECT_EQ(lines[k].text, d.summary.text);
    EXPECT_EQ(lines[k + 1].text, "Đã bỏ 1 đối tượng rác nằm lệch xa vùng bản đồ chính.");
    EXPECT_EQ(lines[k + 2].text, "Đã bỏ 5 đối tượng vẽ trùng khít nhau (bản vẽ ghép chồng 2 lần).");
    EXPECT_EQ(lines[k + 2].kind, "info");
    // The tool's list has the same lines without the summary.
    ASSERT_EQ(d.log.size(), k + 2);
    EXPECT_EQ(d.log[k].text, lines[k + 1].text);

    // The second open answers from the source cache; re-reading goes to the drawing again.
    EXPECT_EQ(open_drawing(req).summary.text.rfind("Đã mở từ bộ nhớ đệm trong ", 0), 0u);
    req.use_cache = false;
    EXPECT_EQ(open_drawing(req).source, "file");
}

TEST(OpenDrawing, DecidesFromTheCopiesItIsGiven) {
    CrsState current;
    current.mode = "WGS84 (độ)";
    current.dx = 3.0;
    RememberedCrs remembered;
    remembered.for_file = CrsRecord{{"mode", "VN-2000 múi 3°"}, {"province", "Cà Mau"}, {"meridian", "104°30'"}};

    // Nothing applies to an empty drawing: the state stays the window's.
    OpenedDrawing empty = prepare_drawing("a.dxf", LoadResult{}, 0.0, current, RememberedCrs{});
    EXPECT_EQ(empty.decision.state, current);

    // The record remembered for the file wins over everything else.
    LoadResult loaded;
    loaded.features.emplace_back(Kind::line, "0", Ring{{560000.0, 2080000.0}, {560010.0, 2080000.0}});
    OpenedDrawing d = prepare_drawing("a.dxf", loaded, 0.0, current, remembered);
    EXPECT_EQ(d.decision.state.province, "Cà Mau");
    EXPECT_EQ(d.decision.state.mode, "VN-2000 múi 3°");
}

void expect_same_decision(const CrsDecision& a, const CrsDecision& b) {
    EXPECT_EQ(a.record, b.record);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.guess.text, b.guess.text);
    EXPECT_EQ(a.guess.kind, b.guess.kind);
    ASSERT_EQ(a.log.size(), b.log.size());
    for (std::size_t i = 0; i < a.log.size(); ++i) {
        EXPECT_EQ(a.log[i].text, b.log[i].text);
        EXPECT_EQ(a.log[i].kind, b.log[i].kind);
    }
    EXPECT_EQ(a.settled, b.settled);
    EXPECT_EQ(a.remember, b.remember);
    EXPECT_EQ(a.local, b.local);
    const ProvinceSettling &s = a.settling, &t = b.settling;
    EXPECT_EQ(s.named, t.named);
    EXPECT_EQ(s.hits, t.hits);
    EXPECT_EQ(s.ambiguous, t.ambiguous);
    ASSERT_EQ(s.candidates.size(), t.candidates.size());
    for (std::size_t i = 0; i < s.candidates.size(); ++i) {
        EXPECT_EQ(s.candidates[i].province, t.candidates[i].province);
        EXPECT_TRUE(s.candidates[i].centre == t.candidates[i].centre);
        EXPECT_EQ(s.candidates[i].in_box, t.candidates[i].in_box);
        EXPECT_EQ(s.candidates[i].mentions, t.candidates[i].mentions);
    }
    EXPECT_EQ(s.remaining, t.remaining);
    EXPECT_EQ(s.step, t.step);
    EXPECT_EQ(s.imagery_pending, t.imagery_pending);
    EXPECT_EQ(s.reason, t.reason);
    EXPECT_EQ(a.dialog.offered, b.dialog.offered);
    EXPECT_EQ(a.dialog.preselect, b.dialog.preselect);
    EXPECT_EQ(a.dialog.note, b.dialog.note);
    ASSERT_EQ(a.scan.has_value(), b.scan.has_value());
    if (a.scan && b.scan) {
        EXPECT_EQ(a.scan->hits, b.scan->hits);
        EXPECT_EQ(a.scan->bordering, b.scan->bordering);
        EXPECT_EQ(a.scan->marked_old, b.scan->marked_old);
    }
}

// Parcels around (lon, lat) in the VN-2000 grid of the old province whose meridian is given,
// with texts beside them.
std::vector<Feature> sheet_at(double meridian, double lon, double lat, const std::vector<std::string>& texts,
                              int parcels = 300) {
    const Point c = Converter("vn2000_3", meridian).inverse(lon, lat);
    std::vector<Feature> fs;
    for (int i = 0; i < parcels; ++i) {
        const double x = c.x + 60.0 * (i % 100), y = c.y + 60.0 * (i / 100);
        fs.emplace_back(Kind::polygon, "QH", Ring{{x, y}, {x + 50, y}, {x + 50, y + 40}, {x, y + 40}, {x, y}});
    }
    for (const std::string& t : texts) {
        Feature f(Kind::text, "CHU", {{c.x + 10, c.y + 10}});
        f.text = t;
        fs.push_back(std::move(f));
    }
    return fs;
}

// A load hands the decision the texts and the extent its cleaning gathered; the decision must
// come out exactly as when it walks the cleaned features itself: real drawings of other
// programs, our sample sheet with its record, and sheets whose cleaning drops texts and edges.
TEST(OpenDrawing, DecidesFromWhatCleaningGatheredAsFromTheFeaturesThemselves) {
    ScopedDataDir env;
    const fs::path data = fs::path(DOVIVI_TEST_DATA);
    const fs::path shared = fs::path(DOVIVI_SHARED_FIXTURES);
    const CrsRecord last{{"mode", "VN-2000 múi 3°"}, {"province", "Cà Mau"}};
    const CrsRecord off_list{{"mode", "VN-2000 múi 3°"}, {"province", "Atlantis"}};
    // The west edge of Bình Định under the new Gia Lai's title: both boxes hold it, so the
    // other texts decide; the old title lies with a stray library 350 km off, and the new one
    // is drawn twice.
    std::vector<Feature> gia_lai = sheet_at(108.25, 108.62, 14.3, {"QUY HOẠCH TỈNH GIA LAI", "QUY HOẠCH TỈNH GIA LAI"});
    std::vector<Feature> stray = sheet_at(108.25, 111.5, 14.3, {"UBND TỈNH BÌNH ĐỊNH"});
    gia_lai.insert(gia_lai.end(), stray.end() - 21, stray.end());
    std::vector<Feature> no_title = sheet_at(108.25, 109.22, 13.77, {"Thửa 12"});
    // More features than the decision reads for the drawing's place: it reads a sample.
    std::vector<Feature> large = sheet_at(108.25, 108.62, 14.3, {"QUY HOẠCH TỈNH GIA LAI"}, 12000);
    std::vector<Feature> large_no_title = sheet_at(108.25, 109.22, 13.77, {}, 12000);
    large.insert(large.begin() + 1, large.front());  // a copy early on moves every later feature

    const struct {
        std::string what;
        fs::path file;  // read from here, else the features below
        std::vector<Feature> features;
        RememberedCrs remembered;
    } cases[] = {
        {"our sample sheet and its record", data / "app" / "sample_sheet.ztd", {}, {}},
        {"two parcels in local units", data / "app" / "two_parcels.dxf", {}, {}},
        {"texts of every kind", shared / "dxf" / "ezdxf_text_mtext_attdef.dxf", {}, {}},
        {"cells and complex chains", shared / "dgn" / "ezdxf_underlay_3d_cells_styles.dgn", {}, {}},
        {"a plan with copies and a stray", write_plan(env.root()), {}, {}},
        {"a remembered choice", write_plan(env.root()), {}, {CrsRecord{{"mode", "WGS84 (độ)"}}, std::nullopt}},
        {"a remembered choice off the list", write_plan(env.root()), {}, {off_list, std::nullopt}},
        {"a merged unit, a stray old title, a copy", {}, gia_lai, {}},
        {"no title, the last province", {}, no_title, {std::nullopt, last}},
        {"a merged unit over a large sheet", {}, large, {}},
        {"a large sheet without a title", {}, large_no_title, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoadResult loaded;
        if (!c.file.empty()) {
            if (!fs::exists(c.file)) {
                std::cout << "skipped, not present: " << c.file << "\n";
                continue;
            }
            loaded = read_any(c.file, false);
        } else {
            loaded.features = c.features;
        }
        const OpenedDrawing d = prepare_drawing("a.dxf", loaded, 0.0, CrsState{}, c.remembered);
        CrsDecisionInput walking;
        if (d.record.is_object()) walking.file_record = d.record;
        walking.features = d.features;
        walking.remembered = c.remembered.for_file;
        walking.last = c.remembered.last;
        expect_same_decision(d.decision, _apply_crs(walking));
    }
}

TEST(OpenDrawing, ReportsProgressInOrderAndACancelAnywhereLeavesNoCacheFile) {
    ScopedDataDir env;
    OpenRequest req;
    req.path = write_plan(env.root());

    std::vector<std::pair<double, std::string>> seen;
    Feedback fb([&](double f, const std::string& m) { seen.emplace_back(f, m); });
    open_drawing(req, {}, &fb);
    ASSERT_GE(seen.size(), 4u);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].first, seen[i - 1].first);
    EXPECT_EQ(seen.front().second, "Đang đọc file…");
    EXPECT_EQ(seen.back().first, 1.0);
    fs::remove_all(env.data() / "cache");

    // Cancelled at each message the load passes through: in the DXF walk, while the cache is
    // written, while cleaning.
    for (const char* when :
         {"Đang dựng các đối tượng bản vẽ…", "Đang lưu bộ nhớ đệm để lần sau mở nhanh...", "Đang làm sạch bản vẽ…"}) {
        SCOPED_TRACE(when);
        Feedback stop([&](double, const std::string& m) {
            if (m == when) stop.cancel();
        });
        EXPECT_THROW(open_drawing(req, {}, &stop), Cancelled);
        if (std::string(when) != "Đang làm sạch bản vẽ…") {
            EXPECT_TRUE(cache_entries(env).empty());
            fs::remove_all(env.data() / "cache");
        }
    }
}

TEST(OpenDrawing, SummaryWordsTheSourceOneDecimalAndGroupedCounts) {
    struct Case {
        const char* source;
        double seconds;
        FeatureCounts counts;
        std::size_t layers;
        const char* want;
    } cases[] = {
        {"ztd", 0.04, {1234, 0, 999, 5}, 8, "Đã mở từ file .ztd trong 0.0 giây — 1,234 vùng, 0 đường, 999 chữ, 8 lớp."},
        {"cache",
         2.36,
         {1, 1000, 1234567, 0},
         1,
         "Đã mở từ bộ nhớ đệm trong 2.4 giây — 1 vùng, 1,000 đường, 1,234,567 chữ, 1 lớp."},
        {"file", 75.0, {0, 0, 0, 0}, 1234, "Đã mở từ file gốc trong 75.0 giây — 0 vùng, 0 đường, 0 chữ, 1234 lớp."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(summary_text(c.source, c.seconds, c.counts, c.layers), c.want);
    }
}

}  // namespace
}  // namespace dovivi
