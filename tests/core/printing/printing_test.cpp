/*
 * Tests map printing at two levels: the layout helpers for frame, scale, grid step and number
 * formats are called directly, while whole pages are written by build_pdf and read back with
 * poppler's tools. Page tests take sample_options, change what they examine, build into a TempDir
 * and then check page size, text, word boxes or pixels. One grid test draws straight onto a cairo
 * image, where the dashes can be probed closely. The last tests cover empty scenes, unusable
 * scales, a missing target folder and a cancelled job.
 */
#include "core/printing/printing.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <string>

#include "core/model/error.hpp"
#include "support/cli_run.hpp"

namespace dovivi::printing {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        // Two random numbers make it unlikely that test processes running side by side share a
        // folder.
        path = fs::temp_directory_path() / ("dovivi_print_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// What one of poppler's tools prints, run in pdf's folder with "{0}" (and "{1}") in args
// standing for the files.
std::string run(const std::string& tool, std::vector<std::string> args, const std::vector<fs::path>& files) {
    // The list of files must not be empty, since its first entry gives the working folder. No
    // result from the tool becomes an empty string, which the readers below turn into a 0 x 0 size
    // or no words.
    return testing::poppler(tool, files.front().parent_path(), std::move(args), files).value_or("");
}

// Page width and height in points as pdfinfo reports them.
std::pair<double, double> page_size(const fs::path& pdf) {
    const std::string info = run("pdfinfo", {"{0}"}, {pdf});
    const auto at = info.find("Page size:");
    double w = 0, h = 0;
    // A blank in the format matches any run of spaces, so pdfinfo's column alignment does not
    // matter. Without the line both sizes stay 0 and the size checks fail.
    if (at != std::string::npos) std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &w, &h);
    return {w, h};
}

std::string pdf_text(const fs::path& pdf) {
    return run("pdftotext", {"-layout", "{0}", "-"}, {pdf});
}

// RGB of one pixel of the page rasterised at dpi, x and y in mm from the top-left corner.
std::array<int, 3> page_pixel(const fs::path& pdf, double x_mm, double y_mm, int dpi = 20) {
    // The name has no extension because pdftoppm adds ".png" itself, and -singlefile keeps it from
    // adding a page number.
    const fs::path png = pdf.parent_path() / "page";
    run("pdftoppm", {"-r", std::to_string(dpi), "-png", "-singlefile", "{0}", "{1}"}, {pdf, png});
    cairo_surface_t* s = cairo_image_surface_create_from_png((png.string() + ".png").c_str());
    // No real pixel has negative channels, so an image that could not be loaded is told apart from
    // black.
    std::array<int, 3> px{-1, -1, -1};
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        // At 20 dpi, 50 mm is 50 / 25.4 * 20 = 39.4, hence pixel 39.
        const int x = int(x_mm / 25.4 * dpi), y = int(y_mm / 25.4 * dpi);
        const unsigned char* d = cairo_image_surface_get_data(s);
        std::uint32_t v;
        std::memcpy(&v, d + y * cairo_image_surface_get_stride(s) + x * 4, 4);
        // Cairo keeps a pixel as one 32-bit word in the machine's byte order with red in bits 16
        // to 23; shifting the word gives the right channels on either byte order.
        px = {int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)};
    }
    cairo_surface_destroy(s);
    return px;
}

// The shapes lie around (500150, 1200050), the centre set in sample_options, so an A3 landscape
// page at 1:2000 shows them whole.
std::shared_ptr<const Scene> sample_scene() {
    std::vector<Feature> fs;
    Feature road(Kind::line, "GT", {{500000, 1200000}, {500300, 1200100}});
    road.color = Rgb{255, 0, 0};
    fs.push_back(road);
    Feature parcel(Kind::polygon, "TD",
                   {{500050, 1200050}, {500100, 1200050}, {500100, 1200090}, {500050, 1200090}, {500050, 1200050}});
    parcel.hatch = std::vector<HatchLine>{};
    fs.push_back(parcel);
    Feature t(Kind::text, "TD", {{500060, 1200060}});
    t.text = "ONT";
    t.height = 3;
    fs.push_back(t);
    return std::make_shared<const Scene>(Scene::build(std::move(fs), {"GT", "TD"}));
}

