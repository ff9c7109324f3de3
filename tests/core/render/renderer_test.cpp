/*
 * Checks the renderer by drawing small hand-made scenes into an in-memory raster and comparing
 * single pixels, ink boxes and draw counts with values worked out by hand. The builders shape,
 * text and scene_of make the input, render draws it through a View, and Canvas reads the result
 * back. Helpers such as line_rgb, _cairo_dash and detail::select are also called directly, so that
 * colours, dash lists and draw order can be compared without pixels. Pixel rows grow downwards
 * while drawing y grows upwards, so under UNIT a shape at drawing y 80 is read at row 20.
 */
#include "core/render/renderer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "core/render/shape_index.hpp"
#include "core/render/text_draw.hpp"

namespace dovivi {
namespace {

using Px = std::array<int, 3>;

// A small ARGB32 raster to render into and read back.
struct Canvas {
    // Declared before ctx because members are initialised in declaration order and ctx is created
    // from surf; on destruction the context goes first and the surface after it.
    Surface surf;
    cairo_t* ctx;
    int w, h;
    Canvas(int w_ = 100, int h_ = 100) : surf(Surface::image(w_, h_)), ctx(cairo_create(surf.get())), w(w_), h(h_) {}
    ~Canvas() { cairo_destroy(ctx); }
    Px at(int x, int y) const {
        // Cairo may hold back drawing, so the surface must be flushed before its memory is read
        // directly.
        cairo_surface_flush(surf.get());
        const unsigned char* d = cairo_image_surface_get_data(surf.get());
        const int stride = cairo_image_surface_get_stride(surf.get());
        std::uint32_t v;
        // An ARGB32 pixel is one 32-bit word in the machine's byte order. Copying it whole and
        // then shifting gives the right channels on either byte order. The alpha byte is dropped,
        // so the tests compare colours only.
        std::memcpy(&v, d + y * stride + x * 4, 4);
        return {int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)};
    }
    // Bounding box of pixels that differ from bg: x0, y0, x1, y1 (inclusive), or -1s.
    std::array<int, 4> ink(Px bg) const {
        // Stays at -1 when no pixel differs enough, which callers test before they use the box.
        std::array<int, 4> b{-1, -1, -1, -1};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Px p = at(x, y);
                // The three channel differences are added up, so faint antialiasing does not widen
                // the box: on white, grey 236 gives 3 * 19 = 57 and is skipped, while grey 235
                // gives 60 and counts.
                if (std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]) < 60) continue;
                // The first ink pixel must replace the -1s, since a minimum taken against -1 would
                // stay at -1.
                if (b[0] < 0) b = {x, y, x, y};
                b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
            }
        return b;
    }
};

// The tolerance absorbs rounding in the blending: a computed 38.25 may come back as 38 or 39.
void expect_px(Px got, Px want, int tol = 3) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "component " << i;
}

const Px WHITE{255, 255, 255};
const Px BLACK{0, 0, 0};

// A closed ring of side a with (x, y) as its lower left corner; the first point is repeated at the
// end.
Ring square(double x, double y, double a) {
    return {{x, y}, {x + a, y}, {x + a, y + a}, {x, y + a}, {x, y}};
}

// Leaves hatch, holes and dash as the Feature constructor sets them; a test assigns those it
// needs. The layer "A" must match the name scene_of passes to Scene::build.
Feature shape(Kind k, Ring r, std::optional<Rgb> c = Rgb{255, 0, 0}) {
    Feature f(k, "A", std::move(r));
    f.color = c;
    return f;
}

// The text is black and thus dark on the light theme, which the ink box and the darkness checks
// below count on.
Feature text(Point p, std::string s, double height, std::string anchor = "sw") {
    Feature f(Kind::text, "A", {p});
    f.text = std::move(s);
    f.height = height;
    f.anchor = std::move(anchor);
    f.color = Rgb{0, 0, 0};
    return f;
}

Scene scene_of(std::vector<Feature> fs) {
    return Scene::build(std::move(fs), {"A"});
}

// Drawing (0..100) fills a 100 × 100 canvas one unit per pixel, y up.
const View UNIT(50, 50, 1.0, 100, 100);

// The pixel tests expect a white background, so they start from the light theme unless the theme
// is itself under test.
RenderOptions light() {
    RenderOptions o;
    o.theme = Theme::light;
    return o;
}

