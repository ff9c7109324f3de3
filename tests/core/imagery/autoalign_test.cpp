/*
 * Checks the alignment from its kernels upward: small grids with answers known by hand, then the
 * rasters made from drawings and imagery, then whole calls of estimate_shift against a loopback
 * tile server. The whole runs draw a synthetic world at a known offset and serve tiles of the same
 * world, so the wanted shift is the negative of that offset. estimate_shift finds its server and
 * data folder through environment variables, so an Env has to be alive during the call. Where a
 * call must fail early, the server's hit count shows whether anything was downloaded first.
 */
#include "core/imagery/autoalign.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "core/imagery/basemap.hpp"
#include "core/imagery/raster_ops.hpp"
#include "core/imagery/synthetic_world.hpp"
#include "core/imagery/tile_server.hpp"
#include "core/model/error.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

using imagery::Grid;
using test::SyntheticWorld;
using test::TempDir;
using test::TileRequest;
using test::TileServer;

// estimate_shift builds its own basemap: point it at the loopback server and a private data folder.
class Env {
  public:
    // The variables belong to the whole process, so only one Env can be in force at a time. Tests
    // declare it after the server and the folder, so it is destroyed first and the variables never
    // name something already gone.
    Env(const TileServer& s, const TempDir& d) {
        testing::set_env("DOVIVI_TILE_SERVER", s.url().c_str());
        testing::set_env("LOCALAPPDATA", d.path().string());
    }
    ~Env() {
        testing::unset_env("DOVIVI_TILE_SERVER");
        testing::unset_env("LOCALAPPDATA");
    }
};

// The rank is q / 100 * (n - 1) in sorted order, with a straight line between neighbours: for 99
// of five values it is 3.96, giving 4 + 0.96 * (5 - 4) = 4.96. The input is unsorted on purpose of
// the check: order must not matter.
TEST(RasterKernels, PercentileInterpolatesBetweenRanks) {
    std::vector<float> v = {5, 1, 4, 2, 3};
    struct Row {
        double q, want;
    } rows[] = {{0, 1}, {50, 3}, {99, 4.96}, {100, 5}, {25, 2}, {10, 1.4}};
    for (const auto& r : rows) EXPECT_NEAR(imagery::percentile(v, r.q), r.want, 1e-6) << r.q;
    // An empty input has no rank to read and yields 0 instead of failing.
    EXPECT_EQ(imagery::percentile({}, 50), 0.0);
}

// The rows are equal, so the y part is nil and the magnitude is the x difference alone. Columns
// hold 0, 1, 4, 9 and 16.
TEST(RasterKernels, GradientUsesCentralDifferencesInsideAndOneSidedAtTheBorder) {
    Grid g(5, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) g.at(x, y) = float(x * x);  // d/dx = 2x inside
    Grid m = imagery::gradient_magnitude(g);
    EXPECT_FLOAT_EQ(m.at(0, 0), 1.0f);  // 1 - 0
    EXPECT_FLOAT_EQ(m.at(2, 1), 4.0f);  // (9 - 1) / 2
    EXPECT_FLOAT_EQ(m.at(4, 3), 7.0f);  // 16 - 9
}

TEST(RasterKernels, BlurKeepsAConstantAndSpreadsAnImpulseSymmetrically) {
    // With sigma 6 on ten rows the kernel runs over the border almost everywhere, so a constant
    // survives only if the border is not treated as zeros.
    Grid c(20, 10, 0.7f);
    imagery::gaussian_blur(c, 6.0);
    for (float v : c.v) EXPECT_NEAR(v, 0.7f, 1e-5);
    Grid d(21, 21);
    d.at(10, 10) = 1.0f;
    imagery::gaussian_blur(d, 1.0);
    double sum = 0;
    for (float v : d.v) sum += v;
    // The impulse is far enough from the border at sigma 1 that its whole weight of 1 stays in the
    // grid.
    EXPECT_NEAR(sum, 1.0, 1e-4);
    EXPECT_NEAR(d.at(10, 10), 1.0 / (2 * std::numbers::pi), 0.01);  // 2-D Gaussian peak, sigma 1
    EXPECT_FLOAT_EQ(d.at(9, 10), d.at(11, 10));
    // Two pixels up must equal two pixels to the right, which shows that both passes use the same
    // kernel.
    EXPECT_FLOAT_EQ(d.at(10, 8), d.at(12, 10));
}

