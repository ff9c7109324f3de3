// Cleaning after a load and preparation for export.

#include "core/model/cleaning.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovivi {
namespace {

Feature line_at(double x, double y, std::string layer = "0") {
    return Feature(Kind::line, std::move(layer), {{x, y}, {x + 10, y + 10}});
}

Feature square(double x, double y, double side, std::string layer = "0") {
    return Feature(Kind::polygon, std::move(layer),
                   {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}});
}

Feature text_at(double x, double y, std::string text) {
    Feature f(Kind::text, "0", {{x, y}});
    f.text = std::move(text);
    return f;
}

// n features spread over a few hundred metres around (x, y), tagged by layer.
void add_group(std::vector<Feature>& out, double x, double y, int n, const std::string& tag) {
    for (int i = 0; i < n; ++i) out.push_back(line_at(x + 37.0 * i, y + 23.0 * (i % 5), tag));
}

std::size_t count_layer(const std::vector<Feature>& fs, const std::string& layer) {
    std::size_t n = 0;
    for (const auto& f : fs) n += f.layer == layer;
    return n;
}

TEST(Plausible, AcceptsVn2000AndDegreesInEitherOrderBoundsIncluded) {
    EXPECT_TRUE(detail::_plausible(100000, 900000));
    EXPECT_TRUE(detail::_plausible(900000, 2700000));
    EXPECT_TRUE(detail::_plausible(2300000, 550000));
    EXPECT_TRUE(detail::_plausible(105.8, 21.0));
    EXPECT_TRUE(detail::_plausible(21.0, 105.8));
    EXPECT_FALSE(detail::_plausible(5000, 5000));
    EXPECT_FALSE(detail::_plausible(99.99, 21.0));
    EXPECT_FALSE(detail::_plausible(std::numeric_limits<double>::quiet_NaN(), 21.0));
}

TEST(MainCluster, PlausibilityComesBeforeSize) {
    std::vector<Feature> fs;
    add_group(fs, 550000, 2300000, 10, "map");
    add_group(fs, 5000, 5000, 3, "junk");
    auto core = main_cluster(fs);
    EXPECT_EQ(core.size(), 10u);
    EXPECT_EQ(count_layer(core, "map"), 10u);
    auto moved = main_cluster(std::vector<Feature>(fs));
    EXPECT_EQ(moved.size(), 10u);
    EXPECT_EQ(count_layer(moved, "map"), 10u);

    const Cleaned c = drop_outliers(fs);
    EXPECT_EQ(c.dropped, 3u);
    EXPECT_EQ(count_layer(c.kept, "junk"), 0u);

    std::vector<Feature> few;
    add_group(few, 5000, 5000, 10, "junk");
    add_group(few, 550000, 2300000, 3, "map");
    core = main_cluster(few);
    EXPECT_EQ(core.size(), 3u);
    EXPECT_EQ(count_layer(core, "map"), 3u);
}

TEST(MainCluster, AmongImplausibleClustersTheLargerThenTheFirstWins) {
    std::vector<Feature> fs;
    add_group(fs, 0, 0, 4, "a");
    add_group(fs, 300000, 0, 6, "b");
    EXPECT_EQ(count_layer(main_cluster(fs), "b"), 6u);

    std::vector<Feature> tie;
    add_group(tie, 300000, 0, 5, "b");
    add_group(tie, 0, 0, 5, "a");
    EXPECT_EQ(count_layer(main_cluster(tie), "b"), 5u);
}

TEST(MainCluster, KeepsEverythingInACompactDrawingAndDropsFeaturesWithoutVertices) {
    std::vector<Feature> fs;
    for (int i = 0; i <= 20; ++i) fs.push_back(line_at(500000 + 10000.0 * i, 2300000 + 5000.0 * (i % 3)));
    fs.push_back(Feature(Kind::line, "empty", {}));
    EXPECT_EQ(main_cluster(fs).size(), 21u);  // 200 km across: one drawing
    const Cleaned c = drop_outliers(fs);
    EXPECT_EQ(c.dropped, 0u);
    EXPECT_EQ(c.kept.size(), 22u);  // the feature without vertices stays
}

