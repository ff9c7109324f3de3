// didovivi-cli "coord" and the coordinate part of "info", run as real child processes.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "core/geo/vn2000.hpp"
#include "core/store/project_file.hpp"
#include "support/cli_run.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;

// Starts the command-line tool as a child process for each command and checks its exit code,
// standard output and standard error as a user would see them. The fixture gives each test a
// temporary folder of its own, and run() turns a command written as one string into an Outcome.
// The coord tests send points as arguments or standard input and compare the printed text, while
// the info test first saves a drawing into the folder for the tool to read. When the tool's binary
// is absent, the tests are skipped rather than failed.
struct Outcome {
    int rc = -1;
    std::string out, err;
};

// Makes one argument of s even if it has spaces, once run() splits the string. Nothing is escaped,
// so s must not contain a single quote.
std::string quote(const std::string& s) {
    return "'" + s + "'";
}

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        // The random number keeps simultaneous runs of the same test apart, and the test's name
        // shows which test a leftover folder belongs to.
        dir = fs::temp_directory_path() / ("geo_cli_" + std::to_string(rd()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Skipping here keeps the test body from running, but TearDown still does, so the folder
        // just created is removed.
        if (!fs::exists(DOVIVI_CLI)) GTEST_SKIP() << "didovivi-cli not built";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the tool with its own data folder, feeding stdin_text when given.
    Outcome run(const std::string& args, const std::string& stdin_text = "") {
        // args is split with shell-like quoting, so 'Nghệ An' arrives as one argument.
        // LOCALAPPDATA points inside dir, which keeps the user's real data folder out of the test.
        const auto r =
            testing::run_cli(dir, testing::shell_words(args),
                             testing::CliOptions().input(stdin_text).with_env("LOCALAPPDATA", (dir / "lad").string()));
        // Filled by position: swapping out and err would still compile, since both are strings.
        return {r.code, r.out, r.err};
    }

    fs::path dir;
};

TEST_F(CliTest, CoordConvertsOnePointWithTheChosenSystem) {
    // Several rows reach one point by different routes. Nghệ An's meridian is 104°45', so
    // --province and --meridian "104 45" agree; --shift 10,-5 turns 499990, 2324005 into 500000,
    // 2324000. The 6° zone has a smaller scale factor on its meridian (0.9996 against 0.9999), so
    // the same northing gives 21.0157607 instead of 21.0094604. With --inverse the numbers come
    // out as X Y with no comma.
    const struct {
        std::string args;
        std::string out;
    } cases[] = {
        {"coord 500000 2324000", "21.0094604, 105.0018843\n"},
        {"coord 500000,2324000", "21.0094604, 105.0018843\n"},
        {"coord --province 'Nghệ An' 600000 2070000", "18.7123816, 105.7000440\n"},
        {"coord --province 'NGHE an' 600000 2070000", "18.7123816, 105.7000440\n"},  // case and marks aside
        {"coord --meridian \"104 45\" 600000 2070000", "18.7123816, 105.7000440\n"},
        {"coord --zone 'Múi 48 (105°)' 500000 2324000", "21.0157607, 105.0018844\n"},
        {"coord --swap 2324000 500000", "21.0094604, 105.0018843\n"},
        {"coord --shift 10,-5 499990 2324005", "21.0094604, 105.0018843\n"},
        {"coord --wgs84 --swap 21.0 105.8", "21.0000000, 105.8000000\n"},
        {"coord --wgs84 --inverse 21.0 105.8", "105.8000000 21.0000000\n"},
    };
    for (const auto& c : cases) {
        // Names the failing command; the EXPECT checks below let the remaining rows run.
        SCOPED_TRACE(c.args);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(CliTest, CoordInverseReadsLatLonAndReturnsTheDrawingPointWithin2mm) {
    // PROJ's value for (500000, 2324000) on meridian 105 (see vn2000_test).
    const Outcome r = run("coord --inverse 21.0094604283, 105.0018842975");
    ASSERT_EQ(r.rc, 0) << r.err;
    double x = 0, y = 0;
    // The format expects white space between the numbers; a comma would stop the scan after the
    // first.
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%lf %lf", &x, &y), 2) << r.out;
    EXPECT_NEAR(x, 500000, 2e-3);
    EXPECT_NEAR(y, 2324000, 2e-3);
    EXPECT_EQ(r.out.back(), '\n');
}

TEST_F(CliTest, CoordConvertsEveryLineOfStandardInputAndReportsBadOnes) {
    const Outcome r = run("coord", "500000 2324000\n\n586512.3,2318842.7\nabc\nnan 5\n1e308 1e308\n430000\t1200000\n");
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, "21.0094604, 105.0018843\n20.9608356, 105.8338177\n10.8505546, 104.3615463\n");
    EXPECT_NE(r.err.find("Dòng 4 không đọc được: abc"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Dòng 5"), std::string::npos);
    // 1e308 is a finite double, so this line is refused although its numbers can be parsed.
    EXPECT_NE(r.err.find("Dòng 6"), std::string::npos);
    EXPECT_EQ(r.out.find("nan"), std::string::npos);
}

TEST_F(CliTest, CoordRejectsBadOptionsWithClearMessages) {
    // Messages are compared whole, so nothing else may reach standard error. An unreadable
    // meridian is shown in single quotes, in double quotes if it contains a single quote, and in
    // single quotes with a backslash if it contains both kinds. The --wgs84 rows 200 100 and
    // --inverse 100 200 give the same message because --inverse reads latitude first.
    const struct {
        std::string args;
        std::string err;
    } cases[] = {
        {"coord --meridian abc 1 2",
         "Lỗi tọa độ: Không đọc được kinh tuyến: 'abc'" + std::string(MERIDIAN_FORMS_NOTE) + "\n"},
        // Minutes past 60, a sign inside and anything trailing were once read as some other meridian.
        {"coord --meridian \"104°75'\" 1 2",
         "Lỗi tọa độ: Không đọc được kinh tuyến: \"104°75'\"" + std::string(MERIDIAN_FORMS_NOTE) + "\n"},
        {"coord --meridian \"105°-30'\" 1 2",
         "Lỗi tọa độ: Không đọc được kinh tuyến: \"105°-30'\"" + std::string(MERIDIAN_FORMS_NOTE) + "\n"},
        {"coord --meridian '105°00'\\''00\"extra' 1 2",
         "Lỗi tọa độ: Không đọc được kinh tuyến: '105°00\\'00\"extra'" + std::string(MERIDIAN_FORMS_NOTE) + "\n"},
        {"coord --province 'Nghe Anh' 1 2", "Không có tỉnh \"Nghe Anh\" trong danh sách. Gần giống: Nghệ An.\n"},
        {"coord --province 'Ha' 1 2",
         "Không có tỉnh \"Ha\" trong danh sách. Gần giống: Hà Giang, Hà Nam, Hà Nội, "
         "Hà Tĩnh, Hải Dương.\n"},
        // Units in force since 1 July 2025 that are no old province: their old provinces, whose
        // meridians count.
        {"coord --province 'Thành phố Huế' 1 2",
         "Không có tỉnh \"Thành phố Huế\" trong danh sách. Thành phố Huế (từ 1/7/2025) là Thừa Thiên Huế cũ "
         "(107°00'); kinh tuyến trục theo tỉnh cũ: dùng --province \"Thừa Thiên Huế\".\n"},
        {"coord --province 'tp hai phong' 1 2",
         "Không có tỉnh \"tp hai phong\" trong danh sách. Thành phố Hải Phòng (từ 1/7/2025) gồm Hải Phòng cũ "
         "(105°45'), Hải Dương cũ (105°30'); kinh tuyến trục theo tỉnh cũ: dùng --province \"Hải Phòng\" hoặc "
         "--province \"Hải Dương\".\n"},
        {"coord --zone 48 1 2",
         "Không có múi \"48\" trong danh sách. Các múi: Múi 47 (99°), Múi 48 (105°), "
         "Múi 49 (111°), Múi 50 (117°).\n"},
        {"coord --wgs84 --province 'Hà Nội' 1 2", "Chỉ chọn một trong --province, --zone, --wgs84, --meridian.\n"},
        {"coord --shift 5 1 2", "Giá trị --shift không hợp lệ: \"5\" (cần DX,DY).\n"},
        {"coord --province", "Thiếu giá trị sau --province.\n"},
        // Values off the earth or outside Vietnam's zones are refused with the reason.
        {"coord --meridian 999 1 2", "Lỗi tọa độ: Kinh tuyến trục 999 nằm ngoài các múi của Việt Nam (99°–117°).\n"},
        {"coord --meridian '98 59' 1 2",
         "Lỗi tọa độ: Kinh tuyến trục 98 59 nằm ngoài các múi của Việt Nam (99°–117°).\n"},
        {"coord --wgs84 200 100",
         "Tọa độ nằm ngoài Trái Đất (kinh độ 200, vĩ độ 100): kinh độ phải trong −180…180°, vĩ độ trong −90…90°.\n"},
        {"coord --wgs84 --inverse 100 200",
         "Tọa độ nằm ngoài Trái Đất (kinh độ 200, vĩ độ 100): kinh độ phải trong −180…180°, vĩ độ trong −90…90°.\n"},
        {"coord --meridian 105 --inverse 91,105",
         "Tọa độ nằm ngoài Trái Đất (kinh độ 105, vĩ độ 91): kinh độ phải trong −180…180°, vĩ độ trong −90…90°.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(r.out.empty());
    }
    // Kept out of the table because only part of this message is checked.
    const Outcome one = run("coord 1 2 3");
    EXPECT_EQ(one.rc, 1);
    EXPECT_NE(one.err.find("Cần đúng hai số X Y."), std::string::npos);
}

std::vector<Feature> nghe_an_drawing(double x0, double y0) {
    std::vector<Feature> fs;
    for (int i = 0; i < 10; ++i)
        fs.emplace_back(Kind::line, "ranh", Ring{{x0 + 100.0 * i, y0}, {x0 + 100.0 * i, y0 + 500}});
    // Must directly follow the loop, while back() is still the tenth line. push_back accepts an
    // element of the same vector even when it has to reallocate.
    fs.push_back(fs.back());  // drawn twice
    fs.emplace_back(Kind::line, "rac", Ring{{5000, 5000}, {5010, 5010}});
    // Placed 10 units inside the corner, so it belongs to the main cluster and not to the stray
    // part.
    Feature t(Kind::text, "chu", {{x0 + 10, y0 + 10}});
    t.text = "UBND TỈNH NGHỆ AN";
    fs.push_back(t);
    return fs;
}

TEST_F(CliTest, InfoShowsCleaningTheDecisionAndTheCentre) {
    const fs::path ztd = dir / "nghe_an.ztd";
    save_ztd(ztd, nghe_an_drawing(550000, 2100000));
    const Outcome r = run("info " + quote(ztd.string()));
    ASSERT_EQ(r.rc, 0) << r.err;
    // One stray and one duplicate match the counts planted in the drawing. The centre is checked
    // only to 18.9; with the stray line at 5000, 5000 included, the middle of the extent would
    // fall near y = 1052750, roughly 9.5° north.
    for (const char* line : {
             "Đã bỏ 1 đối tượng rác nằm lệch xa vùng bản đồ chính.",
             "Đã bỏ 1 đối tượng vẽ trùng khít nhau (bản vẽ ghép chồng 2 lần).",
             "Hệ tọa độ: VN-2000 múi 3° (vn2000_3)",
             "Tỉnh / múi: Nghệ An",
             "Kinh tuyến trục: 104°45'",
             "Đảo X/Y: không",
             "✔ Tự nhận tỉnh từ chữ trong bản vẽ: Nghệ An (kinh tuyến trục 104°45'). Sai thì chọn lại.",
             "Tự nhận tỉnh Nghệ An (thấy 1 lần chữ \"tỉnh Nghệ An\" trong bản vẽ).",
             "Tâm bản đồ: 18.9",
         }) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find("NGOÀI VIỆT NAM"), std::string::npos);

    // Explicit options win over the decision, and a position outside Vietnam is flagged.
    const Outcome swapped = run("info " + quote(ztd.string()) + " --swap");
    // Being outside Vietnam is a warning, not a failure, so the exit code stays 0. Swapped, about
    // 2100000 becomes the easting, some 1600 km east of the central meridian at 500000.
    ASSERT_EQ(swapped.rc, 0) << swapped.err;
    EXPECT_NE(swapped.out.find("Đảo X/Y: có"), std::string::npos);
    EXPECT_NE(swapped.out.find(" — NGOÀI VIỆT NAM, kiểm tra lại tỉnh / Đảo X/Y"), std::string::npos) << swapped.out;
}

}  // namespace
}  // namespace dovivi
