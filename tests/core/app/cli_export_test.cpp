// export, save and preview run as a real child process on a project file made here.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"
#include "core/store/project_file.hpp"
#include "support/cli_run.hpp"
#include "support/file_size_limit.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;

// Checks the command-line program from outside: each test saves a small drawing inside a
// ScopedDataDir, runs one or more commands through cli(), and judges them by exit code, output
// text and the files left on disk. parcel() and label() build the features, and make_drawing()
// combines them into the project that several tests share. Expected label counts, layer names,
// colours and coordinates come from those helpers, so changing a helper means updating the
// assertions too.
struct Result {
    int code = -1;
    std::string out;  // stdout and stderr together
};

// The env pairs are handed to this one run through CliOptions. A test needing the same variables
// for several runs can set them in its own process instead, as the last test does.
Result cli(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    testing::CliOptions options;
    for (const auto& [name, value] : env) options.with_env(name, value);
    const auto r = testing::run_cli(fs::temp_directory_path(), args, options.merge_output());
    return {r.code, r.out};
}

// Builds an axis-aligned square with its lower-left corner at (x, y), the ring closed by repeating
// the first point. With x = 560000 and w = 50 it ends at 560050. The fixed colour is what the KML
// test looks for in the exported style.
Feature parcel(double x, double y, double w, std::string layer) {
    Feature f(Kind::polygon, std::move(layer), Ring{{x, y}, {x + w, y}, {x + w, y + w}, {x, y + w}, {x, y}});
    f.color = Rgb{255, 128, 0};
    return f;
}

// A text is a one-point ring, and its layer is fixed to CHU, so selecting that layer alone leaves
// a drawing without polygons.
Feature label(double x, double y, std::string s) {
    Feature f(Kind::text, "CHU", Ring{{x, y}});
    f.text = std::move(s);
    f.height = 2;
    return f;
}

// A small parcel map in Nghệ An's zone, with a title naming the province.
fs::path make_drawing(const fs::path& dir) {
    std::vector<Feature> fs;
    // Squares 50 wide start every 60 units, which leaves gaps of 10, and each number sits at its
    // square's centre. For i = 1 the square spans x 560060 to 560110 and the text "101" stands at
    // 560085.
    for (int i = 0; i < 6; ++i) {
        fs.push_back(parcel(560000 + 60 * i, 2070000, 50, "ONT"));
        fs.push_back(label(560025 + 60 * i, 2070025, std::to_string(100 + i)));
    }
    // At y 2070200 the title lies above the squares, which end at 2070050, so no parcel contains
    // it and the expected label count stays 6 although there are seven texts.
    fs.push_back(label(560100, 2070200, "QUY HOẠCH XÃ NGHI TRƯỜNG, HUYỆN NGHI LỘC, TỈNH NGHỆ AN"));
    // The name is deliberately non-ASCII: it goes through the UTF-8 conversions on its way to the
    // child process and must come back intact as the document name in the KML.
    fs::path p = dir / platform::path_from_utf8("bản vẽ.ztd");
    save_ztd(p, fs);
    return p;
}

TEST(CliExport, ExportsAKmzWithLabelsAndSaysSo) {
    testing::ScopedDataDir data;
    fs::path in = make_drawing(data.root());
    fs::path out = data.root() / "out.kmz";
    Result r = cli({"export", platform::path_to_utf8(in), platform::path_to_utf8(out), "--province", "Nghệ An"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Đã xuất out.kmz ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" MB, gán 6 nhãn)."), std::string::npos) << r.out;
    std::string kmz = read_file(out);
    // A KMZ is a zip archive, and zip files begin with these two letters.
    EXPECT_EQ(kmz.substr(0, 2), "PK");
}