TEST(MainCluster, DiagonalNeighboursJoinOneCluster) {
    std::vector<Feature> fs;
    // A diagonal chain of cells 5 km apart reaching 300 km, plus a bigger group far away.
    for (int i = 0; i < 60; ++i) fs.push_back(line_at(1000 + 5000.0 * i, 1000 + 5000.0 * i, "chain"));
    add_group(fs, 2000000, 0, 30, "far");
    EXPECT_EQ(count_layer(main_cluster(fs), "chain"), 60u);
}

TEST(DropOutliers, DropsWhatLiesWhollyBeyondThePadAndKeepsWhatTouchesTheMap) {
    std::vector<Feature> fs;
    for (int i = 0; i < 100; ++i) fs.push_back(line_at(550000 + 10.0 * i, 2300000 + 10.0 * i));
    // Core box is about 990 m wide: pad = 0.25 * 980 + 500 = 745 m.
    Feature reaching(Kind::line, "x", {{550500, 2300500}, {550000 + 990 + 700, 2300500}});
    // Starts on the map and runs beyond the pad: a road leaving the sheet, not junk.
    Feature leaving(Kind::line, "x", {{550500, 2300500}, {550000 + 990 + 900, 2300500}});
    Feature beyond(Kind::line, "x", {{550000 + 990 + 2500, 2300500}, {550000 + 990 + 2550, 2300500}});
    fs.push_back(reaching);
    fs.push_back(leaving);
    fs.push_back(beyond);
    const Cleaned c = drop_outliers(fs);
    EXPECT_EQ(c.dropped, 1u);
    EXPECT_EQ(c.kept.size(), 102u);
    EXPECT_EQ(c.kept[100].coords, reaching.coords);
    EXPECT_EQ(c.kept[101].coords, leaving.coords);
    EXPECT_EQ(drop_outliers(std::vector<Feature>{}).dropped, 0u);

    // The moving form gives the same result.
    const Cleaned moved = drop_outliers(std::vector<Feature>(fs));
    EXPECT_EQ(moved.dropped, c.dropped);
    EXPECT_EQ(moved.kept.size(), c.kept.size());
}

TEST(DropOutliers, AVertexThatIsNotANumberIsNeverInsideThePad) {
    std::vector<Feature> fs;
    for (int i = 0; i < 100; ++i) fs.push_back(line_at(550000 + 10.0 * i, 2300000 + 10.0 * i));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        Ring coords;
        bool kept;
    } cases[] = {
        // Its box begins at NaN and so overlaps nothing.
        {{{nan, 2300500}, {550500, 2300500}}, false},
        // Its box is the finite vertex's, which lies on the map.
        {{{550500, 2300500}, {nan, 2300500}}, true},
        {{{550500, 2300500}, {inf, 2300500}}, true},
        {{{inf, 2300500}, {inf, 2300600}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coords.front().x);
        std::vector<Feature> with = fs;
        with.emplace_back(Kind::line, "x", c.coords);
        const Cleaned r = drop_outliers(std::move(with));
        EXPECT_EQ(r.dropped, c.kept ? 0u : 1u);
    }
}

TEST(DropOutliers, NeverEmptiesADrawingButStillDropsStrayLibraries) {
    const auto drawing = [](int which) {
        std::vector<Feature> fs;
        switch (which) {
            case 0:  // a commune boundary of 3 × 2.5 km with its name in the middle
                fs.push_back(Feature(
                    Kind::polygon, "ranh",
                    {{550000, 2300000}, {553000, 2300000}, {553000, 2302500}, {550000, 2302500}, {550000, 2300000}}));
                fs.push_back(text_at(551500, 2301250, "Xã Hòa Bình"));
                break;
            case 1:  // five parallel 1 km lines 10 m apart
                for (int i = 0; i < 5; ++i)
                    fs.push_back(Feature(Kind::line, "duong", {{0, 10.0 * i}, {1000, 10.0 * i}}));
                break;
            case 2:  // a sheet in VN-2000 with its symbol library left at the origin
                add_group(fs, 550000, 2300000, 200, "map");
                add_group(fs, 0, 0, 8, "junk");
                break;
            case 3:  // a sheet in local units with two strays 20 km off, fewer than 1 %
                for (int i = 0; i < 300; ++i) fs.push_back(line_at(7.0 * (i % 30), 9.0 * (i / 30), "map"));
                fs.push_back(line_at(20000, 20000, "junk"));
                fs.push_back(line_at(20100, 20050, "junk"));
                break;
            default:  // a plausible few beside an implausible many: dropping would take most
                add_group(fs, 5000, 5000, 10, "junk");
                add_group(fs, 550000, 2300000, 3, "map");
                break;
        }
        return fs;
    };
    const struct {
        const char* name;
        std::size_t dropped;
        std::size_t junk_left;
    } rows[] = {{"commune boundary and name", 0, 0},
                {"parallel lines", 0, 0},
                {"library at the origin", 8, 0},
                {"strays in a local sheet", 2, 0},
                {"majority", 0, 10}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(rows[i].name);
        const auto fs = drawing(i);
        const Cleaned c = drop_outliers(fs);
        EXPECT_EQ(c.dropped, rows[i].dropped);
        EXPECT_EQ(count_layer(c.kept, "junk"), rows[i].junk_left);
        EXPECT_EQ(c.kept.size() + c.dropped, fs.size());
    }
}