PrintOptions sample_options(std::string_view paper = "A3", bool portrait = false) {
    PrintOptions o;
    o.page = _layout(paper, portrait, true);
    o.n = 2000;
    o.title = "Quy hoạch phường Đông";
    o.crs = "VN-2000 múi 3°, Hà Nội, KTT 105°00'";
    // The folder part is there to be dropped: the page test expects just "plan.dxf" after the
    // source label.
    o.src = "/tmp/some folder/plan.dxf";
    o.cx = 500150;
    o.cy = 1200050;
    o.scene = sample_scene();
    // A fixed date keeps the printed text independent of the day the test runs.
    o.date = "05/03/2026";
    return o;
}

// With the frame on, the map keeps 10 mm at each side, 26 mm above for the header and 297 - 26 -
// 243 = 28 mm below. With it off, the margin is 10 mm all round, so the height becomes 297 - 20 =
// 277.
TEST(PageLayout, FrameFollowsPaperOrientationAndFrameSwitch) {
    EXPECT_EQ(_layout("A3", false, true), (PageLayout{420, 297, {10, 26, 400, 243}}));
    EXPECT_EQ(_layout("A4", true, true), (PageLayout{210, 297, {10, 26, 190, 243}}));
    EXPECT_EQ(_layout("A3", false, false), (PageLayout{420, 297, {10, 10, 400, 277}}));
    EXPECT_THROW(_layout("B5", false, true), ValueError);
}

TEST(PageLayout, DenominatorFromFitFixedAndCustomChoices) {
    const Rect a3 = _layout("A3", false, true).frame;
    // Fitting 800 m into 400 mm needs 1:2000 and 500 m into 243 mm needs about 1:2057.6; the
    // larger denominator wins, because the smaller would cut off the height.
    const Box view{0, 0, 800, 500};
    struct Row {
        std::string_view choice;
        std::string_view custom;
        double want;
    };
    // The custom text counts only when SCALES[7] is chosen, which is why "abc" beside "1:500"
    // changes nothing. It may be a ratio or a bare number, with blanks around it and a decimal
    // comma.
    const Row rows[] = {
        {SCALES[0], "", 500000.0 / 243},  // the tighter side: 500 m over 243 mm
        {"1:2000", "", 2000},
        {"1:500", "abc", 500},
        {SCALES[7], "1:1500", 1500},
        {SCALES[7], " 2,5 ", 2.5},
        {SCALES[7], "abc", 1000},  // unreadable: 1:1000
        {SCALES[7], "", 1000},
        {SCALES[7], "0", 1},  // below 1: 1:1
        {SCALES[7], "-300", 1},
        {SCALES[7], "nan", 1000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.choice) + " / " + std::string(r.custom));
        EXPECT_NEAR(_denominator(r.choice, r.custom, view, a3), r.want, 1e-9);
    }
    EXPECT_EQ(_thousands(_denominator(SCALES[0], "", view, a3)), "2,058");
    // A box without extent would fit at a denominator of 0, so the result is held at 1.
    EXPECT_EQ(_denominator(SCALES[0], "", Box{5, 5, 5, 5}, a3), 1.0);
}

TEST(PageLayout, NiceStepAndNumberFormats) {
    // Steps are round numbers that cut the span into about six parts: 1130 / 200 is 5.65, while
    // 1500 / 250 and 6 / 1 are exactly 6.
    EXPECT_EQ(_nice_step(1130), 200);
    EXPECT_EQ(_nice_step(1500), 250);
    EXPECT_EQ(_nice_step(6), 1);
    EXPECT_EQ(_nice_step(0), 0);  // no grid rather than a loop without end
    EXPECT_EQ(_thousands(1234567.4), "1,234,567");
    EXPECT_EQ(_thousands(999), "999");
    EXPECT_EQ(_thousands(-1500), "-1,500");
    EXPECT_EQ(_thousands(2500.5), "2,501");  // halves away from zero, not to even
    EXPECT_EQ(_thousands(-0.4), "0");
    EXPECT_EQ(_thousands(std::numeric_limits<double>::infinity()), "0");
    EXPECT_EQ(_done_text(2000, 1'234'567), "Đã tạo PDF tỷ lệ 1:2,000 (1.2 MB).");
    // Pixels at 200 dpi, fractions dropped: 400 / 25.4 * 200 = 3149.6 gives 3149.
    EXPECT_EQ(_basemap_pixels(_layout("A3", false, true).frame), (std::pair{3149, 1913}));
    // The A0 frame of 1169 x 787 mm would need 9204 pixels across, so the width is capped at 6000
    // and the height follows in proportion: 6000 * 787 / 1169 = 4039.
    EXPECT_EQ(_basemap_pixels(_layout("A0", false, true).frame), (std::pair{6000, 4039}));
}

