// didovivi-cli "info" and "dump" as a user runs them: a real child process, its output,
// its exit code and what it leaves in the data folder.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/app/loading.hpp"
#include "core/geo/crs_guess.hpp"
#include "core/imagery/synthetic_world.hpp"
#include "core/imagery/tile_server.hpp"
#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"
#include "core/readers/dxf_writer.hpp"
#include "core/store/project_file.hpp"
#include "support/cli_run.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;
using testing::ScopedDataDir;

// Fixtures are read from the source tree through an absolute or build-given path, while whatever a
// test creates goes under the root of its own ScopedDataDir. The cache and settings checks below
// rely on that split, since they look at what one child process left in a data folder that no
// other test has used.
const fs::path DATA = fs::path(DOVIVI_TEST_DATA) / "app";

using CliRun = testing::CliResult;
using testing::run_cli;

TEST(CliInfo, SummarisesAProject) {
    ScopedDataDir env;
    CliRun r = run_cli(env.root(), {"info", (DATA / "sample_sheet.ztd").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Only the parts that vary between runs or builds are loose: the read time and the text of the
    // cleaning and centre lines. The four kinds add up to the feature count, 7 + 2 + 23 + 1 = 33,
    // so a fixture change has to touch both. [\s\S]* is used for the middle part because a dot
    // does not match a newline in this regex grammar.
    std::regex expected(
        "Nguồn: ztd \\(file \\.ztd\\)\n"
        "Thời gian đọc: \\d+\\.\\d{3} s\n"
        "Số đối tượng: 33\n"
        "  polygon: 7\n"
        "  line: 2\n"
        "  text: 23\n"
        "  point: 1\n"
        "Số lớp: 8\n"
        "Phạm vi: x 587390\\.000 … 587516\\.000, y 2342606\\.000 … 2342700\\.000\n"
        "Làm sạch: [^\n]*\n[\\s\\S]*Tâm bản đồ: [^\n]*\n");
    // regex_match has to consume the whole output, so an extra line before the first or after the
    // map centre fails here, where regex_search would let it pass.
    EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
    // The tool reads remembered choices but never writes them.
    EXPECT_FALSE(fs::exists(env.data() / "settings.json"));
}

TEST(CliDump, WritesOneJsonObjectPerFeatureInOrder) {
    ScopedDataDir env;
    CliRun r = run_cli(env.root(), {"dump", (DATA / "sample_sheet.ztd").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream in(r.out);
    std::vector<nlohmann::ordered_json> lines;
    // Each line must be a complete JSON document by itself: parse throws on a broken or empty
    // line, which fails the test.
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::ordered_json::parse(line));
    ASSERT_EQ(lines.size(), 33U);
    // The first line is compared as raw text rather than as parsed JSON, which pins the key order,
    // the spacing and the ".0" on whole numbers for programs that read the dump as text. The ring
    // is closed, so its first point is repeated as its last.
    EXPECT_EQ(
        r.out.substr(0, r.out.find('\n')),
        "{\"kind\": \"polygon\", \"layer\": \"RANH THUA\", \"coords\": [[587400.0, 2342612.0], [587424.0, 2342612.0], "
        "[587424.0, 2342644.0], [587400.0, 2342644.0], [587400.0, 2342612.0]], \"text\": \"\", \"color\": [0, 160, 0], "
        "\"height\": 0.0, \"labels\": [], \"source\": \"\", \"angle\": 0.0, \"anchor\": \"sw\", \"dash\": null, "
        "\"dash_screen\": false, \"holes\": null, \"hatch\": null}");
    // Indexes count from zero in file order, so this is the 25th feature. Its hatch is an empty
    // array, which is a different answer from the null that the first polygon gives for a feature
    // with no hatch, and the two must not be merged.
    const auto& pond = lines[24];
    EXPECT_EQ(pond["layer"], "MAT NUOC");
    EXPECT_EQ(pond["hatch"], nlohmann::ordered_json::array());
    EXPECT_EQ(pond["holes"].size(), 1U);
    EXPECT_EQ(lines[26]["dash"], nlohmann::ordered_json::parse("[6.0, -2.0]"));
    EXPECT_EQ(lines.back()["text"], "Xã Kim Chung, huyện Đông Anh, thành phố Hà Nội");
}

TEST(CliInfo, ReportsFailuresOnStandardErrorWithTheWindowsPrefix) {
    ScopedDataDir env;
    std::ofstream(env.root() / "notes.txt") << "x";
    // The cases cover an extension with no reader, a missing operand and an unknown option.
    // "a.ztd" is never created here, yet the expected message is about --fast, so the arguments
    // have to be checked before the file is opened. The usage line follows the command that was
    // typed.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"info", (env.root() / "notes.txt").string()}, "Không mở được file: Chỉ hỗ trợ file .dgn, .dwg, .dxf, .ztd\n"},
        {{"dump", (env.root() / "notes.txt").string(), "--no-cache"},
         "Không mở được file: Chỉ hỗ trợ file .dgn, .dwg, .dxf, .ztd\n"},
        {{"info"}, "Thiếu tên file.\nCách dùng: didovivi-cli info FILE [tọa độ] [--no-cache]\n"},
        {{"dump", "a.ztd", "--fast"}, "Tham số không hợp lệ: --fast\nCách dùng: didovivi-cli dump FILE [--no-cache]\n"},
    };
    for (const auto& c : cases) {
        // The third case has a single argument, so args[1] may be read only after the size check.
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        CliRun r = run_cli(env.root(), c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // The name goes through the UTF-8 helpers because path::string() depends on the platform's
    // narrow encoding and could spoil the Vietnamese letters on Windows.
    CliRun missing =
        run_cli(env.root(), {"info", platform::path_to_utf8(env.root() / platform::path_from_utf8("không có.ztd"))});
    EXPECT_EQ(missing.code, 1);
    // rfind with position 0 is a starts-with test. The rest of the message is left open and is
    // printed if the prefix is wrong.
    EXPECT_EQ(missing.err.rfind("Không mở được file: ", 0), 0U) << missing.err;
}

TEST(CliInfo, UsesAndFillsTheCacheUnlessToldNot) {
    if (detail::reader_for(".dxf") == nullptr) GTEST_SKIP() << "no DXF reader in the table yet";
    ScopedDataDir env;
    const auto drawing = (env.root() / "plan.dxf").string();
    fs::copy_file(DATA / "two_parcels.dxf", drawing);
    // Returns the first line of the output, which names where the drawing was read from. The
    // arguments are taken by value so that they can be moved into run_cli.
    auto source_line = [&](std::vector<std::string> args) {
        CliRun r = run_cli(env.root(), std::move(args));
        EXPECT_EQ(r.code, 0) << r.err;
        return r.out.substr(0, r.out.find('\n'));
    };
    // The order of these four runs matters. The first must leave the cache empty, the second reads
    // the drawing and fills the cache, and the third is answered from it. The last shows that
    // --no-cache also ignores an entry that is already there, and that the option may stand before
    // the file name.
    EXPECT_EQ(source_line({"info", drawing, "--no-cache"}), "Nguồn: file (file gốc)");
    // A missing folder and an empty one are both accepted. exists has to come first, because
    // is_empty throws on a path that is not there.
    EXPECT_FALSE(fs::exists(env.data() / "cache") && !fs::is_empty(env.data() / "cache"));
    EXPECT_EQ(source_line({"info", drawing}), "Nguồn: file (file gốc)");
    EXPECT_EQ(source_line({"info", drawing}), "Nguồn: cache (bộ nhớ đệm)");
    EXPECT_EQ(source_line({"info", "--no-cache", drawing}), "Nguồn: file (file gốc)");
    EXPECT_FALSE(fs::exists(env.data() / "settings.json"));
}

TEST(CliInfo, SaysOnStandardErrorWhatTheBlockLimitLeftOutAndNeverCachesTheCutDrawing) {
    // Seven levels of blocks that each insert the level below ten times: 10^8 lines from a
    // few kilobytes, far more than the reader expands.
    ScopedDataDir env;
    dxf::Writer w;
    w.begin_block("L0");
    for (int i = 0; i < 10; ++i) w.line({double(i), 0}, {double(i), 1});
    w.end_block();
    // Each level multiplies the count by ten: L0 holds 10 lines, L1 stands for 100, and L7 for 10
    // × 10^7 = 10^8. A block inserts only the one defined just before it, so the nesting has no
    // cycle.
    for (int level = 1; level <= 7; ++level) {
        w.begin_block("L" + std::to_string(level));
        for (int i = 0; i < 10; ++i) w.insert("L" + std::to_string(level - 1), {0, 2.0 * i});
        w.end_block();
    }
    w.insert("L7", {0, 0});
    const fs::path drawing = env.root() / "fanout.dxf";
    w.save(drawing);
    const std::regex warning("Bản vẽ lồng khối \\(block\\) quá nhiều: [0-9]+ đối tượng trong khối không được đọc\\.\n");
    // The second run is the one that tests the cache: had the first stored its shortened drawing,
    // this run would name the cache as its source and would have lost the warning.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        CliRun r = run_cli(env.root(), {"info", drawing.string()});
        EXPECT_EQ(r.code, 0) << r.err;
        // The number of objects left out depends on how far the reader expands, so the pattern
        // asks only for some number.
        EXPECT_TRUE(std::regex_search(r.err, warning)) << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Nguồn: file (file gốc)");
    }
}

TEST(CliInfo, SaysOnStandardErrorWhatLiesBeyondTheBlockDepthLimit) {
    // A line in model space and one at the end of ten levels of blocks: the limit draws nine.
    ScopedDataDir env;
    dxf::Writer w;
    // The chain is written outermost first, L0 inserting L1 and so on to L9, so each block names
    // one that has not been begun yet. Only L9 holds a line, which makes the expected count of
    // undrawn objects exactly 1.
    for (int level = 0; level < 10; ++level) {
        w.begin_block("L" + std::to_string(level));
        if (level < 9) w.insert("L" + std::to_string(level + 1), {0, 0});
        if (level == 9) w.line({0, 0}, {0, 1});
        w.end_block();
    }
    w.insert("L0", {0, 0});
    // This line is in no block, so the depth limit cannot touch it and the drawing still has
    // something to show.
    w.line({0, 0}, {1, 0});
    const fs::path drawing = env.root() / "deep.dxf";
    w.save(drawing);
    CliRun r = run_cli(env.root(), {"info", drawing.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Bản vẽ lồng khối (block) sâu quá 8 tầng: 1 đối tượng trong khối không được vẽ.\n"),
              std::string::npos)
        << r.err;
}

// The start of the bundled sample, as a download cut short leaves it: the tool still shows what
// it holds but says, every time (the cut drawing is never cached), that the rest is missing.
TEST(CliInfo, SaysThatACutDrawingIsNotWhole) {
    ScopedDataDir env;
    std::ifstream in(fs::path(DOVIVI_SOURCE_DIR) / "assets" / "sample.dxf", std::ios::binary);
    std::string start(3000, '\0');
    in.read(start.data(), 3000);
    // Guards the premise of the test: if the sample had fewer than 3000 bytes, the copy would be
    // padded with zero bytes instead of being cut.
    ASSERT_EQ(in.gcount(), 3000);
    const fs::path drawing = env.root() / "cut.dxf";
    std::ofstream(drawing, std::ios::binary) << start;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        CliRun r = run_cli(env.root(), {"info", drawing.string()});
        EXPECT_EQ(r.code, 0) << r.err;
        // The message is checked in two pieces around the line number, which would change with any
        // edit to the sample.
        EXPECT_NE(r.err.find("File bị cắt cụt: chỉ đọc được đến dòng "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("; phần sau đó của bản vẽ đã mất.\n"), std::string::npos) << r.err;
    }
}

// Parcels around (lon, lat) drawn in the VN-2000 zone of that old province, with one text.
std::vector<Feature> parcels_in(const std::string& province, double lon, double lat, const std::string& text) {
    // The province must be one that has a meridian, because the result of the lookup is
    // dereferenced directly. inverse then turns longitude and latitude into plane metres in that
    // zone.
    const Converter conv("vn2000_3", parse_degrees(*province_meridian(province)));
    const Point c = conv.inverse(lon, lat);
    std::vector<Feature> fs;
    // Lays out 10 columns by 6 rows at a 60 m pitch, each parcel 50 by 40 m. For i = 23 the column
    // is 3 and the row 2, so the parcel starts at c.x + 180, c.y + 120. The given point is the
    // lower left corner of the sheet, whose middle lies 295 m east and 170 m north of it.
    for (int i = 0; i < 60; ++i) {
        const double x = c.x + 60.0 * (i % 10), y = c.y + 60.0 * (i / 10);
        fs.emplace_back(Kind::polygon, "QH", Ring{{x, y}, {x + 50, y}, {x + 50, y + 40}, {x, y + 40}, {x, y}});
    }
    Feature t(Kind::text, "CHU", {c});
    t.text = text;
    fs.push_back(std::move(t));
    return fs;
}

// Looks for each text followed directly by a newline, so a line with anything after the expected
// text fails, while an indent or prefix before it passes. The order of the lines is not checked.
void expect_lines(const std::string& out, std::initializer_list<std::string> lines) {
    for (const auto& line : lines) EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
}

// A drawing large enough for the extent to be found on two threads: the extremes sit in either
// half of the features, and not at a feature's first point. Both the extent as read and the
// centre of the cleaned drawing (degrees here, so the centre is the box's middle) must be the
// box of every point.
TEST(CliInfo, ExtentOfALargeDrawingCoversEveryPointOfEveryFeature) {
    ScopedDataDir env;
    dxf::Writer w;
    const int n = 30000;
    for (int i = 0; i < n; ++i) {
        // The ordinary points stay within 0.01 degree of (105, 21), so the two replaced ends alone
        // decide the box. If either were missed, the extent would be wrong by far more than the
        // printed precision.
        const double x = 105.0 + 0.00001 * (i % 1000), y = 21.0 + 0.00001 * (i / 1000);
        Point end{x + 0.000005, y};
        if (i == 10) end = {105.9, 21.75};      // largest x and y, first half
        if (i == n - 10) end = {104.5, 20.25};  // smallest x and y, second half
        w.line({x, y}, end);
    }
    const fs::path drawing = env.root() / "large.dxf";
    w.save(drawing);
    CliRun r = run_cli(env.root(), {"info", "--no-cache", "--wgs84", drawing.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    // The extent gives x, the longitude, first, but the centre gives latitude first: (20.25 +
    // 21.75) / 2 = 21 and (104.5 + 105.9) / 2 = 105.2.
    expect_lines(r.out, {"Số đối tượng: 30000", "Phạm vi: x 104.500 … 105.900, y 20.250 … 21.750",
                         "Tâm bản đồ: 21.000000, 105.200000"});
}

TEST(CliInfo, ListsTheCandidatesOfAMergedUnitAndTheStepThatDecided) {
    ScopedDataDir env;
    const fs::path settled = env.root() / "quy_nhon.ztd";
    // The title names the merged unit while the coordinates belong to one of its two old members,
    // so the name alone leaves two meridians open and the position has to decide.
    save_ztd(settled, parcels_in("Bình Định", 109.22, 13.77, "QUY HOẠCH TỈNH GIA LAI"));
    CliRun r = run_cli(env.root(), {"info", settled.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    expect_lines(r.out, {
                            "Tỉnh / múi: Bình Định",
                            "Kinh tuyến trục: 108°15'",
                            "Tên tỉnh trong bản vẽ: tỉnh Gia Lai (từ 1/7/2025) gồm Gia Lai cũ (108°30') và Bình Định "
                            "cũ (108°15') – 1 lần",
                            "Ứng viên:",
                            "Quyết định ở bước: 1 – vị trí bản vẽ so với khung các tỉnh cũ",
                            "Lý do: Theo tọa độ, tâm bản vẽ chỉ nằm trong khung tỉnh Bình Định cũ.",
                        });
    // The same plane coordinates read with a meridian 15' further east land 0.25° further east:
    // 109.22 + 0.25 = 109.47, outside the province frame. Further digits are left open because the
    // sheet's middle lies a little off the point passed to parcels_in.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  Gia Lai \\(108°30'\\): tâm 13\\.77\\d+, 109\\.47\\d+, ngoài "
                                                    "khung tỉnh; ghi riêng 0 lần\n")))
        << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  Bình Định \\(108°15'\\): tâm 13\\.77\\d+, 109\\.22\\d+, trong "
                                                    "khung tỉnh; ghi riêng 0 lần\n")))
        << r.out;

    // Where both members fit and imagery is not wanted, the window would ask.
    const fs::path open = env.root() / "viet_tri.ztd";
    save_ztd(open, parcels_in("Phú Thọ", 105.40, 21.32, "QUY HOẠCH TỈNH PHÚ THỌ"));
    // Read with 104°45' the sheet lies near 105.40, and with 105°00' near 105.65. Both are
    // offered, and with step 3 switched off the decision falls through to step 4.
    r = run_cli(env.root(), {"info", open.string(), "--no-imagery"});
    ASSERT_EQ(r.code, 0) << r.err;
    expect_lines(r.out, {
                            "Đã rõ tỉnh: chưa (cửa sổ sẽ hỏi tỉnh)",
                            "Quyết định ở bước: 4 – chưa quyết định được, cửa sổ sẽ hỏi tỉnh",
                            "Ảnh vệ tinh: chưa so (--no-imagery)",
                            "Hộp chọn tỉnh: chọn sẵn Phú Thọ; gợi ý Phú Thọ, Vĩnh Phúc",
                            "Ghi chú hộp chọn tỉnh: Bản vẽ ghi tỉnh Phú Thọ (từ 1/7/2025) gồm Phú Thọ cũ (104°45'), "
                            "Vĩnh Phúc cũ (105°00') và Hòa Bình cũ (106°00'). Mỗi tỉnh cũ có kinh tuyến trục riêng – "
                            "hãy chọn tỉnh cũ chứa bản vẽ.",
                        });
    // The imagery comparison announces itself on standard error, so an empty stream also shows
    // that none was started.
    EXPECT_EQ(r.err, "");
}

TEST(CliInfo, ComparesAMergedUnitWithSatelliteImagery) {
    ScopedDataDir env;
    const Converter truth("vn2000_3", 105.0);  // old Vĩnh Phúc
    const test::SyntheticWorld world(truth, truth.inverse(105.60, 21.31));
    // The handler holds world by reference. world is declared first and is therefore destroyed
    // after the server, so no request can meet a dead object.
    test::TileServer server([&](const test::TileRequest& t, httplib::Response& res) {
        res.set_content(encode_jpeg(world.tile(t.z, t.x, t.y)), "image/jpeg");
    });
    // The child process inherits this variable, so it has to be set before run_cli. It is removed
    // right after the run, before the first ASSERT can leave the test, so that later tests are not
    // sent to a server that has stopped.
    testing::set_env("DOVIVI_TILE_SERVER", server.url().c_str());
    // This local hides the namespace alias fs, yet fs::path below still compiles, because a name
    // before :: is looked up only among namespaces and types.
    std::vector<Feature> fs = world.drawing(700, {0, 0});
    Feature title(Kind::text, "CHU", {world.origin()});
    title.text = "BẢN ĐỒ QUY HOẠCH TỈNH PHÚ THỌ";
    fs.push_back(title);
    const fs::path ztd = env.root() / "vinh_yen.ztd";
    save_ztd(ztd, fs);
    const CliRun r = run_cli(env.root(), {"info", ztd.string()});
    testing::unset_env("DOVIVI_TILE_SERVER");
    ASSERT_EQ(r.code, 0) << r.err;
    expect_lines(r.out, {"Tỉnh / múi: Vĩnh Phúc", "Kinh tuyến trục: 105°00'", "Đã rõ tỉnh: có",
                         "Quyết định ở bước: 3 – so với ảnh vệ tinh"});
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  Vĩnh Phúc \\(105°00'\\): [^\n]*; ảnh vệ tinh điểm [\\d.]+, tỉ "
                                                    "lệ [\\d.]+, chắc chắn\n")))
        << r.out;
    // The exact text pins which members are compared and in what order. Hòa Bình, the third old
    // member of the unit, must not appear.
    EXPECT_EQ(r.err,
              "Đang so ảnh vệ tinh với Phú Thọ cũ (104°45')…\nĐang so ảnh vệ tinh với Vĩnh Phúc cũ (105°00')…\n");
    EXPECT_GT(server.hits(), 0);
}

TEST(CliInfo, SaysPlainlyThatLocalCoordinatesHaveNoMeridianAndSoDoesThePdf) {
    ScopedDataDir env;
    std::vector<Feature> fs;  // a parcel sheet on a local grid, metres from an arbitrary origin
    // The sheet spans 590 by 340 m from the origin, so its values cannot be degrees and are far
    // too small for VN-2000 eastings and northings.
    for (int i = 0; i < 60; ++i) {
        const double x = 60.0 * (i % 10), y = 60.0 * (i / 10);
        fs.emplace_back(Kind::polygon, "QH", Ring{{x, y}, {x + 50, y}, {x + 50, y + 40}, {x, y + 40}, {x, y}});
    }
    const fs::path ztd = env.root() / "cuc_bo.ztd";
    save_ztd(ztd, fs);
    CliRun r = run_cli(env.root(), {"info", ztd.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    expect_lines(r.out,
                 {"Hệ tọa độ: cục bộ (không phải VN-2000 hay độ WGS84)", "Tỉnh / múi: không áp dụng (tọa độ cục bộ)",
                  "Kinh tuyến trục: không áp dụng (tọa độ cục bộ)", "Đã rõ tỉnh: không cần (tọa độ cục bộ)",
                  "Tâm bản đồ: không có – tọa độ cục bộ không đặt được lên bản đồ"});
    // These two guard against falling back to the wording used for real zones: a local grid is
    // neither a settled province nor one still waiting for a choice.
    EXPECT_EQ(r.out.find("Đã rõ tỉnh: có"), std::string::npos);
    EXPECT_EQ(r.out.find("(chưa chọn)"), std::string::npos);

    const fs::path pdf = env.root() / "cuc_bo.pdf";
    r = run_cli(env.root(), {"pdf", ztd.string(), pdf.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    // If no text could be extracted, the empty string makes the next check fail. The check for
    // "KTT" alone would pass on it.
    const std::string text = testing::pdftotext(env.root(), pdf).value_or("");
    EXPECT_NE(text.find("Hệ tọa độ: cục bộ, không có kinh tuyến trục"), std::string::npos) << text;
    EXPECT_EQ(text.find("KTT"), std::string::npos) << text;

    // A meridian given on the command line is the user's choice: it applies.
    r = run_cli(env.root(), {"info", ztd.string(), "--meridian", "105"});
    // expect_lines wants the newline right after 105, so the meridian is expected as it was typed,
    // not as 105°00'.
    expect_lines(r.out, {"Hệ tọa độ: VN-2000 múi 3° (vn2000_3)", "Kinh tuyến trục: 105"});
}

}  // namespace
}  // namespace dovivi