TEST(CliExport, PlainKmlHonoursTheOptions) {
    testing::ScopedDataDir data;
    fs::path in = make_drawing(data.root());
    fs::path out = data.root() / "out.kml";
    Result r = cli({"export", platform::path_to_utf8(in), platform::path_to_utf8(out), "--province", "Nghệ An",
                    "--no-labels", "--no-tiles", "--text", "--opacity", "50"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("gán 0 nhãn"), std::string::npos) << r.out;
    std::string kml = read_file(out);
    EXPECT_EQ(kml.find("<Region>"), std::string::npos);
    EXPECT_NE(kml.find("<name>101</name>"), std::string::npos);                       // texts exported
    // KML writes colours as alpha, blue, green, red, so Rgb{255, 128, 0} becomes 00 80 ff behind
    // the alpha byte 7f.
    EXPECT_NE(kml.find("<color>7f0080ff</color><fill>1</fill>"), std::string::npos);  // 50 % of 255 = 127
    EXPECT_NE(kml.find("<name>bản vẽ.ztd</name>"), std::string::npos);
}

TEST(CliExport, WarnsWithoutAProvinceAndGoesOn) {
    testing::ScopedDataDir data;
    // Built by hand instead of with make_drawing(), whose title names a province; here neither the
    // drawing nor the arguments give one.
    std::vector<Feature> fs{parcel(560000, 2070000, 50, "A"), parcel(560100, 2070000, 50, "A")};
    fs::path in = data.root() / "x.ztd";
    save_ztd(in, fs);
    Result r = cli({"export", platform::path_to_utf8(in), (data.root() / "x.kmz").string()});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Chưa chọn tỉnh – đang dùng kinh tuyến trục"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(data.root() / "x.kmz"));
}

TEST(CliExport, FailsCleanlyWithNothingToExportOrNowhereToWrite) {
    testing::ScopedDataDir data;
    fs::path in = make_drawing(data.root());
    struct Row {
        std::vector<std::string> extra;
        fs::path out;
        std::string message;
    } rows[] = {
        {{"--layers", "CHU"}, data.root() / "t.kmz", "Không xuất được KMZ: Không có đối tượng nào để xuất."},
        {{"--layers", "KHONG_CO,ONT"},
         data.root() / "t.kmz",
         "Bản vẽ không có lớp \"KHONG_CO\". Các lớp của bản vẽ: \"CHU\", \"ONT\".\n"},
        {{}, data.root() / "missing" / "t.kmz", "Không xuất được KMZ: "},
        {{}, data.root() / "missing" / "t.kml", "Không xuất được KML: "},
    };
    // Covers a layer holding only texts, an unknown layer listed beside a real one, and a target
    // folder that does not exist. All must fail without leaving the output or a temporary file, so
    // rows can share the name t.kmz.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        std::vector<std::string> args{"export", platform::path_to_utf8(in), platform::path_to_utf8(row.out),
                                      "--province", "Nghệ An"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        Result r = cli(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.out.find(row.message), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(row.out));
        EXPECT_EQ(testing::temp_files_in(row.out.parent_path()), std::vector<std::string>{});
    }
}

TEST(CliSave, StoresTheCoordinateChoiceAndReopensWithIt) {
    testing::ScopedDataDir data;
    fs::path in = make_drawing(data.root());
    fs::path out = data.root() / "du an.ztd";
    Result r = cli({"save", platform::path_to_utf8(in), platform::path_to_utf8(out), "--province", "Nghệ An", "--shift",
                    "12.5,-3"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Đã lưu du an.ztd ("), std::string::npos) << r.out;
    ZtdContent saved = load_ztd(out);
    // The fallback "?" tells a missing key from a stored empty string; only the latter passes.
    EXPECT_EQ(saved.record.value("source", "?"), "");  // the input was itself a project
    EXPECT_EQ(saved.record.value("province", ""), "Nghệ An");
    EXPECT_EQ(saved.record.value("mode", ""), "VN-2000 múi 3°");
    EXPECT_DOUBLE_EQ(saved.record.value("dx", 0.0), 12.5);
    EXPECT_DOUBLE_EQ(saved.record.value("dy", 0.0), -3.0);
    std::vector<std::string> keys;
    for (auto& [k, v] : saved.record.items()) {
        if (k != "version") keys.push_back(k);  // the file format stamps its own version
    }
    // Vector equality also compares order, and this list is not alphabetical, so the record has to
    // keep its keys in exactly this sequence.
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "mode", "province", "meridian", "swap_xy", "dx", "dy"}));

    // Reopened without options, the project's own record decides.
    Result p1 = cli({"preview", platform::path_to_utf8(out)});
    Result p2 = cli({"preview", platform::path_to_utf8(in), "--province", "Nghệ An", "--shift", "12.5,-3"});
    ASSERT_EQ(p1.code, 0) << p1.out;
    // The two inputs have different file names, so equal output also means that preview prints
    // nothing specific to the file.
    EXPECT_EQ(p1.out, p2.out);
}

