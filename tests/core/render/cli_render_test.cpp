// didovivi-cli render and pdf, run as a child process on a small drawing.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/address_space_limit.hpp"
#include "support/cli_run.hpp"
#include "support/file_size_limit.hpp"

namespace {

namespace fs = std::filesystem;

// Two shapes lie on layer THUA, one shape on DUONG and the one text on CHU, which is where the
// counts in DrawsOnlyTheListedLayers come from. A change to the drawing also shifts the scales and
// page texts expected below.
const fs::path DRAWING = fs::path(DOVIVI_TEST_DATA) / "render" / "parcels.dxf";

// Owns a fresh folder for one test. Two random numbers in the name keep tests that run at the same
// time apart, since create_directories does not fail on a folder that already exists.
struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("dovivi_cli_render_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempDir() {
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The code stays -1 until a run fills it in, so an unfilled result cannot pass for exit code 0 or
// 1.
struct Result {
    int code = -1;
    std::string out;
};

// Keeps a path or title with spaces together as one word of the command line. A single quote
// inside s is not escaped, so callers must pass strings without one.
std::string q(const std::string& s) {
    return "'" + s + "'";
}

// Runs the tool with its data folder inside dir; stderr is folded into out.
Result cli(const TempDir& dir, const std::string& args) {
    const auto r = dovivi::testing::run_cli(
        dir.path, dovivi::testing::shell_words(args),
        dovivi::testing::CliOptions().with_env("LOCALAPPDATA", dir.path.string()).merge_output());
    return {r.code, r.out};
}

// What a poppler tool prints about pdf ("{0}" in args).
std::string run(const TempDir& dir, const std::string& tool, const fs::path& pdf, std::vector<std::string> args) {
    // A missing result becomes an empty string, so the caller's search for an expected text fails
    // as an ordinary check instead of throwing.
    return dovivi::testing::poppler(tool, dir.path, std::move(args), {pdf}).value_or("");
}

TEST(CliRender, DrawsOnlyTheListedLayers) {
    TempDir dir;
    const fs::path png = dir.path / "lop.png";
    const std::string base = "render " + q(DRAWING.string()) + " " + q(png.string()) + " --size 300x200";
    struct Row {
        const char* layers;
        const char* counts;
    };
    // The first number counts shapes and the last one texts. With THUA alone the two parcels
    // remain but the text on CHU is gone, hence "2/2" and "0 chữ".
    const Row rows[] = {
        {"", "3/3 hình, 1 chữ"},  // every layer
        {" --layers THUA,CHU", "2/2 hình, 1 chữ"},
        {" --layers ,THUA,", "2/2 hình, 0 chữ"},  // empty items are ignored
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.layers);
        const Result r = cli(dir, base + row.layers);
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find(row.counts), std::string::npos) << r.out;
    }
}

TEST(CliRender, WritesAFramedPngOfTheRequestedSize) {
    TempDir dir;
    const fs::path png = dir.path / "khung.png";
    const Result r =
        cli(dir, "render " + q(DRAWING.string()) + " " + q(png.string()) + " --size 300x200 --theme light");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Đã tạo ảnh khung.png (300×200"), std::string::npos) << r.out;
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.string().c_str());
    // Must hold before any pixel is read: for a missing or broken PNG cairo returns an error
    // surface, whose data pointer is null.
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(s), 300);
    EXPECT_EQ(cairo_image_surface_get_height(s), 200);
    // Light background at the corner, the fitted drawing's ink somewhere in the middle row.
    const unsigned char* d = cairo_image_surface_get_data(s);
    // Rows are stride bytes apart, which may be more than width * 4, so row offsets use the
    // stride.
    const int stride = cairo_image_surface_get_stride(s);
    std::uint32_t corner;
    // A pixel is one 32-bit number in native byte order with alpha, if present, in the top 8 bits;
    // the mask 0xffffff leaves red, green and blue. Copying the bytes avoids reading them through
    // a pointer of another type.
    std::memcpy(&corner, d, 4);
    EXPECT_EQ(corner & 0xffffff, 0xffffffu);
    int ink = 0;
    for (int x = 0; x < 300; ++x) {
        std::uint32_t v;
        // Row 100 is the middle of the 200 rows; x * 4 steps through it one pixel at a time.
        std::memcpy(&v, d + 100 * stride + x * 4, 4);
        ink += (v & 0xffffff) != 0xffffff;
    }
    EXPECT_GT(ink, 100);  // the road runs across the middle
    cairo_surface_destroy(s);
    // The finished PNG must be all that is left: no temporary file may stay beside it.
    EXPECT_EQ(dovivi::testing::temp_files_in(png.parent_path()), std::vector<std::string>{});
}