// Correlates noise with a shifted copy of itself. Entry (dx + r, dy + r) of the window holds the
// sum of e(n + d) * l(n), so the middle entry is lag zero and the best lag is the shift itself,
// not its negative.
TEST(RasterKernels, CorrelationWindowHoldsTheLinearCorrelationAtEveryLag) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    Grid e(37, 23);
    // Noise resembles itself at no other lag, so the peak is single. The fixed seed keeps the
    // values the same from run to run.
    for (auto& v : e.v) v = u(rng);
    Grid l(37, 23);
    const int ky = -3, kx = 5;  // l(n) = e(n + k): the best lag is k
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            int sy = y + ky, sx = x + kx;
            l.at(x, y) = (sy >= 0 && sx >= 0 && sy < 23 && sx < 37) ? e.at(sx, sy) : 0.0f;
        }
    const int r = 10;
    Grid w = imagery::correlate_window(e, l, r);
    ASSERT_EQ(w.w, 2 * r + 1);
    // The plain sum to compare with. Pairs reaching past the border are left out rather than
    // wrapped round, so a transform without enough padding would disagree at the large lags.
    auto direct = [&](int dy, int dx) {
        double s = 0;
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) {
                int sy = y + dy, sx = x + dx;
                if (sy >= 0 && sx >= 0 && sy < 23 && sx < 37) s += double(e.at(sx, sy)) * l.at(x, y);
            }
        return s;
    };
    int bx = 0, by = 0;
    for (int iy = 0; iy < w.h; ++iy)
        for (int ix = 0; ix < w.w; ++ix)
            if (w.at(ix, iy) > w.at(bx, by)) {
                bx = ix;
                by = iy;
            }
    EXPECT_EQ(bx - r, kx);
    EXPECT_EQ(by - r, ky);
    // Besides the middle and the peak, two opposite corners of the window are checked, where a
    // wrap or a swapped axis would show most.
    for (auto [dy, dx] : {std::pair{0, 0}, {ky, kx}, {-10, 10}, {10, -10}, {7, 3}})
        EXPECT_NEAR(w.at(dx + r, dy + r), direct(dy, dx), 1e-3) << dy << "," << dx;
}

// The sheared grid has no bend along x or y, only along the diagonals. Looking at the two axes
// separately would give 0 there, so the mixed derivative has to take part.
TEST(RasterKernels, RidgeIsTheLargestSecondDerivativeInAnyDirection) {
    Grid across(7, 7), sheared(7, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) {
            across.at(x, y) = -float(y * y);  // a ridge along x: d2/dy2 = -2
            sheared.at(x, y) = float(x * y);  // second derivatives 0, 0 and 1 across: eigenvalues +-1
        }
    EXPECT_FLOAT_EQ(imagery::ridge_magnitude(across).at(3, 3), 2.0f);
    EXPECT_FLOAT_EQ(imagery::ridge_magnitude(sheared).at(2, 4), 1.0f);
    EXPECT_EQ(imagery::ridge_magnitude(across).at(0, 3), 0.0f);  // no neighbours on one side
}

// The wanted size is the smallest even number not below n with no prime factor above 5. For 14
// that skips 15, which is odd, and takes 16; for 3601 it skips 3645 = 3^6 * 5 for the same reason
// and takes 3750 = 2 * 3 * 5^4.
TEST(RasterKernels, FftSizesAreEvenAndFiveSmooth) {
    for (auto [n, want] : {std::pair{1, 2}, {7, 8}, {3166, 3200}, {3601, 3750}, {14, 16}})
        EXPECT_EQ(imagery::fft_size(n), want);
}

