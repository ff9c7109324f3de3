// didovivi-cli align, run as a real child process against a loopback tile server.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/imagery/image_codec.hpp"
#include "core/imagery/synthetic_world.hpp"
#include "core/imagery/tile_server.hpp"
#include "support/cli_run.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;
using test::SyntheticWorld;
using test::TempDir;
using test::TileRequest;
using test::TileServer;

// One finished run of the program. run_cli fills it as a brace list in this order, so swapping out
// and err here would compile and silently exchange the two streams.
struct CliRun {
    int code = -1;
    std::string out, err;
};

// args is one command line that is split into words first, so a path or a name holding a space
// must stand in double quotes inside it, as the callers write them.
CliRun run_cli(const std::string& args, const TempDir& d) {
    const auto r = testing::run_cli(d.path(), testing::shell_words(args));
    return {r.code, r.out, r.err};
}

// A DXF of closed polylines, one per parcel.
void write_dxf(const fs::path& p, const std::vector<Feature>& features) {
    std::ofstream o(p);
    // DXF text is pairs of lines, a group code and then its value. AC1015 declares the AutoCAD
    // 2000 format, which knows LWPOLYLINE.
    o << "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    // The default of six significant digits would write a northing of 2320080.25 as 2.32008e+06;
    // twelve keep five decimals on seven-digit metres.
    o.precision(12);
    for (const auto& f : features) {
        // Group 90 is the vertex count, and 70 = 1 closes the polyline. The repeated last point is
        // left out, so a ring of five coordinates is written as four vertices.
        o << "0\nLWPOLYLINE\n8\nQH\n90\n" << f.coords.size() - 1 << "\n70\n1\n";
        for (std::size_t i = 0; i + 1 < f.coords.size(); ++i)
            o << "10\n" << f.coords[i].x << "\n20\n" << f.coords[i].y << "\n";
    }
    o << "0\nENDSEC\n0\nEOF\n";
}

// A skip in SetUp keeps the test body from running, so a build without the program reports skipped
// tests rather than failures.
class AlignCli : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(DOVIVI_CLI)) GTEST_SKIP() << "didovivi-cli is not built";
    }
};