TEST(Colours, LineColourPerTheme) {
    struct Row {
        std::optional<Rgb> c;
        Theme t;
        RgbF want;
    };
    // Pure yellow has luminance 0.886 * 255 = 225.93, so each channel is scaled by 120 / 225.93 =
    // 0.531.
    const double y = 255 * 120.0 / (0.299 * 255 + 0.587 * 255) / 255;  // yellow darkened to luminance 120
    // The dark rows pin the limit to the largest component: 69 is replaced by grey although {69,
    // 10, 10} has a higher luminance than {70, 0, 0}, which is kept. On the light theme white
    // turns into a fixed grey instead of being darkened to luminance 120, and red stays as it is
    // because its luminance is only about 76.
    const Row rows[] = {
        {std::nullopt, Theme::dark, {0.85, 0.85, 0.85}},    {Rgb{0, 0, 0}, Theme::dark, {0.55, 0.55, 0.55}},
        {Rgb{69, 10, 10}, Theme::dark, {0.55, 0.55, 0.55}}, {Rgb{70, 0, 0}, Theme::dark, {70 / 255.0, 0, 0}},
        {std::nullopt, Theme::light, {0.2, 0.2, 0.2}},      {Rgb{255, 255, 255}, Theme::light, {0.13, 0.13, 0.13}},
        {Rgb{255, 255, 0}, Theme::light, {y, y, 0}},        {Rgb{255, 0, 0}, Theme::light, {1, 0, 0}},
    };
    for (const Row& r : rows) {
        const RgbF got = line_rgb(r.c, r.t);
        EXPECT_NEAR(got.r, r.want.r, 1e-9);
        EXPECT_NEAR(got.g, r.want.g, 1e-9);
        EXPECT_NEAR(got.b, r.want.b, 1e-9);
    }
    // Checks the expected value itself, so that a slip in the formula above cannot agree with the
    // same slip in the code.
    EXPECT_NEAR(y, 0.531, 0.001);
}

// The cases sit right at the limits. {201, 210, 220} and {40, 45, 59} both have a spread of 19 and
// pass; a spread of 20 fails even when each component is above 200.
TEST(Colours, NeutralMeansNoColourOrANearWhiteOrNearBlackGrey) {
    EXPECT_TRUE(_neutral(std::nullopt));
    EXPECT_TRUE(_neutral(Rgb{255, 255, 255}));
    EXPECT_TRUE(_neutral(Rgb{201, 210, 220}));
    EXPECT_TRUE(_neutral(Rgb{40, 45, 59}));
    EXPECT_FALSE(_neutral(Rgb{128, 128, 128}));  // mid grey
    EXPECT_FALSE(_neutral(Rgb{200, 210, 219}));  // smallest not above 200
    EXPECT_FALSE(_neutral(Rgb{230, 230, 250}));  // spread of 20
}

TEST(CairoDash, SignedItemsBecomeAnOnOffList) {
    struct Row {
        std::vector<double> items;
        double k;
        std::vector<double> want;
    };
    // A positive item is a dash, a negative one a gap, and k scales both. Cairo reads its list as
    // alternating on and off lengths, so zeros are put in wherever two items of one kind meet or
    // the list would end on a dash: {3} with k = 2 gives {6, 0}.
    const Row rows[] = {
        {{2, -1}, 1, {2, 1}},       {{2, 2}, 1, {2, 0, 2, 0}},  // two dashes get a zero gap between them
        {{-1, 2}, 1, {0, 1, 2, 0}},                             // a leading gap gets a zero dash in front
        {{0, -1.5}, 2, {0, 3}},                                 // a dot
        {{3}, 2, {6, 0}},           {{}, 1, {}},
    };
    for (const Row& r : rows) EXPECT_EQ(detail::_cairo_dash(r.items, r.k), r.want);
}

TEST(ScaleBar, PicksTheLargestRoundLengthBelowTheTarget) {
    Canvas c(200, 50);
    // The scale is written so that 120 pixels span 347 units. The largest round length that fits
    // is then 200, as 500 would be too long; in the same way 1234 gives 1000 and 0.7 gives 0.5.
    EXPECT_DOUBLE_EQ(scalebar(c.ctx, View(0, 0, 120.0 / 347, 200, 50), 10, 40), 200.0);
    EXPECT_DOUBLE_EQ(scalebar(c.ctx, View(0, 0, 120.0 / 1234, 200, 50), 10, 40), 1000.0);
    EXPECT_DOUBLE_EQ(scalebar(c.ctx, View(0, 0, 120.0 / 0.7, 200, 50), 10, 40), 0.5);
    EXPECT_EQ(cairo_status(c.ctx), CAIRO_STATUS_SUCCESS);
}

TEST(Render, SceneWithoutShapesDrawsBackgroundTextsAndMarker) {
    Canvas c;
    RenderOptions o = light();
    o.marker = Point{50, 50};
    const Scene sc = scene_of({text({10, 10}, "12", 10)});
    // The counts are shapes drawn, shapes in the window and texts drawn. The marker is in none of
    // them.
    EXPECT_EQ(render(c.ctx, sc, UNIT, o), (RenderCounts{0, 0, 1}));
    expect_px(c.at(2, 2), WHITE);
    expect_px(c.at(64, 50), {255, 61, 240});  // the inner ring, radius 14, in the highlight colour
}