TEST(DropDuplicates, KeysOnKindLayerTextAndVerticesRoundedToHundredths) {
    std::vector<Feature> fs;
    fs.push_back(Feature(Kind::line, "A", {{1.001, 2.0}, {3.0, 4.0}}));
    fs.push_back(Feature(Kind::line, "A", {{1.004, 2.0}, {3.0, 4.0}}));   // same at two decimals
    fs.push_back(Feature(Kind::line, "B", {{1.0, 2.0}, {3.0, 4.0}}));     // other layer
    fs.push_back(Feature(Kind::line, "A", {{3.0, 4.0}, {1.0, 2.0}}));     // other vertex order
    fs.push_back(Feature(Kind::polygon, "A", {{1.0, 2.0}, {3.0, 4.0}}));  // other kind
    Feature coloured = fs[0];
    coloured.color = Rgb{255, 0, 0};
    coloured.source = "BLOCK";
    fs.push_back(coloured);  // colour and source do not count
    fs.push_back(text_at(1, 1, "a"));
    fs.push_back(text_at(1, 1, "b"));
    fs.push_back(text_at(1, 1, "a"));
    const Cleaned c = drop_duplicates(fs);
    EXPECT_EQ(c.dropped, 3u);
    ASSERT_EQ(c.kept.size(), 6u);
    EXPECT_EQ(c.kept[0].coords[0].x, 1.001);  // the first occurrence stays
    EXPECT_EQ(c.kept[1].layer, "B");
}

TEST(DropDuplicates, ExactHalvesRoundToEven) {
    // The decimal value of the stored double decides: 0.125 and 0.375 are exact halves and go to
    // the even hundredth; 0.135 is stored a little above its decimal and rounds up, 2.675 a
    // little below and rounds down. 0.015 * 100 and 0.025 * 100 both come out as exact halves in
    // double arithmetic although the stored values lie below (0.015) and above (0.025) them.
    const struct {
        double a, b;
        bool duplicate;
    } cases[] = {
        {0.125, 0.12, true},
        {0.125, 0.13, false},
        {0.375, 0.38, true},
        {0.375, 0.37, false},
        {0.135, 0.14, true},
        {2.675, 2.67, true},
        {0.015, 0.01, true},
        {0.015, 0.02, false},
        {0.025, 0.03, true},
        {0.025, 0.02, false},
        {-0.001, 0.0, true},
        {-0.125, -0.12, true},
        {-0.125, -0.13, false},
        {-0.006, -0.01, true},
        {-0.994, -0.99, true},
        {-0.994, -1.0, false},
        {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(), false},
        {1e20, 1e20, true},
        {1234567.125, 1234567.12, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
        const std::vector<Feature> fs = {Feature(Kind::point, "0", {{c.a, 0}}), Feature(Kind::point, "0", {{c.b, 0}})};
        EXPECT_EQ(drop_duplicates(fs).dropped, c.duplicate ? 1u : 0u);
    }
}

TEST(CleanDrawing, DropsOutliersThenDuplicatesOfWhatIsLeft) {
    std::vector<Feature> fs;
    for (int i = 0; i < 100; ++i) fs.push_back(line_at(550000 + 10.0 * i, 2300000 + 10.0 * i, "map"));
    fs.push_back(line_at(550000, 2300000, "map"));         // a copy of the first
    fs.push_back(line_at(900000, 2300000, "junk"));        // far away
    fs.push_back(line_at(900000, 2300000, "junk"));        // far away, and a copy: counts as far away
    fs.push_back(line_at(550000 + 10.0, 2300000 + 10.0));  // another layer: no copy
    fs.push_back(line_at(550000 + 10.0, 2300000 + 10.0, "map"));
    const Cleaned outliers = drop_outliers(fs);
    const Cleaned duplicates = drop_duplicates(outliers.kept);

    const CleanedDrawing c = clean_drawing(std::vector<Feature>(fs));
    EXPECT_EQ(c.outliers, 2u);
    EXPECT_EQ(c.outliers, outliers.dropped);
    EXPECT_EQ(c.duplicates, 2u);
    EXPECT_EQ(c.duplicates, duplicates.dropped);
    ASSERT_EQ(c.kept.size(), duplicates.kept.size());
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
        EXPECT_EQ(c.kept[i].layer, duplicates.kept[i].layer);
        EXPECT_EQ(c.kept[i].coords, duplicates.kept[i].coords);
    }
    EXPECT_EQ(clean_drawing({}).kept.size(), 0u);
}