TEST(AlignImages, LinesLandOnThePixelsHoldingTheirVertices) {
    // x0 and y1 are the raster's left and top edges in drawing units: column = (x - x0) / mpp and
    // row = (y1 - y) / mpp, so rows grow southward. A half added to a pixel number puts a vertex
    // on that pixel's centre.
    const double x0 = 1000, y1 = 5000, mpp = 2;
    const Ring open{{x0 + 10.5 * mpp, y1 - 20.5 * mpp}, {x0 + 30.5 * mpp, y1 - 20.5 * mpp}};
    const Ring ring{
        {x0 + 5.5 * mpp, y1 - 5.5 * mpp}, {x0 + 15.5 * mpp, y1 - 5.5 * mpp}, {x0 + 15.5 * mpp, y1 - 12.5 * mpp}};
    // The flag closes a line. The ring lists three corners without repeating the first, so its
    // third edge exists only through the flag.
    detail::AlignLines lines = {{open, false}, {ring, true}};
    Grid g = detail::_lines(lines, x0, y1, mpp, 40, 30);
    // The line runs from column 10 to 30; staying two pixels off both ends keeps their fading out
    // of the comparison.
    for (int x = 12; x <= 28; ++x) {
        EXPECT_GT(g.at(x, 20), g.at(x, 19));
        EXPECT_GT(g.at(x, 20), g.at(x, 21));
    }
    EXPECT_LT(g.at(35, 20), 0.01f);
    EXPECT_GT(g.at(10, 9), 0.1f);  // the closing edge of the ring, from (15, 12) back to (5, 5)
    for (float v : g.v) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    // Lines drawn moved by a shift are the lines whose points were moved, to the last bit.
    const Point shift{3.7 * mpp, -2.2 * mpp};
    auto moved = [&](const Ring& r) {
        Ring out = r;
        for (Point& q : out) q = {q.x + shift.x, q.y + shift.y};
        return out;
    };
    const Ring open2 = moved(open), ring2 = moved(ring);
    // The floats are compared exactly, so the shift must enter as an addition to the points. Added
    // after the division by mpp it could round differently.
    EXPECT_EQ(detail::_lines(lines, x0, y1, mpp, 40, 30, shift).v,
              detail::_lines({{open2, false}, {ring2, true}}, x0, y1, mpp, 40, 30).v);

    // vertices far outside the raster draw nothing and crash nothing
    const Ring across{{-1e12, 3}, {1e12, 4}}, nan_start{{std::nan(""), 0}, {0, 0}};
    // The raster covers y from 90 to 100. The first line spans its whole width but passes near y
    // 3.5, so an empty raster is the right answer for it; the second starts at a vertex that is
    // not a number.
    detail::AlignLines way_out = {{across, false}, {nan_start, false}};
    Grid f = detail::_lines(way_out, 0, 100, 1, 10, 10);
    for (float v : f.v) EXPECT_EQ(v, 0.0f);
}