TEST(BuildPdf, PageSizeInPointsForEveryPaperAndOrientation) {
    TempDir dir;
    for (const Paper& p : PAPERS) {
        for (bool portrait : {false, true}) {
            SCOPED_TRACE(std::string(p.name) + (portrait ? " portrait" : " landscape"));
            // Every round writes to the same name, so build_pdf must also replace a page that is
            // already there.
            const fs::path out = dir.path / "page.pdf";
            build_pdf(out, sample_options(p.name, portrait));
            const auto [w, h] = page_size(out);
            const double lw = p.long_mm * MM, sw = p.short_mm * MM;
            EXPECT_NEAR(w, portrait ? sw : lw, 0.01);
            EXPECT_NEAR(h, portrait ? lw : sw, 0.01);
        }
    }
}

TEST(BuildPdf, PageCarriesTitleScaleGridLabelsScaleBarAndSource) {
    TempDir dir;
    const fs::path out = dir.path / "ban do.pdf";
    PrintOptions o = sample_options();
    // The return value is the scale denominator of the page.
    EXPECT_EQ(build_pdf(out, o), 2000);
    const std::string text = pdf_text(out);
    // The title is printed in capitals, so the conversion has to handle accented Vietnamese
    // letters and not just ASCII.
    EXPECT_NE(text.find("QUY HOẠCH PHƯỜNG ĐÔNG"), std::string::npos) << text;
    EXPECT_NE(text.find("Tỷ lệ 1:2,000"), std::string::npos);
    EXPECT_NE(text.find("Hệ tọa độ: VN-2000 múi 3°, Hà Nội"), std::string::npos);
    EXPECT_NE(text.find("In ngày 05/03/2026"), std::string::npos);
    EXPECT_NE(text.find("100 m"), std::string::npos);  // A3 landscape at 1:2000: 100 m over 50 mm
    EXPECT_NE(text.find("Nguồn: plan.dxf"), std::string::npos);
    // The frame shows 800 m × 486 m around (500150, 1200050): a grid line every 100 m.
    EXPECT_NE(text.find("500,100"), std::string::npos);
    EXPECT_NE(text.find("1,200,000"), std::string::npos);
    EXPECT_NE(text.find("ONT"), std::string::npos);

    o.grid = false;
    o.frame_on = false;
    // The page rectangle was computed when the options were made and does not follow frame_on, so
    // it is laid out again to match.
    o.page = _layout("A3", false, false);
    build_pdf(out, o);
    const std::string bare = pdf_text(out);
    EXPECT_EQ(bare.find("500,100"), std::string::npos);
    EXPECT_EQ(bare.find("Tỷ lệ"), std::string::npos);
    // The map's own text must survive when the grid and the frame's texts are switched off.
    EXPECT_NE(bare.find("ONT"), std::string::npos);
}

// Words of a PDF page with their boxes in points, as pdftotext -bbox reads them back.
struct Word {
    std::string text;
    double x0, y0, x1, y1;
};
std::vector<Word> page_words(const fs::path& pdf) {
    const std::string html = run("pdftotext", {"-bbox", "{0}", "-"}, {pdf});
    std::vector<Word> words;
    const std::string tag = "<word xMin=\"";
    for (std::size_t at = html.find(tag); at != std::string::npos; at = html.find(tag, at + 1)) {
        Word w{};
        char text[512] = {};
        // All five fields must be read for a word to count. The width 511 leaves one byte of the
        // buffer for the closing NUL, and a longer word is cut there.
        if (std::sscanf(html.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">%511[^<]", &w.x0,
                        &w.y0, &w.x1, &w.y1, text) == 5) {
            w.text = text;
            words.push_back(w);
        }
    }
    return words;
}