// What clean_drawing hands on, as it hands it; it asks for every second first vertex.
struct Handed : KeptFeatures {
    std::vector<std::pair<std::size_t, std::string>> texts;
    std::size_t count = 0;
    std::vector<Point> samples;
    std::vector<bool> keep;

    void text(std::size_t index, std::string_view t) override { texts.emplace_back(index, t); }
    std::size_t sample_stride(std::size_t n) override {
        count = n;
        return 2;
    }
    void sample(Point first) override { samples.push_back(first); }
    void done(const std::vector<bool>& k) override { keep = k; }
};

// Equal as extent() combines them: NaN where NaN, the same value elsewhere.
bool same_box(const std::optional<Box>& a, const std::optional<Box>& b) {
    if (!a || !b) return !a && !b;
    auto same = [](double u, double v) { return u == v || (std::isnan(u) && std::isnan(v)); };
    return same(a->xmin, b->xmin) && same(a->ymin, b->ymin) && same(a->xmax, b->xmax) && same(a->ymax, b->ymax);
}

TEST(CleanDrawing, HandsOnWhatItKeepsInOrderWithTheirExtent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto drawing = [&](int which) {
        std::vector<Feature> fs;
        for (int i = 0; i < 100; ++i) fs.push_back(line_at(550000 + 10.0 * i, 2300000 + 10.0 * i, "map"));
        fs.push_back(text_at(550100, 2300100, "tỉnh Gia Lai"));
        switch (which) {
            case 0:  // a library far off, with a title of its own
                add_group(fs, 0, 0, 8, "junk");
                fs.push_back(text_at(10, 10, "tỉnh Bình Định"));
                break;
            case 1:  // copies of the first line and the title, one line reaching 4 mm beyond the
                     // map's edge (the same to the hundredth): the edge stays where the first lies
                fs.push_back(text_at(550100, 2300100, "tỉnh Gia Lai"));
                fs.push_back(Feature(Kind::line, "map", {{549999.996, 2300000}, {550010, 2300010}}));
                fs.push_back(line_at(550000, 2300000, "map"));
                break;
            case 2:  // dropping would take most of the drawing: everything stays
                add_group(fs, 5000, 5000, 300, "junk");
                fs.push_back(text_at(5000, 5000, "Thửa 1"));
                break;
            case 3:  // a first vertex that is not a number is dropped, one later on stays
                fs.push_back(Feature(Kind::line, "x", {{nan, 2300500}, {550500, 2300500}}));
                fs.push_back(Feature(Kind::line, "x", {{550500, 2300500}, {nan, 2300500}}));
                break;
            case 4:  // features without vertices: no extent
                fs.clear();
                fs.push_back(Feature(Kind::text, "0", {}));
                fs.back().text = "tỉnh Huế";
                fs.push_back(Feature(Kind::line, "0", {}));
                break;
            default:
                fs.clear();
                break;
        }
        return fs;
    };
    const struct {
        const char* name;
        std::size_t outliers, duplicates;
    } rows[] = {{"library far off", 9, 0}, {"copies at the edge", 0, 3}, {"majority stays", 0, 0},
                {"not a number", 1, 0},    {"no vertices", 0, 0},        {"nothing", 0, 0}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(rows[i].name);
        Handed handed;
        const auto input = drawing(i);
        const CleanedDrawing c = clean_drawing(std::vector<Feature>(input), &handed);
        EXPECT_EQ(c.outliers, rows[i].outliers);
        EXPECT_EQ(c.duplicates, rows[i].duplicates);
        EXPECT_TRUE(same_box(c.extent, extent(c.kept)));
        ASSERT_EQ(handed.keep.size(), input.size());
        // The texts handed and said kept are the kept texts, in order, each at its input index.
        std::vector<std::string> kept_texts, handed_texts;
        for (const Feature& f : c.kept)
            if (f.kind == Kind::text) kept_texts.push_back(f.text);
        for (const auto& [index, text] : handed.texts) {
            ASSERT_LT(index, input.size());
            EXPECT_EQ(input[index].text, text);
            if (handed.keep[index]) handed_texts.push_back(text);
        }
        EXPECT_EQ(handed_texts, kept_texts);
        EXPECT_EQ(handed.count, c.kept.size());
        std::vector<Point> firsts;
        for (std::size_t k = 0; k < c.kept.size(); k += 2)
            if (!c.kept[k].coords.empty()) firsts.push_back(c.kept[k].coords.front());
        ASSERT_EQ(handed.samples.size(), firsts.size());
        for (std::size_t k = 0; k < firsts.size(); ++k) {
            EXPECT_TRUE(
                same_box(Box{handed.samples[k].x, handed.samples[k].y, 0, 0}, Box{firsts[k].x, firsts[k].y, 0, 0}));
        }
        EXPECT_FALSE(clean_drawing(drawing(i)).extent.has_value());
    }
}