TEST(AlignImages, ExactLinesPeakWhereTheLineLiesBetweenPixels) {
    // Where the ridge across a line peaks, from the parabola through its three highest pixels
    // (pixel i's centre at i + 0.5): within a twentieth of a pixel of the line.
    const double x0 = 0, y1 = 100, mpp = 1;
    struct Row {
        const char* what;
        Ring line;
        int col, row;   // the pixel to look around
        bool vertical;  // look across x rather than y
        double want;    // the line's position across, in pixels
    } rows[] = {
        {"flat, a third of a pixel down", {{2, y1 - 10.33}, {30, y1 - 10.33}}, 15, 10, false, 10.33},
        {"upright, on a pixel boundary", {{12.0, y1 - 3}, {12.0, y1 - 25}}, 12, 15, true, 12.0},
        {"slanting", {{5, y1 - 5}, {25, y1 - 15}}, 15, 10, false, 10.25},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        detail::AlignLines lines = {{r.line, false}};
        // The last argument asks for exact lines, whose peak keeps the fraction of a pixel.
        Grid g = detail::_lines(lines, x0, y1, mpp, 40, 30, {0, 0}, true);
        // Reads the raster across the line, k pixels from the row's chosen pixel.
        auto at = [&](int k) { return double(r.vertical ? g.at(r.col + k, r.row) : g.at(r.col, r.row + k)); };
        int k = 0;
        // The highest pixel may lie up to two away, and the parabola then reads one further, so
        // each chosen pixel needs three neighbours on either side.
        for (int d = -2; d <= 2; ++d)
            if (at(d) > at(k)) k = d;
        const double a = at(k - 1), b = at(k), c = at(k + 1);
        // The parabola's top lies 0.5 * (a - c) / (a - 2b + c) from the highest pixel, whose
        // centre adds the 0.5. The flat line at 10.33 therefore needs -0.17 from pixel 10. The
        // slanting one is read at the centre of column 15, where it has fallen to 5 + (15.5 - 5) /
        // 2 = 10.25.
        const double peak = (r.vertical ? r.col : r.row) + k + 0.5 + 0.5 * (a - c) / (a - 2 * b + c);
        EXPECT_NEAR(peak, r.want, 0.05);
        EXPECT_LE(*std::max_element(g.v.begin(), g.v.end()), 1.0f);
    }
    // the shift moves exact lines as it moves the points
    const Ring flat{{2, 90}, {30, 90}}, flat2{{2 + 1.25, 90 - 0.5}, {30 + 1.25, 90 - 0.5}};
    // 1.25 and 0.5 have exact binary forms, so moving the points beforehand loses nothing and the
    // rasters can be compared bit for bit.
    EXPECT_EQ(detail::_lines({{flat, false}}, x0, y1, mpp, 40, 30, {1.25, -0.5}, true).v,
              detail::_lines({{flat2, false}}, x0, y1, mpp, 40, 30, {0, 0}, true).v);
}

TEST(AlignImages, WithRidgesAThinLineOfTheImageryPeaksOnItsMiddle) {
    // A light line two pixels wide (columns 20 and 21) on a dark ground: the gradient alone is
    // nil on its middle and peaks on its flanks; with ridges the middle is the strongest.
    Surface s = Surface::image(40, 30);
    {
        Context cr(s.get());
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
        cairo_rectangle(cr, 20, 0, 2, 30);
        cairo_fill(cr);
    }
    // The same surface is measured twice; the last argument adds the ridges to the gradient.
    const Grid plain = detail::_edges(s, 40, 30), ridges = detail::_edges(s, 40, 30, true);
    // The line's middle is the boundary between columns 20 and 21, so the mean of both stands for
    // it. Columns 19 and 22 are its flanks just outside.
    auto middle = [](const Grid& g) { return 0.5f * (g.at(20, 15) + g.at(21, 15)); };
    EXPECT_LT(middle(plain), plain.at(19, 15));
    EXPECT_LT(middle(plain), plain.at(22, 15));
    EXPECT_GT(middle(ridges), ridges.at(19, 15));
    EXPECT_GT(middle(ridges), ridges.at(22, 15));
    EXPECT_FLOAT_EQ(ridges.at(5, 15), 0.0f);
}