TEST(BuildPdf, ALongTitleShrinksOrWrapsInsideItsHeader) {
    // A4 portrait leaves the title the least room beside the subtitle.
    TempDir dir;
    const fs::path out = dir.path / "tieu de.pdf";
    PrintOptions o = sample_options("A4", true);
    const std::string place = " xã Kim Chung huyện Đông Anh thành phố Hà Nội";
    const struct {
        std::string title;
        std::size_t lines;
        bool ellipsis;
    } rows[] = {
        {"Bản đồ xã Kim Chung", 1, false},                   // beside the subtitle
        {"Bản đồ quy hoạch sử dụng đất" + place, 1, false},  // on the line above
        {"Bản đồ điều chỉnh quy hoạch sử dụng đất đến năm 2030" + place + place, 2, false},
        {std::string(30, 'x') + " " + std::string(300, 'y') + " cuối", 2, true},  // a word wider than a line
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        o.title = row.title;
        build_pdf(out, o);
        const auto words = page_words(out);
        // The frame's edges in points: about 28.3 on the left, 566.9 on the right and 73.7 at the
        // top.
        const double left = 10 * MM, right = (10 + 190) * MM, top = 26 * MM;
        // Points into words, which must therefore stay unchanged while it is used. The subtitle's
        // first word marks where the room beside it ends.
        const Word* sub = nullptr;
        for (const Word& w : words)
            if (w.text == "Tỷ") sub = &w;
        ASSERT_NE(sub, nullptr);
        std::set<int> baselines;
        bool ellipsis = false;
        for (const Word& w : words) {
            if (w.y1 > top || w.x0 >= sub->x0 - 1) continue;  // the map, or the subtitle
            EXPECT_GE(w.x0, left - 1) << w.text;
            EXPECT_LE(w.x1, right + 1) << w.text << " runs off the frame";
            EXPECT_GE(w.y0, 0) << w.text << " runs off the page";
            // Two height ranges overlap when each begins before the other ends. Only title words
            // level with the subtitle must stop short of it; a line above may run over it.
            if (w.y1 > sub->y0 && w.y0 < sub->y1) {
                EXPECT_LE(w.x1, sub->x0) << w.text << " runs into the subtitle";
            }
            // Words of one line share a bottom edge, so the number of distinct values, cut to
            // whole points, is the number of title lines.
            baselines.insert(int(w.y1));
            ellipsis = ellipsis || w.text.ends_with("…");
        }
        EXPECT_EQ(baselines.size(), row.lines);
        EXPECT_EQ(ellipsis, row.ellipsis);
    }
}

