#include "core/render/raster.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "core/render/surface.hpp"

namespace dovivi::detail {
namespace {

// A white ARGB32 raster and the darkness of its pixels (0 white - 255 black, the mean of the
// three channels).
struct Raster {
    Surface surf;
    int w, h;
    Raster(int w_, int h_, cairo_format_t f = CAIRO_FORMAT_ARGB32)
        : surf(cairo_image_surface_create(f, w_, h_)), w(w_), h(h_) {
        Context c(surf.get());
        cairo_set_source_rgb(c, 1, 1, 1);
        cairo_paint(c);
    }
    std::uint32_t px(int x, int y) const {
        cairo_surface_flush(surf.get());
        std::uint32_t v;
        std::memcpy(
            &v, cairo_image_surface_get_data(surf.get()) + y * cairo_image_surface_get_stride(surf.get()) + x * 4, 4);
        return v;
    }
    double ink(int x, int y) const {
        const std::uint32_t v = px(x, y);
        return 255.0 - (double((v >> 16) & 255) + double((v >> 8) & 255) + double(v & 255)) / 3.0;
    }
    double total() const {
        double t = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) t += ink(x, y);
        return t;
    }
    double largest_difference(const Raster& o) const {
        double d = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) d = std::max(d, std::abs(ink(x, y) - o.ink(x, y)));
        return d;
    }
};