TEST(AlignImages, EdgesMarkBrightnessStepsAndHighPassFlattensBroadAreas) {
    Surface s = Surface::image(40, 30);
    {
        Context cr(s.get());
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
        cairo_rectangle(cr, 20, 0, 20, 30);
        cairo_fill(cr);
    }
    Grid e = detail::_edges(s, 40, 30);
    // The dark half ends at column 19 and the light one starts at 20. A full 1.0 for a step of 0.8
    // in brightness shows that edges are scaled, not raw differences.
    EXPECT_FLOAT_EQ(e.at(19, 15), 1.0f);
    EXPECT_FLOAT_EQ(e.at(5, 15), 0.0f);
    EXPECT_FLOAT_EQ(e.at(35, 15), 0.0f);
    Grid flat(50, 50, 0.6f);
    // A broad even area has no detail to keep, so the high-pass must bring it to zero, within one
    // grey level of 255.
    Grid hp = detail::_hp(flat);
    for (float v : hp.v) EXPECT_NEAR(v, 0.0f, 1.0f / 255);
    Surface uniform = Surface::image(30, 30);
    {
        Context cr(uniform.get());
        cairo_set_source_rgb(cr, 0.3, 0.5, 0.3);
        cairo_paint(cr);
    }
    // With no edge anywhere there is no strongest one to scale by. The comparison with 0 also
    // fails on a NaN, which a division of zero by zero would leave.
    for (float v : detail::_edges(uniform, 30, 30).v) EXPECT_EQ(v, 0.0f);
}

TEST(AlignScale, DrawingsInDegreesConvertTheMetreConstantsAtTheirLatitude) {
    Box ext{105.80, 20.95, 105.83, 20.98};
    double k = detail::_units_per_metre(Converter("wgs84"), ext);
    // one degree of longitude at 20.965° N is 111319.49 * cos(20.965°) = 103,947 m
    EXPECT_NEAR(1.0 / k, 103947, 5);
    // This system already counts in metres, so the factor must be exactly 1.
    EXPECT_EQ(detail::_units_per_metre(Converter("vn2000_3", 105.5), {550000, 2300000, 560000, 2310000}), 1.0);
}

// Makes n separate upright lines, 50 m long and a metre apart. The callers use 49 for a drawing
// with too few lines and 60 for one that gets as far as the search.
std::vector<Feature> lines_only(int n) {
    std::vector<Feature> f;
    for (int i = 0; i < n; ++i) f.emplace_back(Kind::line, "0", Ring{{560000.0 + i, 2320000}, {560000.0 + i, 2320050}});
    return f;
}

// Four drawings that must be refused, two of them with 80 features: what counts is the number of
// usable lines, not of features.
TEST(EstimateShift, TooFewLinesFailBeforeAnyDownload) {
    TempDir d;
    TileServer server([](const TileRequest&, httplib::Response& res) { res.status = 404; });
    Env env(server, d);
    const Converter conv("vn2000_3", 105.5);
    std::vector<Feature> hatches = lines_only(80);
    // Hatch lines are marked by their source and do not count, however many there are.
    for (auto& h : hatches) h.source = "HATCH_PATTERN";
    // 49 lines, 30 texts and a single-vertex line make 80 features but still only 49 lines.
    auto texts = lines_only(49);
    for (int i = 0; i < 30; ++i) texts.emplace_back(Kind::text, "0", Ring{{560000.0, 2320000.0 + i}});
    texts.emplace_back(Kind::line, "0", Ring{{560000.0, 2320000.0}});  // one vertex: no line
    for (const auto& features : {lines_only(49), hatches, texts, std::vector<Feature>{}}) {
        try {
            estimate_shift(features, conv);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Bản vẽ quá ít nét để so với ảnh vệ tinh.");
        }
    }
    EXPECT_EQ(server.hits(), 0);
}

TEST(EstimateShift, ACancelBeforeAPassStopsItWithoutDownloading) {
    TempDir d;
    TileServer server([](const TileRequest&, httplib::Response& res) { res.status = 404; });
    Env env(server, d);
    std::string said;
    // The callback refers to the very object it is being given to; that works because it runs only
    // once estimate_shift reports progress, when stop is complete.
    Feedback stop([&](double, const std::string& message) {
        said = message;
        stop.cancel();
    });
    EXPECT_THROW(estimate_shift(lines_only(60), Converter("vn2000_3", 105.5), std::nullopt, {}, nullptr, &stop),
                 Cancelled);
    // Without a search radius the message names the default of 4 km. It is the first pass's
    // message, so the cancel took effect before the imagery was asked for.
    EXPECT_EQ(said, "Đang so bản vẽ với ảnh vệ tinh (vòng 1/2, tìm trong phạm vi 4 km)…");
    EXPECT_EQ(server.hits(), 0);
}