TEST(Render, PolygonWithHoleIsFilledWithTheHoleLeftOpen) {
    Feature f = shape(Kind::polygon, square(10, 10, 80));
    // An empty list is not the same as an unset hatch: empty means a solid fill, while unset
    // leaves the polygon unfilled.
    f.hatch = std::vector<HatchLine>{};  // solid hatch
    f.holes = std::vector<Ring>{square(35, 35, 30)};
    Canvas c;
    render(c.ctx, scene_of({f}), UNIT, light());
    // Column 20 lies between the outer edge at 10 and the hole's edge at 35. Green and blue are
    // 255 * (1 - 0.85) = 38.
    expect_px(c.at(20, 50), {255, 38, 38});  // red at 0.85 over white
    expect_px(c.at(50, 50), WHITE);
}

TEST(Render, PatternHatchDrawsItsLinesOrFallsBackToATint) {
    const Px tint{255, 209, 209};  // red at 0.18 over white
    struct Row {
        const char* what;
        Ring ring;
        HatchLine line;
        bool lines_drawn;
    };
    // The first row puts horizontal lines at drawing y 5, 15, 25 and so on. The last row has a
    // spacing of 3, which is not too close by itself, but a square 3e9 high would need 1e9 such
    // lines, so their number has to be limited as well.
    const Row rows[] = {
        {"spacing 10", square(10, 10, 80), {0, 0, 5, 0, 10, {}}, true},
        {"spacing 2: closer than 3 units", square(10, 10, 80), {0, 0, 5, 0, 2, {}}, false},
        {"spacing 0", square(10, 10, 80), {0, 0, 5, 3, 0, {}}, false},
        {"spacing not a number", square(10, 10, 80), {0, 0, 5, 0, std::nan(""), {}}, false},
        {"a billion lines", square(-1.5e9, -1.5e9, 3e9), {0, 0, 5, 0, 3, {}}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Feature f = shape(Kind::polygon, r.ring);
        f.hatch = std::vector<HatchLine>{r.line};
        RenderOptions o = light();
        o.lw = 5;  // hatch lines 4 units wide, easy to hit
        Canvas c;
        render(c.ctx, scene_of({f}), UNIT, o);
        if (r.lines_drawn) {
            // The line at drawing y 25 is 4 units wide and covers rows 73 to 77. The next one up
            // covers 63 to 67, which leaves row 70 blank.
            expect_px(c.at(50, 75), {255, 25, 25});  // on the line through drawing y 25, red at 0.9
            expect_px(c.at(50, 70), WHITE);          // between lines
        } else {
            // Two rows are read because a tint is even, whereas a stray hatch line would make them
            // differ.
            expect_px(c.at(50, 50), tint);
            expect_px(c.at(50, 53), tint);
        }
    }
}

TEST(Render, DashedLineTurnsSolidWhenItsPatternSumsBelowThreeUnits) {
    struct Row {
        const char* what;
        bool screen;
        double scale;
        bool dashed;
    };
    const Row rows[] = {
        {"drawing units, 8 px per period", false, 1.0, true},
        {"drawing units, 2 px per period", false, 0.25, false},
        {"screen units keep their length when zoomed out", true, 0.25, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Feature f = shape(Kind::line, {{50 - 40 / r.scale, 50}, {50 + 40 / r.scale, 50}});
        f.dash = std::vector<double>{4, 4};
        f.dash_screen = r.screen;
        RenderOptions o = light();
        o.lw = r.screen ? 1.0 : 3.0;
        if (r.screen) o.min_px = 0;
        Canvas c;
        render(c.ctx, scene_of({f}), View(50, 50, r.scale, 100, 100), o);
        int blank = 0;
        // The range stays clear of the line ends. Of its 76 columns about half fall in gaps when
        // the line is dashed, so asking for more than 20 leaves room for partly covered pixels.
        for (int x = 12; x < 88; ++x) blank += c.at(x, 50)[1] > 200;  // red has no green
        if (r.dashed) {
            EXPECT_GT(blank, 20);
        } else {
            EXPECT_EQ(blank, 0);
        }
    }
}

TEST(Render, LightAndDarkThemesRemapColoursThatWouldVanish) {
    struct Row {
        Theme theme;
        Rgb colour;
        Px want;
    };
    // The wanted values are the fractions from the colour test times 255: 0.13 gives 33, 0.55
    // gives 140 and 0.531 gives 135.
    const Row rows[] = {
        {Theme::light, {255, 255, 255}, {33, 33, 33}},  // 0.13
        {Theme::dark, {0, 0, 0}, {140, 140, 140}},      // 0.55
        {Theme::light, {255, 255, 0}, {135, 135, 0}},   // darkened yellow
    };
    for (const Row& r : rows) {
        RenderOptions o;
        o.theme = r.theme;
        // Wide enough to cover the sampled row fully, so antialiasing at the edge does not change
        // the colour.
        o.lw = 4;
        Canvas c;
        render(c.ctx, scene_of({shape(Kind::line, {{10, 50}, {90, 50}}, r.colour)}), UNIT, o);
        expect_px(c.at(50, 50), r.want);
    }
}

TEST(Render, CapsKeepTheLargestShapesAndSizeCullCountsInWindow) {
    std::vector<Feature> fs;
    fs.push_back(shape(Kind::line, {{10, 20}, {20, 20}}));    // size 10
    fs.push_back(shape(Kind::line, {{10, 80}, {70, 80}}));    // size 60
    fs.push_back(shape(Kind::line, {{10, 50}, {11, 50}}));    // size 1: below min_px 2
    fs.push_back(shape(Kind::line, {{500, 50}, {600, 50}}));  // outside the view
    RenderOptions o = light();
    o.lw = 3;
    o.max_shapes = 1;
    Canvas c;
    // Three shapes meet the window, and the count includes the one too small to draw. The cap of 1
    // then keeps the line of size 60 and drops the one of size 10.
    EXPECT_EQ(render(c.ctx, scene_of(fs), UNIT, o), (RenderCounts{1, 3, 0}));
    expect_px(c.at(40, 20), {255, 0, 0});  // drawing y 80
    expect_px(c.at(15, 80), WHITE);

    // Zero means no cap. The tiny line is still left out, so two shapes are drawn, not three.
    o.max_shapes = 0;
    Canvas all;
    EXPECT_EQ(render(all.ctx, scene_of(fs), UNIT, o), (RenderCounts{2, 3, 0}));
    expect_px(all.at(15, 80), {255, 0, 0});
}

TEST(Render, FillAllSkipsNeutralPolygonsAndSmallerAreasPaintOverLarger) {
    std::vector<Feature> fs;
    // The small blue square comes first in the input, so painting in input order would put the
    // larger red one over it.
    fs.push_back(shape(Kind::polygon, square(40, 40, 20), Rgb{0, 0, 255}));
    fs.push_back(shape(Kind::polygon, square(10, 10, 80), Rgb{255, 0, 0}));
    fs.push_back(shape(Kind::polygon, square(12, 12, 10), Rgb{255, 255, 255}));
    RenderOptions o = light();
    Canvas plain;
    render(plain.ctx, scene_of(fs), UNIT, o);
    expect_px(plain.at(30, 30), WHITE);

    o.fill_all = true;
    Canvas c;
    render(c.ctx, scene_of(fs), UNIT, o);
    expect_px(c.at(30, 30), {255, 166, 166});  // red at 0.35
    expect_px(c.at(83, 83), {255, 166, 166});  // inside the white square: not filled again
    // The red fill leaves (255, 166, 166). Blue at 0.35 over it gives 255 * 0.65 = 166, 166 * 0.65
    // = 108 and 108 + 89 = 197; painted the other way round, the channels would differ.
    expect_px(c.at(50, 50), {166, 108, 197});  // blue at 0.35 over the red fill
}

TEST(Render, TextAnchorsPlaceTheBlockAroundItsPoint) {
    // Height 14.4 units at one pixel per unit: font size 20, capital H about 14 pixels high.
    struct Row {
        std::string anchor;
        double left, top, right, bottom;  // expected ink box, NAN where free
    };
    // Marks an edge that depends on the font's glyph widths or is already fixed by the opposite
    // edge. It needs isnan below, because NaN compares unequal even to itself.
    const double F = NAN;
    const Row rows[] = {
        {"sw", 50, F, F, 50}, {"nw", 50, 51, F, F}, {"ne", F, 51, 50, F},
        {"se", F, F, 50, 50}, {"w", 50, 43, F, 57}, {"e", F, 43, 50, 57},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.anchor);
        Canvas c;
        render(c.ctx, scene_of({text({50, 50}, "HH", 14.4, r.anchor)}), UNIT, light());
        const auto b = c.ink(WHITE);
        // Stops here when nothing was drawn, since the -1s would otherwise give misleading edge
        // errors.
        ASSERT_GE(b[0], 0);
        if (!std::isnan(r.left)) {
            EXPECT_NEAR(b[0], r.left, 3);
        }
        if (!std::isnan(r.top)) {
            EXPECT_NEAR(b[1], r.top, 2);
        }
        if (!std::isnan(r.right)) {
            EXPECT_NEAR(b[2], r.right, 3);
        }
        if (!std::isnan(r.bottom)) {
            EXPECT_NEAR(b[3], r.bottom, 1);
        }
    }
    // These anchors are centred horizontally, so the middle of the ink is compared and the glyph
    // widths need not be known.
    for (const char* a : {"center", "n", "s"}) {
        SCOPED_TRACE(a);
        Canvas c;
        render(c.ctx, scene_of({text({50, 50}, "HH", 14.4, a)}), UNIT, light());
        const auto b = c.ink(WHITE);
        EXPECT_NEAR((b[0] + b[2]) / 2.0, 50, 2);
    }
}

TEST(Render, MultiLineBlockIsLeftAlignedAndCentredOnItsPoint) {
    Canvas c(200, 200);
    render(c.ctx, scene_of({text({100, 100}, "H\nHHHHH\nH", 14.4, "center")}), View(100, 100, 1, 200, 200), light());
    const auto all = c.ink(WHITE);
    EXPECT_NEAR((all[1] + all[3]) / 2.0, 100, 3);  // block centred vertically
    EXPECT_NEAR((all[0] + all[2]) / 2.0, 100, 3);  // widest line centred horizontally
    // Each line starts at the block's left edge.
    int first_left = -1, last_left = -1;
    // Looks along a row 3 pixels below the top of the ink, which crosses only the first line's
    // single H. If lines were centred within the block, that H would start about two letters to
    // the right of the widest line's edge.
    for (int x = 0; x < 200 && first_left < 0; ++x)
        if (c.at(x, all[1] + 3)[0] < 128) first_left = x;
    for (int x = 0; x < 200 && last_left < 0; ++x)
        if (c.at(x, all[3] - 3)[0] < 128) last_left = x;
    EXPECT_NEAR(first_left, all[0], 1);
    EXPECT_NEAR(last_left, all[0], 1);
}

// A text far longer than the canvas is drawn by the part that can show: its pixels are those
// of that part alone, whichever way the block is anchored and however many lines it has.
TEST(Render, ALongTextDrawsWhatItsVisiblePartDraws) {
    // The parts below are cut by bytes, not characters. At this height 300 bytes run far past the
    // 200 pixel canvas, so the cut end is out of sight; the 200 bytes of numbered lines hold over
    // 20 lines, more than 100 rows can show.
    std::string words;
    while (words.size() < 60000) words += "Quy hoạch đất ở ";
    std::string lines;
    for (int i = 0; lines.size() < 60000; ++i) lines += "Dòng " + std::to_string(i) + "\n";
    const struct {
        const char* what;
        Feature whole, part;
    } rows[] = {
        {"from its start", text({20, 50}, words, 10, "sw"), text({20, 50}, words.substr(0, 300), 10, "sw")},
        {"up to its end", text({180, 50}, words, 10, "se"),
         text({180, 50}, words.substr(words.size() - 300), 10, "se")},
        {"its first lines", text({20, 90}, lines, 10, "nw"), text({20, 90}, lines.substr(0, 200), 10, "nw")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Canvas whole(200, 100), part(200, 100);
        const View view(100, 50, 1.0, 200, 100);
        render(whole.ctx, scene_of({row.whole}), view, light());
        render(part.ctx, scene_of({row.part}), view, light());
        // Two blank canvases would compare as equal, so the long text must have left some ink.
        ASSERT_GE(whole.ink(WHITE)[0], 0);
        // Within a rounding of the coverage: the two place their glyphs by sums in another order.
        int differing = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x)
                for (int k = 0; k < 3; ++k) differing += std::abs(whole.at(x, y)[k] - part.at(x, y)[k]) > 2;
        EXPECT_EQ(differing, 0);
    }
}

TEST(Render, TextCullingUsesAFiftyUnitMarginAndTheHeightRules) {
    struct Row {
        Feature t;
        double scale;
        std::size_t drawn;
    };
    // The view box grown by 50 units runs from -50 to 150, and its border counts as inside. A text
    // must also be at least 4 pixels high: height 0 is taken as 2 units, which is 2 pixels at
    // scale 1 and 6 at scale 3.
    const Row rows[] = {
        {text({-40, 50}, "x", 10), 1, 1},   // outside the view by 40
        {text({-60, 50}, "x", 10), 1, 0},   // outside by 60
        {text({150, 150}, "x", 10), 1, 1},  // on the grown box's corner
        {text({50, 50}, "x", 0), 1, 0},     // height 0 counts as 2: 2 px is below 4
        {text({50, 50}, "x", 0), 3, 1},     // 6 px
        {text({50, 50}, "x", 1e9), 1, 1},   // capped at font size 600
    };
    for (const Row& r : rows) {
        Canvas c;
        // The view's pixel size grows with the scale, so its box stays 0..100 in drawing units and
        // only the text's pixel height changes between rows. The canvas itself is not resized, as
        // only the count is checked.
        EXPECT_EQ(
            render(c.ctx, scene_of({r.t}), View(50, 50, r.scale, 100 * r.scale, 100 * r.scale), light()).texts_drawn,
            r.drawn);
    }
    RenderOptions o = light();
    o.show_text = false;
    Canvas c;
    EXPECT_EQ(render(c.ctx, scene_of({text({50, 50}, "x", 10)}), UNIT, o).texts_drawn, 0u);
}

TEST(Render, TextCapKeepsTheTallest) {
    std::vector<Feature> fs;
    // Heights run from 5 to 14 with the index, so the three tallest are 9, 8 and 7, listed tallest
    // first.
    for (int i = 0; i < 10; ++i) fs.push_back(text({10.0 + i, 50}, "x", 5.0 + i));
    RenderOptions o = light();
    o.max_texts = 3;
    const detail::Selection sel = detail::select(scene_of(fs), UNIT, o);
    EXPECT_EQ(sel.texts, (std::vector<std::uint32_t>{9, 8, 7}));
}

TEST(Render, StrokeGroupsFollowPolygonsByAreaThenLines) {
    std::vector<Feature> fs;
    fs.push_back(shape(Kind::line, {{0, 0}, {50, 0}}, Rgb{1, 2, 3}));
    fs.push_back(shape(Kind::polygon, square(0, 0, 10), Rgb{1, 2, 3}));
    fs.push_back(shape(Kind::polygon, square(0, 0, 20), Rgb{9, 9, 9}));
    fs.push_back(shape(Kind::line, {{0, 0}, {50, 0}}, Rgb{1, 2, 3}));
    // Features 0 and 3 now differ only in their dash, which is enough to part them into two
    // groups.
    fs[3].dash = std::vector<double>{1, 1};
    const detail::Selection sel = detail::select(scene_of(fs), UNIT, {});
    EXPECT_EQ(sel.polys, (std::vector<std::uint32_t>{2, 1}));
    EXPECT_EQ(sel.lines, (std::vector<std::uint32_t>{0, 3}));
    ASSERT_EQ(sel.groups.size(), 3u);
    EXPECT_EQ(sel.groups[0].members, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(sel.groups[1].members, (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(sel.groups[2].members, (std::vector<std::uint32_t>{3}));
}

TEST(Render, BasemapIsPaintedUnderTheDrawingAtItsScale) {
    Surface base = Surface::image(50, 50);
    {
        cairo_t* b = cairo_create(base.get());
        cairo_set_source_rgb(b, 0, 0, 1);
        cairo_paint(b);
        cairo_destroy(b);
    }
    RenderOptions o = light();
    o.basemap = base;
    // The 50 pixel image covers the whole 100 pixel canvas only when doubled, so the blue at (95,
    // 95) proves that the scale is applied.
    o.basemap_scale = 2.0;
    o.lw = 4;
    Canvas c;
    render(c.ctx, scene_of({shape(Kind::line, {{10, 50}, {90, 50}})}), UNIT, o);
    expect_px(c.at(95, 95), {0, 0, 255});
    expect_px(c.at(50, 50), {255, 0, 0});
}

TEST(Render, SelectionIsOutlinedEvenWhenNotKept) {
    RenderOptions o = light();
    o.selected = 1;
    // The cap keeps the line of size 100 and drops the square of size 30, which is the selected
    // feature. Its outline must therefore be drawn apart from the kept shapes.
    o.max_shapes = 1;
    Canvas c;
    render(c.ctx, scene_of({shape(Kind::line, {{0, 90}, {100, 90}}), shape(Kind::polygon, square(20, 20, 30))}), UNIT,
           o);
    expect_px(c.at(35, 50), {255, 61, 240});  // top edge of the square, drawing y 50
}

TEST(Render, NoncharactersReachCairoAsReplacementCharacters) {
    // cairo refuses these by putting the whole context into an error state, which ends the
    // drawing of everything after the text and fails a PDF.
    const std::string fffd = "\xEF\xBF\xBD";
    // The third input is split into two literals because a hex escape takes in each hex digit that
    // follows, so the letter b would become part of \x90. The last row holds U+FDCF and U+FDF0,
    // the code points just outside the noncharacter range U+FDD0 to U+FDEF.
    const struct {
        std::string in, out;
    } rows[] = {
        {"ONT \xEF\xBF\xBE 12", "ONT " + fffd + " 12"},  // U+FFFE
        {"\xEF\xBF\xBF", fffd},                          // U+FFFF
        {"a\xEF\xB7\x90"
         "b\xEF\xB7\xAF",
         "a" + fffd + "b" + fffd},                          // U+FDD0, U+FDEF
        {"\xF0\x9F\xBF\xBE\xF4\x8F\xBF\xBF", fffd + fffd},  // U+1FFFE, U+10FFFF
        {"\xff lỗi", fffd + " lỗi"},                        // not UTF-8 at all
        {"\xEF\xB7\x8F \xEF\xB7\xB0 \xEF\xBF\xBD đất",
         "\xEF\xB7\x8F \xEF\xB7\xB0 " + fffd + " đất"},  // neighbours stay
    };
    std::vector<Feature> fs;
    for (const auto& row : rows) {
        EXPECT_EQ(detail::cairo_text(row.in), row.out) << row.in;
        // The texts stand 10 units apart from y 10 to 60, inside the view, and at height 5 they
        // pass the 4 pixel limit, so each one must be counted.
        fs.push_back(text({50, 10.0 + 10.0 * static_cast<double>(fs.size())}, row.in, 5));
    }
    Canvas c;
    const RenderCounts n = render(c.ctx, scene_of(fs), UNIT, light());
    EXPECT_EQ(n.texts_drawn, std::size(rows));
    // A cairo context keeps its first error, so one check after the render covers each text drawn
    // before it.
    EXPECT_EQ(cairo_status(c.ctx), CAIRO_STATUS_SUCCESS);
}

TEST(Render, BadInputStillDrawsAFrameAndLeavesTheContextUsable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::string tall;
    for (int i = 0; i < 10000; ++i) tall += "dòng " + std::to_string(i) + "\n";
    std::vector<Feature> fs;
    fs.push_back(shape(Kind::line, {{nan, nan}, {10, 10}, {nan, 5}}));
    fs.push_back(shape(Kind::line, {{0, 0}, {nan, 1}}));
    Feature neg = shape(Kind::line, {{0, 30}, {100, 30}});
    neg.dash = std::vector<double>{-4, 4};
    fs.push_back(neg);
    // Holds bytes that cannot occur in UTF-8 and ends in the first byte of an unfinished two-byte
    // sequence. With the NaN angle below, the text must still be drawn and counted.
    Feature t = text({50, 50}, "\xff\xfe bad utf-8 \xc3", 10);
    t.angle = nan;
    fs.push_back(t);
    fs.push_back(text({50, 60}, tall, 5));
    // A hatch whose base point lies so far away that k + 1 == k in doubles.
    Feature far = shape(Kind::polygon, square(10, 10, 20));
    far.hatch = std::vector<HatchLine>{{30, 1e17, 1e17, 0, 5, {1, -1}}};
    fs.push_back(far);
    // A line from far beyond the frame on one side to far beyond it on the other: the part
    // inside must land where it belongs, not wrap around.
    fs.push_back(shape(Kind::line, {{-1e9, 80}, {1e9, 80}}));

    RenderOptions o = light();
    o.lw = 3;
    Canvas c;
    const RenderCounts n = render(c.ctx, scene_of(fs), UNIT, o);
    EXPECT_EQ(cairo_status(c.ctx), CAIRO_STATUS_SUCCESS);
    // Both texts count: the one with broken bytes and no usable angle, and the one with 10000
    // lines.
    EXPECT_EQ(n.texts_drawn, 2u);
    // Cairo keeps path coordinates in a fixed-point format that holds only some millions of
    // pixels, so ends at 1e9 must be cut back before they reach it. Sampling near both borders
    // shows that the visible part still spans the frame.
    expect_px(c.at(5, 20), {255, 0, 0});  // the huge line, drawing y 80
    expect_px(c.at(95, 20), {255, 0, 0});
    expect_px(c.at(50, 70), {255, 0, 0});  // the negative dash drawn solid

    // A drawing that is a single point, seen at the zoom that fits it.
    Canvas z;
    // At 9.2e10 pixels per unit the line is about 0.09 pixels long, while the text of height 1
    // would be 9.2e10 pixels high without the font size cap. Neither may throw or put the context
    // into an error state.
    const Scene zero = scene_of({shape(Kind::line, {{5, 5}, {5, 5 + 1e-12}}), text({5, 5}, "a", 1)});
    EXPECT_NO_THROW(render(z.ctx, zero, View(5, 5, 0.92 * 100 * 1e9, 100, 100), light()));
    EXPECT_EQ(cairo_status(z.ctx), CAIRO_STATUS_SUCCESS);
}

// Parcels, roads, a sheet frame, tiny marks, broken coordinates and labels over 0..1000, on
// three layers, in a mix of colours and dashes so that the stroke groups interleave.
std::vector<Feature> mixed_sheet() {
    // The fixed seed repeats the same sheet on each run. The standard leaves the distributions'
    // algorithm to the library, though, so tests should not rely on exact coordinates from here.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pos(0, 1000), side(0.5, 30), h(0.5, 6);
    const char* layers[] = {"A", "B", "C"};
    const Rgb colours[] = {{255, 0, 0}, {0, 128, 0}, {0, 0, 255}, {200, 200, 0}};
    std::vector<Feature> fs;
    for (int i = 0; i < 3000; ++i) {
        const double x = pos(rng), y = pos(rng), a = side(rng);
        // One feature in four is an open line and the rest are squares. Layer, colour, dash and
        // hatch repeat with periods 3, 4, 7 and 11, which share no factor, so their combinations
        // keep changing along the input.
        Feature f = i % 4 == 0 ? shape(Kind::line, {{x, y}, {x + a, y + a / 3}, {x + a / 2, y + a}})
                               : shape(Kind::polygon, square(x, y, a));
        f.layer = layers[i % 3];
        f.color = colours[i % 4];
        if (i % 7 == 0) f.dash = std::vector<double>{2, 1};
        if (i % 11 == 0) f.hatch = std::vector<HatchLine>{};
        fs.push_back(std::move(f));
        if (i % 50 == 0) fs.push_back(shape(Kind::line, {{x, y}, {x + 1e-3, y}}));  // below min_px
        Feature t = text({pos(rng), pos(rng)}, "12", h(rng));
        t.layer = layers[(i + 1) % 3];
        fs.push_back(std::move(t));
    }
    fs.push_back(shape(Kind::line, {{0, 500}, {1000, 520}}));  // a road across the sheet
    fs.push_back(shape(Kind::polygon, square(-5, -5, 1010)));  // the sheet's frame
    // NaN and infinite coordinates are included because comparisons with NaN are false, so an
    // index and a plain pass could easily treat them differently.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    fs.push_back(shape(Kind::line, {{500, 500}, {nan, 3}}));
    fs.push_back(shape(Kind::line, {{400, 400}, {inf, 400}}));
    fs.push_back(shape(Kind::line, {{-inf, 10}, {10, 10}}));
    fs.push_back(text({nan, 500}, "?", 3));
    fs.push_back(text({500, inf}, "?", 3));
    return fs;
}

TEST(Select, ThroughTheIndicesEqualsTheFullPass) {
    const Scene all = Scene::build(mixed_sheet(), {"A", "B", "C"});
    // The same features with layer B hidden, to check that both ways of selecting leave out the
    // same ones.
    const Scene some = all.with_visible({"A", "C"});
    ASSERT_NE(all.shape_index(), nullptr);
    ASSERT_NE(all.text_index(), nullptr);
    const std::size_t n = all.shapes().count();
    struct Row {
        const char* what;
        View view;
        std::size_t max_shapes;
        bool zoomed_in;  // few enough candidates that the index is used rather than a pass
    };
    // The box is the pixel size divided by the scale: 200 by 100 at scale 20 is 10 by 5 units, a
    // tiny part of the sheet, while 200 by 200 at 0.5 is 400 units square, about 16 percent of it
    // and so above one eighth.
    const Row rows[] = {
        {"deep inside", View(500, 500, 20, 200, 100), 15000, true},
        {"a corner, mostly outside", View(0, 0, 5, 300, 300), 15000, true},
        {"the far edge, half outside", View(1000, 400, 4, 400, 200), 15000, true},
        {"wholly outside", View(3000, -2000, 5, 200, 200), 15000, true},
        {"a wide view", View(500, 500, 0.5, 200, 200), 15000, false},
        {"the whole sheet", View(500, 500, 0.1, 120, 100), 15000, false},
        {"inside, capped", View(300, 700, 2, 200, 200), 25, true},
        {"on the road, a sliver", View(500, 510, 50, 1000, 2), 15000, true},
    };
    for (const Row& r : rows) {
        for (const Scene* sc : {&all, &some}) {
            SCOPED_TRACE(std::string(r.what) + (sc == &all ? ", all layers" : ", layer B hidden"));
            const Box vb = r.view.box();
            // Checks the table itself: each row must lie on the intended side of the one-eighth
            // limit, or its zoomed_in flag would describe a case that is not tested.
            EXPECT_EQ(sc->shape_index()->candidates(vb) <= n / 8, r.zoomed_in);
            const Box near{vb.xmin - 50, vb.ymin - 50, vb.xmax + 50, vb.ymax + 50};  // labels reach in
            EXPECT_EQ(sc->text_index()->candidates(near) <= sc->texts().count() / 8, r.zoomed_in);
            RenderOptions o = light();
            o.max_shapes = r.max_shapes;
            // The two calls differ only in the way candidates are found, so even the order within
            // the lists must agree; a changed order would change what is painted on top.
            const detail::Selection a = detail::select(*sc, r.view, o, detail::Cull::index);
            const detail::Selection b = detail::select(*sc, r.view, o, detail::Cull::scan);
            EXPECT_EQ(a.in_window, b.in_window);
            EXPECT_EQ(a.polys, b.polys);
            EXPECT_EQ(a.lines, b.lines);
            // Stops on a size mismatch, because the loop below indexes both lists with the same g.
            ASSERT_EQ(a.groups.size(), b.groups.size());
            for (std::size_t g = 0; g < a.groups.size(); ++g) {
                EXPECT_EQ(a.groups[g].color_key, b.groups[g].color_key);
                EXPECT_EQ(a.groups[g].dash_key, b.groups[g].dash_key);
                EXPECT_EQ(a.groups[g].members, b.groups[g].members);
            }
            EXPECT_EQ(a.texts, b.texts);
            // Two empty selections would agree trivially, so a close view that overlaps the sheet
            // must find something. The view around x 3000 is exempt, as nothing lies there.
            if (r.zoomed_in && r.view.box().xmax > 0 && r.view.box().xmin < 1000) {
                EXPECT_GT(a.in_window, 0u);
            }
        }
    }
}

}  // namespace
}  // namespace dovivi