// The view is centred on (300, 305) and covers 5 to 605 m in height, which puts the 600 m line at
// 605 - 600 = 5 points from the top.
TEST(BuildPdf, GridLabelsAreNotCrossedByTheGridsDashes) {
    // A 600-point frame at one point per metre: lines every 100 m, and the horizontal line of
    // 600 m at 5 points from the top, right through the labels of the vertical lines.
    const View view(300, 305, 1.0, 600, 600);
    // Fine enough to probe beside a label: the 0.4 point step past its end is about 3 pixels.
    constexpr double K = 8.0;  // pixels per point
    Surface img = Surface::image(int(600 * K), int(600 * K));
    Context ctx(img.get());
    cairo_set_source_rgb(ctx, 1, 1, 1);
    cairo_paint(ctx);
    cairo_scale(ctx, K, K);
    _draw_grid(ctx, view);
    // Cairo may hold back drawing until a flush, and the pixels are read directly from memory
    // below.
    cairo_surface_flush(img.get());
    // Gives darkness rather than brightness: white paper is 0 and black ink 255. Positions are in
    // points and are multiplied by K to reach pixels.
    const auto grey = [&](double x_pt, double y_pt) {
        const unsigned char* d = cairo_image_surface_get_data(img.get());
        std::uint32_t v;
        std::memcpy(&v, d + int(y_pt * K) * cairo_image_surface_get_stride(img.get()) + int(x_pt * K) * 4, 4);
        return 255 - int(v & 255);
    };
    // The label "100" of the vertical line at x = 100 starts at 101.5; just past its end, on
    // the horizontal line, lies the paper behind the label.
    cairo_select_font_face(ctx, "Arial", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    // Face and size must match those _draw_grid uses for its labels, or the probe misses the
    // label's end. The context is scaled by K, so the measured advance is in points.
    cairo_set_font_size(ctx, 6);
    cairo_text_extents_t te;
    cairo_text_extents(ctx, "100", &te);
    EXPECT_EQ(grey(101.5 + te.x_advance + 0.4, 5), 0);
    // Away from the labels the line is drawn.
    int ink = 0;
    // The line is dashed and a single sample could land in a gap, so the darkest of 80 samples
    // over 20 points is taken.
    for (double x = 40; x < 60; x += 0.25) ink = std::max(ink, grey(x, 5));
    EXPECT_GT(ink, 50);
}

TEST(BuildPdf, DarkPaperPaintsTheFrameBlackAndBasemapComesAtTwoHundredDpi) {
    TempDir dir;
    const fs::path out = dir.path / "dark.pdf";
    PrintOptions o = sample_options("A4");
    o.light = false;
    o.grid = false;
    build_pdf(out, o);
    // This spot stands for about (499953, 1199958), left of and below the sample shapes, so it
    // shows the bare background. The next one, at 5 mm, lies in the margin outside the frame.
    EXPECT_EQ(page_pixel(out, 50, 150), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(page_pixel(out, 5, 5), (std::array<int, 3>{255, 255, 255}));

    int asked_w = 0, asked_h = 0;
    o.base = true;
    o.credit = "Ảnh: nhà cung cấp";
    // Stands in for a background source: it records the pixel size asked for and returns a plain
    // blue image. It refers to o and the two counters, which outlive the build.
    o.basemap = [&](const View& v, int ow, int oh) {
        asked_w = ow;
        asked_h = oh;
        EXPECT_NEAR(v.w, o.page.frame.w * MM, 1e-9);
        Surface s = Surface::image(ow, oh);
        cairo_t* c = cairo_create(s.get());
        cairo_set_source_rgb(c, 0, 0, 1);
        cairo_paint(c);
        cairo_destroy(c);
        return s;
    };
    build_pdf(out, o);
    EXPECT_EQ(asked_w, 2181);  // 277 mm at 200 dpi
    EXPECT_EQ(asked_h, 1228);  // 156 mm
    const auto blue = page_pixel(out, 50, 150);
    // Some slack is left for resampling on the way through the PDF. An unreadable page gives -1
    // per channel, which passes here but fails the blue check.
    EXPECT_LE(blue[0] + blue[1], 4);
    EXPECT_GE(blue[2], 250);
    EXPECT_NE(pdf_text(out).find("Ảnh: nhà cung cấp"), std::string::npos);
}

TEST(BuildPdf, BadInputStillMakesAPageOrFailsCleanly) {
    TempDir dir;
    PrintOptions o = sample_options("A4");
    o.scene = std::make_shared<const Scene>();  // no shapes at all
    o.title.clear();
    o.base = true;  // requested, but no background comes back
    o.basemap = [](const View&, int, int) { return Surface(); };
    EXPECT_EQ(build_pdf(dir.path / "empty.pdf", o), 2000);
    EXPECT_GT(fs::file_size(dir.path / "empty.pdf"), 500u);

    o.n = 0;
    EXPECT_THROW(build_pdf(dir.path / "zero.pdf", o), ValueError);
    // The scale has to be rejected before anything appears under the target name.
    EXPECT_FALSE(fs::exists(dir.path / "zero.pdf"));

    o.n = 1;  // 1:1 over a huge coordinate: the grid must stay bounded
    // Doubles near 1e15 are 0.125 apart, while the frame at 1:1 is 0.277 m wide; a grid step below
    // 0.06 added to such a coordinate leaves it unchanged, so stepping by addition would not
    // advance.
    o.cx = 1e15;
    EXPECT_NO_THROW(build_pdf(dir.path / "one.pdf", o));

    // A usable scale again, so that the missing folder is what makes the next build fail.
    o.n = 1000;
    const fs::path nowhere = dir.path / "missing" / "x.pdf";
    try {
        build_pdf(nowhere, o);
        FAIL() << "expected an error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Không ghi được file " + nowhere.string() + ": thư mục không tồn tại.");
    }
    // The failed build must not have created the folder on its own.
    EXPECT_FALSE(fs::exists(dir.path / "missing"));
}

TEST(BuildPdf, ACancelledJobLeavesTheTargetAsItWasAndNoTemporaryFile) {
    TempDir dir;
    const fs::path out = dir.path / "map.pdf";
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the build starts.
    std::ofstream(out) << "the previous page";
    // The callback cancels the very object it reports to, so the job is stopped at its first
    // progress report.
    Feedback stop([&](double, const std::string&) { stop.cancel(); });
    EXPECT_THROW(build_pdf(out, sample_options("A3"), &stop), Cancelled);
    std::ifstream in(out);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "the previous page");
    // One entry means that map.pdf is alone in the folder; a leftover temporary file would make it
    // two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace dovivi::printing