TEST(EstimateShift, NoImageryForTheAreaIsAnError) {
    TempDir d;
    TileServer server([](const TileRequest&, httplib::Response& res) { res.status = 404; });
    Env env(server, d);
    // The coordinates are squeezed into degrees: x becomes about 56 and y about 86.002. That is
    // north of the latitudes the basemap can draw, so no surface comes back and the call must
    // fail.
    auto polar = lines_only(60);
    for (auto& f : polar)
        for (auto& p : f.coords) p = {p.x / 1e4, 86 + p.y / 1e9};
    try {
        estimate_shift(polar, Converter("wgs84"));
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Không tải được ảnh vệ tinh (kiểm tra Internet).");
    }
}

TEST(EstimateShift, ATileServerFailingEveryRequestIsNoImagery) {
    const SyntheticWorld world;
    for (int status : {404, 500}) {
        SCOPED_TRACE(status);
        TempDir d;
        TileServer server([status](const TileRequest&, httplib::Response& res) { res.status = status; });
        Env env(server, d);
        try {
            estimate_shift(world.drawing(600, {0, 0}), world.conv(), 400.0);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Không tải được ảnh vệ tinh (kiểm tra Internet).");
        }
        // Here the tiles were really asked for; the same message covers a server that refuses
        // them.
        EXPECT_GT(server.hits(), 0);
    }
}

// Imagery without edges matches nowhere. The score is 0 while ratio is 99, far above the 1.4 that
// a good match needs, so ok cannot rest on the ratio alone.
TEST(EstimateShift, UniformImageryGivesNoAnswer) {
    TempDir d;
    const std::string jpg = encode_jpeg(test::solid(256, 256, 70, 120, 60));
    TileServer server([&](const TileRequest&, httplib::Response& res) { res.set_content(jpg, "image/jpeg"); });
    Env env(server, d);
    SyntheticWorld world;
    Alignment a = estimate_shift(world.drawing(600, {0, 0}), world.conv(), 400.0);
    EXPECT_EQ(a.score, 0.0);
    EXPECT_EQ(a.ratio, 99.0);
    EXPECT_FALSE(a.ok);
}

// One drawing to align. An empty search leaves the radius to estimate_shift, which then announces
// 4 km; half_size goes to the synthetic world as the drawing's extent.
struct ShiftCase {
    const char* what;
    Point offset;  // metres the drawing lies off the ground
    std::optional<double> search;
    double half_size;
};