TEST(CliRender, PdfReportsItsScaleAndHonoursPaperAndScaleChoices) {
    TempDir dir;
    const fs::path pdf = dir.path / "trang.pdf";
    struct Row {
        std::string opts;
        std::string says;
    };
    // For the first row, 240 m on 400 mm is 1:600, and dividing by 0.92 gives 652.17, reported as
    // 652. The message rounds to a whole number, so 2.5 shows as 3, and it groups thousands with a
    // comma although the option reads a comma as a decimal mark.
    const Row rows[] = {
        {"", "Đã tạo PDF tỷ lệ 1:652 ("},  // the whole drawing: 240 m fitted at 0.92 into 400 mm
        {"--scale 1:500 --paper a4 --portrait", "Đã tạo PDF tỷ lệ 1:500 ("},
        {"--scale 2000 --paper A2", "Đã tạo PDF tỷ lệ 1:2,000 ("},
        {"--scale 2,5", "Đã tạo PDF tỷ lệ 1:3 ("},  // a comma is a decimal mark, as in the dialog
        {"--scale FIT", "Đã tạo PDF tỷ lệ 1:652 ("},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.opts);
        // Every row overwrites the same PDF, so the checks after the loop see the last row's page.
        // A new last row with another paper would break them.
        const Result res = cli(dir, "pdf " + q(DRAWING.string()) + " " + q(pdf.string()) + " " + r.opts);
        ASSERT_EQ(res.code, 0) << res.out;
        EXPECT_NE(res.out.find(r.says), std::string::npos) << res.out;
        EXPECT_NE(res.out.find(" MB).\n"), std::string::npos) << res.out;
    }
    // The last row wrote the default A3 landscape page.
    EXPECT_NE(run(dir, "pdfinfo", pdf, {"{0}"}).find("1190.55 x 841.89 pts"), std::string::npos);
    // The "-" sends the extracted text to standard output, where run can pick it up.
    const std::string text = run(dir, "pdftotext", pdf, {"{0}", "-"});
    EXPECT_NE(text.find("PARCELS"), std::string::npos) << text;  // the file name is the default title
    EXPECT_NE(text.find("Nguồn: parcels.dxf"), std::string::npos);
}

TEST(CliRender, FailuresGiveAMessageAndLeaveNoFile) {
    TempDir dir;
    // The parent folder does not exist. The tool has to report that and must not create the folder
    // itself.
    const fs::path nowhere = dir.path / "khong_co" / "x.pdf";
    Result r = cli(dir, "pdf " + q(DRAWING.string()) + " " + q(nowhere.string()));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Không ghi được file " + nowhere.string() + ": thư mục không tồn tại."), std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(dir.path / "khong_co"));

    // A width of zero has the right form but is no usable size.
    r = cli(dir, "render " + q(DRAWING.string()) + " " + q((dir.path / "a.png").string()) + " --size 0x20");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Kích thước ảnh không hợp lệ"), std::string::npos) << r.out;
    r = cli(dir, "pdf " + q(DRAWING.string()) + " " + q((dir.path / "a.pdf").string()) + " --paper B5");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Khổ giấy không hợp lệ"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.path / "a.png"));
    EXPECT_FALSE(fs::exists(dir.path / "a.pdf"));
}

// The whole output is compared, not searched, so any extra line on either stream fails the row.
TEST(CliRender, RefusesBadValuesAsTypedAndWritesNothing) {
    TempDir dir;
    // The blanks on both sides let the rows join verb, path and options directly.
    const std::string png = " " + q((dir.path / "a.png").string()) + " ";
    const std::string pdf = " " + q((dir.path / "a.pdf").string()) + " ";
    const std::string scale_help = " (cần tỷ lệ 1:N với N từ 1 trở lên, ví dụ 2000, hoặc fit).";
    const struct {
        std::string args, message;
    } rows[] = {
        {"render" + png + "--size 3000x", "Giá trị không hợp lệ cho --size: 3000x\n"},
        {"render" + png + "--layers THUA,NOSUCH",
         "Bản vẽ không có lớp \"NOSUCH\". Các lớp của bản vẽ: \"CHU\", \"DUONG\", \"THUA\".\n"},
        {"render" + png + "--layers ,", "Thiếu tên lớp sau --layers.\n"},
        {"pdf" + pdf + "--scale 0", "Giá trị không hợp lệ cho --scale: 0" + scale_help + "\n"},
        {"pdf" + pdf + "--scale -500", "Giá trị không hợp lệ cho --scale: -500" + scale_help + "\n"},
        {"pdf" + pdf + "--scale 1:0.001", "Giá trị không hợp lệ cho --scale: 1:0.001" + scale_help + "\n"},
        {"pdf" + pdf + "--scale abc", "Giá trị không hợp lệ cho --scale: abc" + scale_help + "\n"},
        {"pdf" + pdf + "--scale nan", "Giá trị không hợp lệ cho --scale: nan" + scale_help + "\n"},
        {"pdf" + pdf + "--scale inf", "Giá trị không hợp lệ cho --scale: inf" + scale_help + "\n"},
        {"pdf" + pdf + "--paper B5", "Khổ giấy không hợp lệ: B5\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        // The drawing goes in between the verb and the rest of the row: "render 'a.png' --size
        // 3000x" is run as "render 'parcels.dxf' 'a.png' --size 3000x --no-cache", with full
        // paths.
        const std::string verb = row.args.substr(0, row.args.find(' '));
        const Result r = cli(dir, verb + " " + q(DRAWING.string()) + row.args.substr(verb.size()) + " --no-cache");
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, row.message);
    }
    EXPECT_FALSE(fs::exists(dir.path / "a.png"));
    EXPECT_FALSE(fs::exists(dir.path / "a.pdf"));
}