TEST_F(AlignCli, PrintsTheEstimateTheVerdictAndTheShiftToApply) {
    const SyntheticWorld world;
    TempDir d;
    TileServer server([&](const TileRequest& t, httplib::Response& res) {
        res.set_content(encode_jpeg(world.tile(t.z, t.x, t.y)), "image/jpeg");
    });
    // The child process inherits the environment, so both variables must be set before run_cli
    // starts it.
    testing::set_env("DOVIVI_TILE_SERVER", server.url().c_str());
    testing::set_env("LOCALAPPDATA", d.path().string());
    fs::path dxf = d.path() / "khu_dan_cu.dxf";
    // The drawing lies 120 m east and 80 m south of the ground, hypot(120, 80) = 144 m off; the
    // shift to apply is the opposite, west and north.
    write_dxf(dxf, world.drawing(600, {120, -80}));
    CliRun r = run_cli("align \"" + dxf.string() + "\" --meridian 105.5 --search 800", d);
    ASSERT_EQ(r.code, 0) << r.err;
    // A search of 800 m is expected as 1 km, since the message gives whole kilometres.
    EXPECT_NE(r.err.find("Đang so bản vẽ với ảnh vệ tinh (vòng 1/2, tìm trong phạm vi 1 km)…"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Đang tinh chỉnh (vòng 2/2)…"), std::string::npos);
    // Stopping after the first digit accepts -119.6 and -120.3 alike while still fixing the sign.
    EXPECT_NE(r.out.find("Ước lượng: dx -1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("chắc chắn"), std::string::npos);
    EXPECT_NE(r.out.find("Phát hiện bản vẽ đang nằm lệch 144 m so với ảnh vệ tinh."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Cần dịch bản vẽ về phía tây 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" m, bắc "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Độ tin cậy: "), std::string::npos);
    EXPECT_NE(r.out.find("Áp dụng: --shift -1"), std::string::npos);
    testing::unset_env("DOVIVI_TILE_SERVER");
    testing::unset_env("LOCALAPPDATA");
}

TEST_F(AlignCli, TheSampleDrawingHasTooFewLinesAndNothingIsDownloaded) {
    TempDir d;
    TileServer server([](const TileRequest&, httplib::Response& res) { res.status = 404; });
    testing::set_env("DOVIVI_TILE_SERVER", server.url().c_str());
    testing::set_env("LOCALAPPDATA", d.path().string());
    // The sample sits in the assets folder two levels above the test data.
    fs::path sample = fs::path(DOVIVI_TEST_DATA).parent_path().parent_path() / "assets" / "sample.dxf";
    if (!fs::exists(sample)) GTEST_SKIP() << "no sample drawing";
    CliRun r = run_cli("align \"" + sample.string() + "\" --meridian 104.5", d);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Tự nắn theo ảnh vệ tinh không thành công: Bản vẽ quá ít nét để so với ảnh vệ tinh."),
              std::string::npos)
        << r.err;
    // No request at all shows that the lines are counted before any imagery is asked for.
    EXPECT_EQ(server.hits(), 0);
    testing::unset_env("DOVIVI_TILE_SERVER");
    testing::unset_env("LOCALAPPDATA");
}

TEST_F(AlignCli, RenderAndPdfPaintTheChosenBasemapUnderTheDrawing) {
    TempDir d;
    const std::string jpg = encode_jpeg(test::solid(256, 256, 30, 160, 90));
    TileServer server([&](const TileRequest&, httplib::Response& res) { res.set_content(jpg, "image/jpeg"); });
    testing::set_env("DOVIVI_TILE_SERVER", server.url().c_str());
    testing::set_env("LOCALAPPDATA", d.path().string());
    fs::path sample = fs::path(DOVIVI_TEST_DATA).parent_path().parent_path() / "assets" / "sample.dxf";
    if (!fs::exists(sample)) GTEST_SKIP() << "no sample drawing";
    fs::path png = d.path() / "nen.png", pdf = d.path() / "nen.pdf";
    CliRun r = run_cli("render \"" + sample.string() + "\" \"" + png.string() +
                           "\" --province \"Nghệ An\" --size 200x150 "
                           "--basemap \"Vệ tinh\"",
                       d);
    ASSERT_EQ(r.code, 0) << r.err;
    auto img = decode_image(testing::slurp_file(png), 4096);
    ASSERT_TRUE(img);
    // The step to the third pixel uses the decoded channel count, so the check holds for a PNG
    // with or without alpha. The tolerance of 3 below absorbs the loss of the JPEG tiles.
    const std::uint8_t* corner = img->row(2) + 2 * img->channels;  // no drawing in the fitted margin
    EXPECT_NEAR(corner[0], 30, 3);
    EXPECT_NEAR(corner[1], 160, 3);
    EXPECT_NEAR(corner[2], 90, 3);
    int hits = server.hits();
    EXPECT_GT(hits, 0);
    // The second run picks another basemap, so the tiles cached by the first cannot serve it and
    // the hit count must rise.
    r = run_cli("pdf \"" + sample.string() + "\" \"" + pdf.string() +
                    "\" --province \"Nghệ An\" --paper A4 "
                    "--basemap \"Bản đồ đường\"",
                d);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_GT(server.hits(), hits);
    // An unknown basemap name must end the run with code 1 and be repeated in the message.
    r = run_cli("render \"" + sample.string() + "\" \"" + png.string() + "\" --basemap \"Google\"", d);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Nền bản đồ không hợp lệ: Google"), std::string::npos) << r.err;
    testing::unset_env("DOVIVI_TILE_SERVER");
    testing::unset_env("LOCALAPPDATA");
}

}  // namespace
}  // namespace dovivi