TEST(EstimateShift, FindsTheOffsetOfADrawingAgainstTheImagery) {
    const SyntheticWorld world;
    const ShiftCase cases[] = {
        {"a parcel or two off", {120, -80}, 1000.0, 700},
        {"well off, full search", {1500, 700}, std::nullopt, 800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        TileServer server([&](const TileRequest& t, httplib::Response& res) {
            res.set_content(encode_jpeg(world.tile(t.z, t.x, t.y)), "image/jpeg");
        });
        Env env(server, d);
        auto features = world.drawing(c.half_size, c.offset);
        // Fewer than 50 lines would be refused before the search, so the drawing itself is checked
        // first.
        ASSERT_GE(features.size(), 50u);
        std::vector<std::string> progress;
        Alignment a =
            estimate_shift(features, world.conv(), c.search, [&](const std::string& m) { progress.push_back(m); });
        // the shift that moves the drawing back onto the ground, within 2 m
        EXPECT_NEAR(a.dx, -c.offset.x, 2.0);
        EXPECT_NEAR(a.dy, -c.offset.y, 2.0);
        EXPECT_TRUE(a.ok) << a.score << " " << a.ratio;
        // An estimate marked ok must reach both marks, the score and its lead over the rival
        // expressed by ratio.
        EXPECT_GE(a.score, 8.0);
        EXPECT_GE(a.ratio, 1.4);
        EXPECT_GT(a.fine, 0.0);
        // One message for each of the two passes, coarse and fine.
        ASSERT_EQ(progress.size(), 2u);
        if (!c.search) {
            EXPECT_EQ(progress[0], "Đang so bản vẽ với ảnh vệ tinh (vòng 1/2, tìm trong phạm vi 4 km)…");
        }
        EXPECT_EQ(progress[1], "Đang tinh chỉnh (vòng 2/2)…");
    }
}

TEST(EstimateShift, RefinesTheFinePeakToWithinAMetreAtOneAndAHalfMetresPerPixel) {
    // Offsets that fall between the fine pass's 1.5 m pixels. The whole-pixel peak alone lands
    // up to 0.75 m off (0.6-0.75 m for three of these); the parabola through it and its
    // neighbours lands within 0.1 m here, so 0.3 m (a fifth of a pixel) tells the two apart
    // and keeps well inside the metre the estimate must hold.
    const SyntheticWorld world;
    const Point offsets[] = {{37.6, -52.3}, {-81.1, 24.8}, {10.75, 5.25}, {-3.4, -66.9}};
    for (const Point& off : offsets) {
        SCOPED_TRACE(::testing::Message() << off.x << ", " << off.y);
        TempDir d;
        TileServer server([&](const TileRequest& t, httplib::Response& res) {
            res.set_content(encode_jpeg(world.tile(t.z, t.x, t.y)), "image/jpeg");
        });
        Env env(server, d);
        AlignStats stats;
        Alignment a = estimate_shift(world.drawing(700, off), world.conv(), 300.0, {}, &stats);
        ASSERT_TRUE(a.ok);
        // A fine window with a width shows that the second pass ran, so the tolerance below judges
        // the refined peak.
        ASSERT_GT(stats.fine.w, 0);
        EXPECT_NEAR(a.dx, -off.x, 0.3);
        EXPECT_NEAR(a.dy, -off.y, 0.3);
    }
}

TEST(EstimateShift, DrawingsInDegreesAreSearchedInMetresAtTheirLatitude) {
    const SyntheticWorld world;
    TempDir d;
    TileServer server([&](const TileRequest& t, httplib::Response& res) {
        res.set_content(encode_jpeg(world.tile(t.z, t.x, t.y)), "image/jpeg");
    });
    Env env(server, d);
    // the same parcels stored as longitude and latitude, 150 m east and 90 m south of the ground
    auto features = world.drawing(700, {0, 0});
    const double lat = world.conv()(world.origin()).y;
    // A degree of longitude shrinks with the cosine of the latitude. The same factor moves the
    // parcels and turns the result back into metres, so the check does not depend on its last
    // digits.
    const double deg_lon = 111319.49 * std::cos(lat * std::numbers::pi / 180);
    const double deg_lat = 110600.0;  // metres per degree of latitude near 21° N
    for (auto& f : features)
        for (auto& p : f.coords) {
            Point ll = world.conv()(p);
            p = {ll.x + 150 / deg_lon, ll.y - 90 / deg_lat};
        }
    std::vector<std::string> progress;
    // The result comes back in the drawing's own unit, degrees, while the default radius is still
    // 4 km on the ground.
    Alignment a = estimate_shift(features, Converter("wgs84"), std::nullopt,
                                 [&](const std::string& m) { progress.push_back(m); });
    EXPECT_NEAR(a.dx * deg_lon, -150, 2.0);
    EXPECT_NEAR(a.dy * deg_lat, 90, 2.0);
    EXPECT_TRUE(a.ok) << a.score << " " << a.ratio;
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress[0], "Đang so bản vẽ với ảnh vệ tinh (vòng 1/2, tìm trong phạm vi 4 km)…");
}

}  // namespace
}  // namespace dovivi