// Texts of megabytes in one entity: the page shows a few hundred characters of each, and that
// is all the work done, in memory and time; the whole text once took gigabytes.
TEST(CliRender, TextsOfMegabytesAreDrawnByWhatThePageShows) {
    if (const char* why = dovivi::testing::AddressSpaceLimit::unusable()) GTEST_SKIP() << why;
    TempDir dir;
    // The two diagonals of a 100 by 100 square. They fix the extent of the drawing, so a text 2.5
    // high at (500010, 2000050) is small on the page however long it is.
    const std::string frame =
        "0\nLINE\n8\nK\n10\n500000\n20\n2000000\n11\n500100\n21\n2000100\n"
        "0\nLINE\n8\nK\n10\n500000\n20\n2000100\n11\n500100\n21\n2000000\n";
    auto drawing = [&](const std::string& name, const std::string& entity) {
        const fs::path p = dir.path / name;
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(p, std::ios::binary) << "0\nSECTION\n2\nENTITIES\n" << frame << entity << "0\nENDSEC\n0\nEOF\n";
        return p.string();
    };
    std::string coded, chunks, slashes;
    for (int i = 0; i < 1'000'000; ++i) coded += "%%c";
    // Each chunk has 25 + 44 + 200 = 269 characters, about 8.6 million in all. Group code 3
    // carries the leading pieces of an MTEXT and code 1 the last one.
    for (int i = 0; i < 32'000; ++i)
        chunks += "3\n" + std::string(25, 'x') + " Quy hoach su dung dat nam 2030 xa Nghi Phu " +
                  std::string(200, 'y') + "\n";
    // Each round adds two backslashes, which MTEXT reads as one escaped backslash: 2 MB in the
    // file for a million characters of text.
    for (int i = 0; i < 1'000'000; ++i) slashes += "\\\\";
    const std::string text_at = "10\n500010\n20\n2000050\n40\n2.5\n";
    const struct {
        const char* what;
        std::string command, drawing, entity, output;
    } rows[] = {
        {"one TEXT of a million %% codes", "render", "coded.dxf", "0\nTEXT\n8\nT\n" + text_at + "1\n" + coded + "\n",
         "coded.png"},
        {"an MTEXT of 32,000 long chunks", "pdf", "chunks.dxf",
         "0\nMTEXT\n8\nT\n" + text_at + "71\n1\n" + chunks + "1\nend\n", "chunks.pdf"},
        {"an MTEXT of a million backslashes", "render", "slashes.dxf",
         "0\nMTEXT\n8\nT\n" + text_at + "71\n1\n1\n" + slashes + "\n", "slashes.png"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path output = dir.path / row.output;
        // The drawing is written here, before the limit is set, so building the big file does not
        // count against it.
        const std::string args =
            row.command + " " + q(drawing(row.drawing, row.entity)) + " " + q(output.string()) + " --no-cache";
        // Declared outside the inner block so that the result outlives the limit, which covers the
        // run alone.
        Result r;
        {
            // A few times what the drawing and a page take, far below what the whole text took.
            const dovivi::testing::AddressSpaceLimit limit(300u << 20, 64u << 20);
            r = cli(dir, args);
        }
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(fs::exists(output));
    }
}

TEST(CliRender, NoncharactersInTextsOrTitleStillMakeTheWholePdf) {
    TempDir dir;
    const fs::path drawing = fs::path(DOVIVI_TEST_DATA) / "dxf" / "noncharacter_texts.dxf";
    const fs::path pdf = dir.path / "ky_tu.pdf";
    // The bytes EF BF BE are U+FFFE in UTF-8, a noncharacter, so the title is tested along with
    // the texts of the drawing.
    const Result r = cli(
        dir, "pdf " + q(drawing.string()) + " " + q(pdf.string()) + " --title " + q("Bản đồ \xEF\xBF\xBE tổng thể"));
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string text = run(dir, "pdftotext", pdf, {"{0}", "-"});
    EXPECT_NE(text.find("SAU CUNG"), std::string::npos) << text;  // drawn after the bad texts
    EXPECT_NE(text.find("ONT"), std::string::npos) << text;
    // The page prints the title in capitals, and the part after the noncharacter must still be
    // there.
    EXPECT_NE(text.find("TỔNG THỂ"), std::string::npos) << text;

    // The same drawing must also get through the PNG path.
    const Result png = cli(dir, "render " + q(drawing.string()) + " " + q((dir.path / "a.png").string()));
    EXPECT_EQ(png.code, 0) << png.out;
}

}  // namespace