TEST(FilterForExport, DropsPatternHatchesSmallSymbolsAndSpecks) {
    auto with_source = [](Feature f, const char* s) {
        f.source = s;
        return f;
    };
    const std::vector<Feature> fs = {
        with_source(square(0, 0, 10), "BLOCK"),          // 0: small symbol
        with_source(square(0, 0, 20), "BLOCK"),          // 1: large block part
        with_source(square(0, 0, 50), "HATCH_PATTERN"),  // 2: pattern hatch
        Feature(Kind::line, "0", {{0, 0}, {0.5, 0.2}}),  // 3: speck
        text_at(0, 0, "t"),                              // 4
        Feature(Kind::point, "0", {{0, 0}}),             // 5
        Feature(Kind::line, "0", {}),                    // 6: no vertices
        square(0, 0, 1),                                 // 7: exactly min_size
    };
    auto indices_of = [](const std::vector<Feature>& out, const std::vector<Feature>& all) {
        std::vector<int> idx;
        for (const auto& f : out)
            for (std::size_t i = 0; i < all.size(); ++i)
                if (&f != &all[i] && f.kind == all[i].kind && f.coords == all[i].coords && f.source == all[i].source) {
                    idx.push_back(static_cast<int>(i));
                    break;
                }
        return idx;
    };
    EXPECT_EQ(indices_of(filter_for_export(fs), fs), (std::vector<int>{1, 4, 5, 7}));
    EXPECT_EQ(indices_of(filter_for_export(fs, false, false), fs), (std::vector<int>{0, 1, 2, 4, 5, 7}));
}