TEST(CliPreview, PrintsTheCentreAndAMapsAddressAndWarnsOutsideVietnam) {
    testing::ScopedDataDir data;
    fs::path in = make_drawing(data.root());
    const std::vector<std::pair<std::string, std::string>> maps{{"DOVIVI_MAPS_SERVER", "http://127.0.0.1:9"}};
    Result r = cli({"preview", platform::path_to_utf8(in), "--province", "Nghệ An"}, maps);
    // Easting 560000 is 60 km east of the central meridian, given the usual 500000 offset. With
    // meridian 99 that falls near 99.6° E, west of Vietnam, yet the command only warns and still
    // exits with 0.
    Result outside = cli({"preview", platform::path_to_utf8(in), "--meridian", "99"}, maps);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Tâm bản đồ: 18."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("NGOÀI VIỆT NAM"), std::string::npos);
    EXPECT_NE(r.out.find("http://127.0.0.1:9/maps/@?api=1&map_action=map&center=18."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("&zoom=15&basemap=satellite"), std::string::npos);
    ASSERT_EQ(outside.code, 0) << outside.out;
    EXPECT_NE(outside.out.find(" — NGOÀI VIỆT NAM, kiểm tra lại tỉnh / Đảo X/Y"), std::string::npos) << outside.out;
}

// A parcel sheet on a local grid is placed nowhere by any command, the same way, until a
// coordinate system is named for it; then each places it there.
TEST(CliCommands, AgreeThatALocalDrawingCannotBePlacedUnlessASystemIsNamed) {
    testing::ScopedDataDir data;
    std::vector<Feature> fs;
    // Lays out ten columns by six rows from the origin; i = 37 gives column 7, row 3, hence (420,
    // 180). Coordinates this small are what make the drawing local.
    for (int i = 0; i < 60; ++i) fs.push_back(parcel(60.0 * (i % 10), 60.0 * (i / 10), 50, "QH"));
    const fs::path in = data.root() / "cuc_bo.ztd";
    save_ztd(in, fs);
    const fs::path kmz = data.root() / "cuc_bo.kmz", png = data.root() / "cuc_bo.png";
    // Set in the test process so that the runs below inherit it. The checks from here to the
    // unset_env calls are EXPECTs, because a failing ASSERT would return early and leave the
    // variables set for later tests.
    testing::set_env("DOVIVI_MAPS_SERVER", "http://127.0.0.1:9");
    testing::set_env("DOVIVI_TILE_SERVER", "http://127.0.0.1:9");
    const struct {
        const char* what;
        std::vector<std::string> args;
        fs::path output;
    } rows[] = {
        {"export", {"export", in.string(), kmz.string()}, kmz},
        {"preview", {"preview", in.string()}, {}},
        {"align", {"align", in.string()}, {}},
        {"render over imagery", {"render", in.string(), png.string(), "--basemap", "Vệ tinh"}, png},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Result r = cli(row.args);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("Lỗi tọa độ: bản vẽ dùng tọa độ cục bộ (không phải VN-2000 hay độ WGS84) nên không "
                             "đặt được lên bản đồ"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Tâm bản đồ:"), std::string::npos) << r.out;
        // preview and align write no file, so their rows carry an empty path.
        if (!row.output.empty()) {
            EXPECT_FALSE(fs::exists(row.output));
        }
    }
    // Named, the system places it: at its meridian, whatever that makes of local metres.
    const Result preview = cli({"preview", in.string(), "--meridian", "105"});
    EXPECT_EQ(preview.code, 0) << preview.out;
    EXPECT_NE(preview.out.find("Tâm bản đồ: "), std::string::npos) << preview.out;
    // Reuses the path that the refused export had to leave absent, so the file found afterwards
    // comes from this run.
    const Result exported = cli({"export", in.string(), kmz.string(), "--province", "Nghệ An"});
    EXPECT_EQ(exported.code, 0) << exported.out;
    EXPECT_TRUE(fs::exists(kmz));
    testing::unset_env("DOVIVI_MAPS_SERVER");
    testing::unset_env("DOVIVI_TILE_SERVER");
}

}  // namespace
}  // namespace dovivi