void stroke_with(Raster& r, const std::function<void(cairo_t*)>& path, bool ours, double lw = 1.0) {
    Context c(r.surf.get());
    if (ours) {
        auto h = Hairlines::open(c, lw);
        ASSERT_TRUE(h);
        h->begin(0, 0, 0);
        // The path is recorded by cairo and handed over as polylines.
        path(c);
        cairo_path_t* p = cairo_copy_path_flat(c);
        std::vector<Point> pts;
        auto flush = [&](bool closed) {
            h->polyline(pts, closed);
            pts.clear();
        };
        for (int i = 0; i < p->num_data; i += p->data[i].header.length) {
            const cairo_path_data_t* d = &p->data[i];
            if (d->header.type == CAIRO_PATH_MOVE_TO) {
                if (!pts.empty()) flush(false);
                pts.push_back({d[1].point.x, d[1].point.y});
            } else if (d->header.type == CAIRO_PATH_LINE_TO) {
                pts.push_back({d[1].point.x, d[1].point.y});
            } else if (d->header.type == CAIRO_PATH_CLOSE_PATH) {
                flush(true);
            }
        }
        if (!pts.empty()) flush(false);
        cairo_path_destroy(p);
        cairo_new_path(c);
        h->end();
    } else {
        cairo_set_line_join(c, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(c, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_width(c, lw);
        cairo_set_source_rgb(c, 0, 0, 0);
        path(c);
        cairo_stroke(c);
    }
    cairo_surface_flush(r.surf.get());
}

TEST(Hairlines, DrawOnlyWhereTheyCanStandInForCairo) {
    struct Row {
        std::string what;
        cairo_format_t format;
        std::function<void(cairo_t*)> setup;
        double lw;
        bool drawn;
    };
    auto none = [](cairo_t*) {};
    const Row rows[] = {
        {"plain ARGB32", CAIRO_FORMAT_ARGB32, none, 1.0, true},
        {"RGB24", CAIRO_FORMAT_RGB24, none, 1.0, true},
        {"scaled band", CAIRO_FORMAT_ARGB32,
         [](cairo_t* c) {
             cairo_translate(c, 0, -7);
             cairo_scale(c, 1.25, 1.25);
         },
         1.0, true},
        {"clip on pixel edges", CAIRO_FORMAT_ARGB32,
         [](cairo_t* c) {
             cairo_rectangle(c, 3, 4, 20, 10);
             cairo_clip(c);
         },
         1.0, true},
        {"A8", CAIRO_FORMAT_A8, none, 1.0, false},
        {"too wide", CAIRO_FORMAT_ARGB32, [](cairo_t* c) { cairo_scale(c, 2, 2); }, 1.0, false},
        {"wide line", CAIRO_FORMAT_ARGB32, none, 1.6, false},
        {"turned", CAIRO_FORMAT_ARGB32, [](cairo_t* c) { cairo_rotate(c, 0.3); }, 1.0, false},
        {"stretched", CAIRO_FORMAT_ARGB32, [](cairo_t* c) { cairo_scale(c, 1, 1.2); }, 1.0, false},
        {"clip off the pixel grid", CAIRO_FORMAT_ARGB32,
         [](cairo_t* c) {
             cairo_rectangle(c, 3.5, 4, 20, 10);
             cairo_clip(c);
         },
         1.0, false},
        {"round clip", CAIRO_FORMAT_ARGB32,
         [](cairo_t* c) {
             cairo_arc(c, 20, 20, 10, 0, 2 * std::numbers::pi);
             cairo_clip(c);
         },
         1.0, false},
        {"other operator", CAIRO_FORMAT_ARGB32, [](cairo_t* c) { cairo_set_operator(c, CAIRO_OPERATOR_SOURCE); }, 1.0,
         false},
        {"no antialiasing", CAIRO_FORMAT_ARGB32, [](cairo_t* c) { cairo_set_antialias(c, CAIRO_ANTIALIAS_NONE); }, 1.0,
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Surface s(cairo_image_surface_create(r.format, 40, 40));
        Context c(s.get());
        r.setup(c);
        EXPECT_EQ(Hairlines::open(c, r.lw).has_value(), r.drawn);
    }
    // Vector output keeps cairo's own strokes.
    cairo_rectangle_t ext{0, 0, 40, 40};
    Surface rec(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &ext));
    Context c(rec.get());
    EXPECT_FALSE(Hairlines::open(c, 1.0).has_value());
}

TEST(Hairlines, LinesHaveCairosWeightAndPlaceAtEveryAngle) {
    struct Row {
        std::string what;
        std::function<void(cairo_t*)> path;
    };
    auto line = [](double x0, double y0, double x1, double y1) {
        return [=](cairo_t* c) {
            cairo_move_to(c, x0, y0);
            cairo_line_to(c, x1, y1);
        };
    };
    const Row rows[] = {
        {"horizontal through pixel centres", line(5, 20.5, 55, 20.5)},
        {"horizontal on a pixel edge", line(5, 20, 55, 20)},
        {"vertical", line(30.3, 3, 30.3, 57)},
        {"shallow", line(4, 10, 56, 25.7)},
        {"diagonal", line(5, 5, 55, 55)},
        {"steep", line(20, 3, 31, 57)},
        {"closed polygon",
         [](cairo_t* c) {
             cairo_move_to(c, 10, 10);
             cairo_line_to(c, 50, 14);
             cairo_line_to(c, 44, 50);
             cairo_line_to(c, 12, 40);
             cairo_close_path(c);
         }},
        {"curve", [](cairo_t* c) { cairo_arc(c, 30, 30, 20, 0, 2 * std::numbers::pi); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Raster theirs(60, 60), ours(60, 60);
        stroke_with(theirs, r.path, false);
        stroke_with(ours, r.path, true);
        const double t = theirs.total(), o = ours.total();
        ASSERT_GT(t, 0);
        // Same amount of ink within 3 %, and no pixel far off: the line is where cairo puts
        // it, as dark, as wide. (Corners differ by up to about a quarter: cairo's joins are
        // round, ours a dot of the same area.)
        EXPECT_NEAR(o / t, 1.0, 0.03);
        EXPECT_LT(ours.largest_difference(theirs), 80.0);
    }
}

TEST(Hairlines, AnOutlineSharedWithinAGroupIsPaintedOnce) {
    // Two squares sharing their middle side, on a pixel edge so each pixel beside it is half
    // covered: painted twice it would come out three quarters dark.
    Raster two(60, 40), one(60, 40);
    {
        Context c(two.surf.get());
        auto h = Hairlines::open(c, 1.0);
        ASSERT_TRUE(h);
        h->begin(0, 0, 0);
        const std::vector<Point> a{{10, 10}, {30, 10}, {30, 30}, {10, 30}}, b{{30, 10}, {50, 10}, {50, 30}, {30, 30}};
        h->polyline(a, true);
        h->polyline(b, true);
        h->end();
    }
    {
        Context c(one.surf.get());
        auto h = Hairlines::open(c, 1.0);
        h->begin(0, 0, 0);
        const std::vector<Point> a{{10, 10}, {30, 10}, {30, 30}, {10, 30}};
        h->polyline(a, true);
        h->end();
    }
    EXPECT_NEAR(two.ink(29, 20), 127.5, 2);
    EXPECT_NEAR(two.ink(30, 20), 127.5, 2);
    EXPECT_EQ(two.px(29, 20), one.px(29, 20));
}

// A drawer's coverage buffer outlives it for the next frame's drawers: it must come back
// clear, whether its groups were sparse or dense, and one left half painted must not come back.
TEST(Hairlines, TheNextFramesDrawersStartFromClearCoverage) {
    auto frame = [](int lines, bool finish) {
        Raster r(64, 48);
        Context c(r.surf.get());
        auto h = Hairlines::open(c, 1.0);
        EXPECT_TRUE(h);
        if (!h) return r;
        for (int group = 0; group < 3; ++group) {
            h->begin(0, 0, 0);
            for (int i = 0; i < lines; ++i) {
                const double y = 2.5 + 43.0 * i / std::max(1, lines - 1) + group;
                const std::vector<Point> pts{{1, y}, {63, y - 0.5 * i}};
                h->polyline(pts, false);
            }
            if (finish || group < 2) h->end();
        }
        return r;
    };
    const Raster alone = frame(1, true);
    for (const auto& [lines, finish] : {std::pair{200, true}, std::pair{3, true}, std::pair{200, false}}) {
        SCOPED_TRACE(std::to_string(lines) + (finish ? " lines" : " lines, the last group left open"));
        frame(lines, finish);
        EXPECT_EQ(frame(1, true).largest_difference(alone), 0.0);
    }
}

TEST(Hairlines, PointsThatAreNotNumbersOrFarAwayNeitherCrashNorSmear) {
    Raster r(40, 40);
    Context c(r.surf.get());
    auto h = Hairlines::open(c, 1.0);
    ASSERT_TRUE(h);
    h->begin(0, 0, 0);
    const std::vector<Point> pts{{5, 5.5}, {35, 5.5}, {NAN, 3}, {20, 1e300}, {20.5, -1e12}, {20.5, 1e12}};
    h->polyline(pts, true);
    h->end();
    EXPECT_GT(r.ink(10, 5), 200);   // the first segment
    EXPECT_GT(r.ink(20, 30), 100);  // the far-reaching vertical one, cut to the raster
    EXPECT_LT(r.ink(30, 30), 1);
}

void fill_with(Raster& r, const std::function<void(AreaFill&)>& ours, const std::function<void(cairo_t*)>& theirs,
               bool use_ours) {
    Context c(r.surf.get());
    if (use_ours) {
        auto t = RasterTarget::of(c);
        ASSERT_TRUE(t);
        AreaFill f(*t);
        ours(f);
        EXPECT_TRUE(f.paint(0, 0, 0, std::nullopt));
    } else {
        theirs(c);
        cairo_set_fill_rule(c, CAIRO_FILL_RULE_WINDING);
        cairo_set_source_rgb(c, 0, 0, 0);
        cairo_fill(c);
    }
}

TEST(AreaFill, CoversLikeCairoWithHolesCurvesAndSlantedEdges) {
    // A ring: outer square one way round, a slanted inner quadrilateral the other way (a hole
    // under the non-zero rule), and a circle of curves beside it.
    const std::vector<Point> outer{{4.3, 5.1}, {36.7, 5.1}, {36.7, 35.6}, {4.3, 35.6}};
    const std::vector<Point> inner{{12.2, 12.7}, {14.6, 28.9}, {29.1, 26.3}, {27.4, 11.8}};
    auto ours = [&](AreaFill& f) {
        for (const auto* ring : {&outer, &inner}) {
            f.move_to((*ring)[0]);
            for (std::size_t i = 1; i < ring->size(); ++i) f.line_to((*ring)[i]);
            f.close_path();
        }
        // A circle as four cubic arcs, as a font's outline is made.
        const double k = 0.5523 * 9, cx = 50.4, cy = 20.2, r = 9;
        f.move_to({cx + r, cy});
        f.curve_to({cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r});
        f.curve_to({cx - k, cy + r}, {cx - r, cy + k}, {cx - r, cy});
        f.curve_to({cx - r, cy - k}, {cx - k, cy - r}, {cx, cy - r});
        f.curve_to({cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy});
        f.close_path();
    };
    auto theirs = [&](cairo_t* c) {
        for (const auto* ring : {&outer, &inner}) {
            cairo_move_to(c, (*ring)[0].x, (*ring)[0].y);
            for (std::size_t i = 1; i < ring->size(); ++i) cairo_line_to(c, (*ring)[i].x, (*ring)[i].y);
            cairo_close_path(c);
        }
        const double k = 0.5523 * 9, cx = 50.4, cy = 20.2, r = 9;
        cairo_move_to(c, cx + r, cy);
        cairo_curve_to(c, cx + r, cy + k, cx + k, cy + r, cx, cy + r);
        cairo_curve_to(c, cx - k, cy + r, cx - r, cy + k, cx - r, cy);
        cairo_curve_to(c, cx - r, cy - k, cx - k, cy - r, cx, cy - r);
        cairo_curve_to(c, cx + k, cy - r, cx + r, cy - k, cx + r, cy);
        cairo_close_path(c);
    };
    Raster a(64, 40), b(64, 40);
    fill_with(a, ours, theirs, true);
    fill_with(b, ours, theirs, false);
    EXPECT_NEAR(a.total() / b.total(), 1.0, 0.01);
    // Cairo samples coverage on a grid; exact areas differ from it by a few levels at most.
    EXPECT_LT(a.largest_difference(b), 24.0);
    EXPECT_LT(a.ink(20, 20), 1);  // the hole
}

TEST(AreaFill, HaloRingsTheOutlineAtItsRadius) {
    Raster r(60, 60);
    Context c(r.surf.get());
    auto t = RasterTarget::of(c);
    ASSERT_TRUE(t);
    AreaFill f(*t);
    f.move_to({20, 20});
    f.line_to({40, 20});
    f.line_to({40, 40});
    f.line_to({20, 40});
    f.close_path();
    // A grey square in a black halo of radius 1.5 at full opacity.
    ASSERT_TRUE(f.paint(0.5, 0.5, 0.5, AreaFill::Halo{0, 0, 0, 1.0, 1.5}));
    EXPECT_NEAR(r.ink(30, 30), 127, 2);   // inside: the fill over the halo
    EXPECT_NEAR(r.ink(19, 30), 255, 2);   // the pixel outside the left side: all halo
    EXPECT_NEAR(r.ink(18, 30), 127, 10);  // half of the next one
    EXPECT_LT(r.ink(16, 30), 1);
    EXPECT_NEAR(r.ink(30, 41), 127, 10);  // below
    EXPECT_GT(r.ink(19, 19), 100);        // the corner is ringed too
}

TEST(RasterTarget, BandsOfRowsGetTheSamePixelsAsOnePass) {
    // Hairlines and filled outlines with a halo, through a scale that puts the geometry off the
    // pixel grid, drawn once whole and once in bands of uneven height over the same pixels.
    const double scale = 1.37;
    auto draw = [&](cairo_t* c) {
        auto h = Hairlines::open(c, 1.0);
        ASSERT_TRUE(h);
        h->begin(0.8, 0.1, 0.1);
        for (int i = 0; i < 12; ++i) {
            const double a = i * 0.29;
            const std::vector<Point> pts{{35, 35}, {35 + 33 * std::cos(a), 35 + 31 * std::sin(a)}, {5 + i * 5.3, 66}};
            h->polyline(pts, i % 2 == 0);
        }
        h->end();
        auto t = RasterTarget::of(c);
        ASSERT_TRUE(t);
        AreaFill f(*t);
        f.move_to(t->device({10.3, 12.9}));
        f.curve_to(t->device({30, 2}), t->device({50, 40}), t->device({61.7, 20.2}));
        f.line_to(t->device({40.1, 55.5}));
        f.close_path();
        ASSERT_TRUE(f.paint(0.1, 0.2, 0.9, AreaFill::Halo{1, 1, 1, 0.7, 1.4}));
    };
    const int w = 100, h = 97;
    Raster whole(w, h), banded(w, h);
    {
        Context c(whole.surf.get());
        cairo_scale(c, scale, scale);
        draw(c);
    }
    cairo_surface_flush(banded.surf.get());
    const int stride = cairo_image_surface_get_stride(banded.surf.get());
    unsigned char* data = cairo_image_surface_get_data(banded.surf.get());
    const int cuts[] = {0, 13, 14, 50, 71, h};
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        const int y0 = cuts[i], y1 = cuts[i + 1];
        Surface band(cairo_image_surface_create_for_data(data + y0 * stride, CAIRO_FORMAT_ARGB32, w, y1 - y0, stride));
        Context c(band.get());
        cairo_translate(c, 0, -y0);
        cairo_scale(c, scale, scale);
        draw(c);
        cairo_surface_flush(band.get());
    }
    cairo_surface_mark_dirty(banded.surf.get());
    EXPECT_GT(whole.total(), 1000);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(whole.px(x, y), banded.px(x, y)) << x << "," << y;
}

}  // namespace
}  // namespace dovivi::detail