TEST(AssignLabels, TextsGoToTheSmallestPolygonLeftToRight) {
    std::vector<Feature> fs = {
        square(0, 0, 1000, "zone"), square(100, 100, 50, "parcel"), text_at(140, 120, "B "),
        text_at(110, 120, " A"),    text_at(500, 500, "zone text"), text_at(5000, 5000, "outside"),
        text_at(120, 130, "   "),  // blank: never a label
    };
    EXPECT_EQ(assign_labels(fs), 3u);
    EXPECT_EQ(fs[1].labels, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(fs[0].labels, (std::vector<std::string>{"zone text"}));
}

TEST(AssignLabels, KeepsTwelveLabelsButCountsEveryText) {
    std::vector<Feature> fs = {square(0, 0, 100)};
    for (int i = 0; i < 13; ++i) fs.push_back(text_at(5 + i, 50, "t" + std::to_string(i)));
    EXPECT_EQ(assign_labels(fs), 13u);
    ASSERT_EQ(fs[0].labels.size(), MAX_LABELS);
    EXPECT_EQ(fs[0].labels.front(), "t0");
    EXPECT_EQ(fs[0].labels.back(), "t11");
}

TEST(AssignLabels, ABigPolygonGetsNoLabelsOnlyWhenThereAreMoreThanFifty) {
    for (int parcels : {59, 39}) {
        SCOPED_TRACE(parcels);
        std::vector<Feature> fs = {square(0, 0, 10000)};  // half the area of the drawing's extent
        fs.push_back(text_at(0, 0, "corner"));            // on the boundary: the crossing rule says inside
        fs.push_back(text_at(14142, 14142, "far corner"));
        for (int i = 0; i < parcels; ++i) {
            fs.push_back(square(100.0 * i, 200, 50));
            fs.push_back(text_at(100.0 * i + 25, 225, "p" + std::to_string(i)));
        }
        fs.push_back(text_at(5000, 5000, "free"));
        const std::size_t n = assign_labels(fs);
        if (parcels + 1 > 50) {
            EXPECT_TRUE(fs[0].labels.empty());
            EXPECT_EQ(n, static_cast<std::size_t>(parcels));
        } else {
            EXPECT_EQ(fs[0].labels, (std::vector<std::string>{"corner", "free"}));
            EXPECT_EQ(n, static_cast<std::size_t>(parcels) + 2);
        }
        EXPECT_EQ(fs[3].labels, (std::vector<std::string>{"p0"}));
    }
}

TEST(AssignLabels, ClearsOldLabelsButChangesNothingWithoutTexts) {
    std::vector<Feature> fs = {square(0, 0, 10)};
    fs[0].labels = {"old"};
    EXPECT_EQ(assign_labels(fs), 0u);
    EXPECT_EQ(fs[0].labels, (std::vector<std::string>{"old"}));
    fs.push_back(text_at(50, 50, "outside"));
    EXPECT_EQ(assign_labels(fs), 0u);
    EXPECT_TRUE(fs[0].labels.empty());
}

TEST(AssignLabels, GridAndStripSearchAgreeOnAManyParcelDrawing) {
    // Enough parcels and texts that the grid index is used for small parcels and the strip
    // for long thin ones; every parcel must get exactly its own texts.
    std::vector<Feature> fs;
    const int n = 60;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            fs.push_back(square(100.0 * i, 100.0 * j, 80));
            fs.push_back(text_at(100.0 * i + 10, 100.0 * j + 10, std::to_string(i) + "," + std::to_string(j)));
            fs.push_back(text_at(100.0 * i + 70, 100.0 * j + 70, "b"));
        }
    fs.push_back(Feature(Kind::polygon, "strip", {{-5, 5}, {6100, 5}, {6100, 12}, {-5, 12}, {-5, 5}}));
    EXPECT_EQ(assign_labels(fs), static_cast<std::size_t>(2 * n * n));
    for (std::size_t k = 0; k + 2 < fs.size(); k += 3) {
        ASSERT_EQ(fs[k].labels.size(), 2u) << k;
        EXPECT_EQ(fs[k].labels[0], fs[k + 1].text);
    }
    EXPECT_TRUE(fs.back().labels.empty());  // its texts all lie in smaller parcels
}

TEST(AssignLabels, APolygonReachingBeyondTheIntegerRangeStillFindsEveryText) {
    // One vertex at x = 1e20, past what a 64-bit grid column can hold: the column must be
    // clamped as a number before it becomes an integer, or the search sees only one column.
    std::vector<Feature> fs;
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) fs.push_back(text_at(1.0 + 5.0 * i, 1.0 + 5.0 * j, "t"));
    fs.push_back(Feature(Kind::polygon, "far", {{0, -10}, {1e20, 50}, {0, 110}, {0, -10}}));
    EXPECT_EQ(assign_labels(fs), 400u);
}

TEST(PointsInPolygon, EvenOddWithoutAClosingEdge) {
    const Ring ring = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    const std::vector<double> xs = {5, 15, 0, 10, 5, 5};
    const std::vector<double> ys = {5, 5, 5, 5, 0, 10};
    const auto in = detail::_points_in_polygon(xs, ys, ring);
    EXPECT_EQ(in, (std::vector<bool>{true, false, true, false, true, false}));

    // No closing edge is added: left of an open square only its right side is crossed.
    const Ring open = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_EQ(detail::_points_in_polygon(std::vector<double>{-5}, std::vector<double>{5}, open),
              (std::vector<bool>{true}));
    EXPECT_EQ(detail::_points_in_polygon(std::vector<double>{-5}, std::vector<double>{5}, ring),
              (std::vector<bool>{false}));
}

}  // namespace
}  // namespace dovivi
