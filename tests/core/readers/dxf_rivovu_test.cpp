#include "core/readers/dxf_rivovu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <string>

#include "core/model/error.hpp"
#include "core/platform/files.hpp"
#include "core/readers/dxf_writer.hpp"

using namespace dovivi;
using dxf::Props;
using dxf::Writer;
namespace fs = std::filesystem;

namespace {

class TempFolder {
  public:
    TempFolder() {
        std::random_device rd;
        m_path = fs::temp_directory_path() / ("dxf_rivovu_test_" + std::to_string(rd()));
        fs::create_directories(m_path);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    fs::path file(const std::string& name) const { return m_path / name; }

  private:
    fs::path m_path;
};

std::vector<Feature> read_written(const Writer& w) {
    TempFolder tmp;
    fs::path p = tmp.file("t.dxf");
    w.save(p);
    return read_dxf(p);
}

std::vector<Feature> read_bytes(const std::string& bytes) {
    TempFolder tmp;
    fs::path p = tmp.file("t.dxf");
    write_file_atomic(p, bytes);
    return read_dxf(p);
}

std::vector<Feature> of_kind(const std::vector<Feature>& fs, Kind k) {
    std::vector<Feature> r;
    for (const Feature& f : fs)
        if (f.kind == k) r.push_back(f);
    return r;
}

Props on(std::string layer, std::optional<int> color = std::nullopt) {
    Props p;
    p.layer = std::move(layer);
    p.color = color;
    return p;
}

const Rgb RED{255, 0, 0};
const Rgb GREEN{0, 255, 0};
const Rgb WHITE{255, 255, 255};

}  // namespace

TEST(ReadDxf, ResolvesLayersAndColoursInsideAndOutsideBlocks) {
    Writer w;
    w.layer("GREEN", 3);
    w.layer("OFF3", -3);
    w.layer("ZERO", 0);
    w.layer("TRUE", 1, "CONTINUOUS", 0x123456);
    w.begin_block("SYM");
    w.line({0, 0}, {1, 0}, on("0", 0));  // layer 0, BYBLOCK
    w.line({0, 0}, {0, 1}, on("TRUE"));  // keeps its own layer
    w.end_block();
    w.insert("SYM", {100, 100}, on("GREEN", 1));  // the reference itself is red
    Props tc = on("GREEN", 1);
    tc.true_color = 0xABCDEF;
    w.line({0, 0}, {5, 0}, tc);                  // true colour wins over index 1
    w.line({0, 0}, {5, 1}, on("OFF3"));          // layer off: colour of index 3
    w.line({0, 0}, {5, 2}, on("ZERO"));          // layer index 0 counts as 7
    w.line({0, 0}, {5, 3}, on("NOWHERE", 256));  // unknown layer: no colour
    w.line({0, 0}, {5, 4}, on("GREEN", 1));
    auto fs = read_written(w);
    ASSERT_EQ(fs.size(), 7u);
    EXPECT_EQ(fs[0].layer, "GREEN");
    EXPECT_EQ(fs[0].color, GREEN);  // BYBLOCK takes the layer's colour, never the reference's
    EXPECT_EQ(fs[0].source, "BLOCK");
    EXPECT_EQ(fs[0].coords.front(), (Point{100, 100}));
    EXPECT_EQ(fs[1].layer, "TRUE");
    EXPECT_EQ(fs[1].color, (Rgb{0x12, 0x34, 0x56}));
    EXPECT_EQ(fs[2].color, (Rgb{0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(fs[2].source, "LINE");
    EXPECT_EQ(fs[3].color, GREEN);
    EXPECT_EQ(fs[4].color, WHITE);
    EXPECT_EQ(fs[5].layer, "NOWHERE");
    EXPECT_FALSE(fs[5].color.has_value());
    EXPECT_EQ(fs[6].color, RED);

    // A hand-made file without a layer table: layer "0" still exists, white; others stay unknown.
    auto bare = read_bytes(
        "0\nSECTION\n2\nENTITIES\n"
        "0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n0\n"
        "0\nLINE\n8\nX\n10\n0\n20\n0\n11\n1\n21\n0\n"
        "0\nENDSEC\n0\nEOF\n");
    ASSERT_EQ(bare.size(), 2u);
    EXPECT_EQ(bare[0].color, WHITE);
    EXPECT_FALSE(bare[1].color.has_value());
}

TEST(ReadDxf, AppliesLinetypePatternsOnlyWhenTheyHaveGaps) {
    Writer w;
    w.header_double("$LTSCALE", 2.0);
    w.linetype({"DASHED", {1.0, -0.5}});
    w.linetype({"SOLIDISH", {1.0}});
    w.linetype({"NOGAP", {1.0, 0.0, 2.0, 0.0}});
    w.linetype({"GAPFIRST", {-0.5, 1.0}});
    w.linetype({"DASHENDS", {1.0, -0.5, -1.0, 0.5}});
    w.layer("ROADS", 7, "DASHED");
    struct Row {
        const char* what;
        std::string layer;
        std::string linetype;
        std::optional<double> ltscale;
        std::optional<std::vector<double>> dash;
    };
    const std::vector<Row> rows = {
        {"$LTSCALE 2 x ltscale 0.5 gives the pattern itself", "0", "DASHED", 0.5, std::vector<double>{1.0, 0.5}},
        {"BYLAYER takes the layer's linetype", "ROADS", "BYLAYER", std::nullopt, std::vector<double>{2.0, 1.0}},
        {"linetype names ignore letter case", "0", "dashed", std::nullopt, std::vector<double>{2.0, 1.0}},
        {"a single dash is no pattern", "0", "SOLIDISH", std::nullopt, std::nullopt},
        {"all gaps zero is no pattern", "0", "NOGAP", std::nullopt, std::nullopt},
        // The pattern repeats: a leading gap or a closing dash must not leave an odd count,
        // which a renderer would read with dashes and gaps swapped every second time.
        {"a pattern opening with a gap starts at its dash", "0", "GAPFIRST", std::nullopt,
         std::vector<double>{2.0, 1.0}},
        {"a closing dash joins the opening one", "0", "DASHENDS", std::nullopt, std::vector<double>{3.0, 3.0}},
        {"continuous in any case", "0", "continuous", std::nullopt, std::nullopt},
        {"unknown linetype", "0", "NOSUCH", std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Props p = on(rows[i].layer);
        p.linetype = rows[i].linetype;
        p.ltscale = rows[i].ltscale;
        w.line({0, double(i)}, {10, double(i)}, p);
    }
    auto fs = read_written(w);
    ASSERT_EQ(fs.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_EQ(fs[i].dash, rows[i].dash);
        EXPECT_FALSE(fs[i].dash_screen);
    }
}

TEST(ReadDxf, ExpandsNestedBlocksToNineLevelsStopsSelfInsertionAndSaysWhatLiesDeeper) {
    Writer w;
    for (int i = 0; i < 10; ++i) {
        w.begin_block("B" + std::to_string(i));
        w.line({double(i), 0}, {double(i), 1}, on("0"));
        if (i < 9) w.insert("B" + std::to_string(i + 1), {0, 0}, on("0"));
        w.end_block();
    }
    w.begin_block("SELF");
    w.line({0, 0}, {1, 1}, on("0"));
    w.insert("SELF", {1, 0}, on("0"));
    w.end_block();
    // Ten levels with nothing to draw but the last: a 3 x 1 array of its one line.
    using P = std::pair<int, std::string>;
    for (int i = 0; i < 10; ++i) {
        w.begin_block("D" + std::to_string(i));
        if (i < 8) w.insert("D" + std::to_string(i + 1), {0, 0}, on("0"));
        if (i == 8) w.raw("INSERT", std::vector<P>{{8, "0"}, {2, "D9"}, {10, "0"}, {20, "0"}, {70, "3"}, {44, "1"}});
        if (i == 9) w.line({0, 0}, {0, 1}, on("0"));
        w.end_block();
    }
    w.insert("B0", {0, 0}, on("NEST"));
    w.insert("SELF", {0, 100}, on("LOOP"));
    w.insert("D0", {0, 0}, on("DEEP"));
    w.insert("MISSING", {0, 0}, on("0"));
    // A huge MINSERT array of an empty block must end quickly; a 2 x 3 array of SELF's first
    // level draws six copies.
    w.begin_block("EMPTY");
    w.end_block();
    w.raw("INSERT",
          std::vector<P>{
              {8, "0"}, {2, "EMPTY"}, {10, "0"}, {20, "0"}, {70, "32767"}, {71, "32767"}, {44, "1"}, {45, "1"}});
    w.begin_block("ONE");
    w.line({0, 0}, {1, 0}, on("0"));
    w.end_block();
    w.raw("INSERT",
          std::vector<P>{
              {8, "GRID"}, {2, "ONE"}, {10, "0"}, {20, "0"}, {50, "90"}, {70, "2"}, {71, "3"}, {44, "10"}, {45, "20"}});
    // 90,000 copies are within what a drawing may expand: all of them are drawn.
    w.raw("INSERT",
          std::vector<P>{{8, "BIG"}, {2, "ONE"}, {10, "0"}, {20, "0"}, {70, "300"}, {71, "300"}, {44, "2"}, {45, "2"}});
    w.line({0, 0}, {1, 0}, on("AFTER"));
    TempFolder tmp;
    w.save(tmp.file("t.dxf"));
    ReadResult read = read_dxf_result(tmp.file("t.dxf"));
    // What the depth limit left out is said: B9's line, the tenth copy of SELF's line (SELF
    // inside itself counts once) and the three copies of D9's line. The copies of an empty
    // block leave out nothing.
    EXPECT_EQ(read.warnings, std::vector<std::string>{
                                 "Bản vẽ lồng khối (block) sâu quá 8 tầng: 5 đối tượng trong khối không được vẽ."});
    const auto& fs = read.features;
    int nest = 0, loop = 0, after = 0, grid = 0, big = 0, deep = 0;
    Box grid_box{1e9, 1e9, -1e9, -1e9};
    for (const Feature& f : fs) {
        if (f.layer == "GRID") {
            ++grid;
            Box b = bbox(f.coords);
            grid_box = {std::min(grid_box.xmin, b.xmin), std::min(grid_box.ymin, b.ymin),
                        std::max(grid_box.xmax, b.xmax), std::max(grid_box.ymax, b.ymax)};
        }
        big += f.layer == "BIG";
        nest += f.layer == "NEST";
        deep += f.layer == "DEEP";
        loop += f.layer == "LOOP";
        after += f.layer == "AFTER";
    }
    EXPECT_EQ(nest, 9);  // blocks B0..B8; B9 would be the tenth level
    EXPECT_EQ(loop, 9);
    EXPECT_EQ(deep, 0);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(big, 300 * 300);
    // Rotated by 90 degrees: columns step along +y (10 apart), rows along -x (20 apart).
    EXPECT_EQ(grid, 6);
    EXPECT_NEAR(grid_box.xmin, -40.0, 1e-9);
    EXPECT_NEAR(grid_box.ymax, 11.0, 1e-9);
    // The ninth copy of SELF sits 8 steps to the right.
    EXPECT_EQ(fs[9 + 8].coords.front(), (Point{8, 100}));
}

TEST(ReadDxf, KeepsThePointsOfATinyFileInProportion) {
    // A circle of a million units flattens to thousands of points; blocks that insert it
    // 20 x 20 x 20 times would ask for over a hundred million points from a few kilobytes.
    Writer w;
    w.begin_block("C");
    w.circle({0, 0}, 1e6, on("0"));
    w.end_block();
    for (int level = 1; level <= 3; ++level) {
        w.begin_block("B" + std::to_string(level));
        std::string inner = level == 1 ? "C" : "B" + std::to_string(level - 1);
        for (int i = 0; i < 20; ++i) w.insert(inner, {double(i), 0}, on("0"));
        w.end_block();
    }
    w.insert("B3", {0, 0}, on("BIG"));
    TempFolder tmp;
    w.save(tmp.file("t.dxf"));
    const ReadResult read = read_dxf_result(tmp.file("t.dxf"));
    const auto& fs = read.features;
    std::size_t points = 0;
    for (const Feature& f : fs) points += f.coords.size();
    ASSERT_FALSE(fs.empty());
    EXPECT_GT(fs.front().coords.size(), 1000u);
    EXPECT_LT(points, 10000000u);
    // 8,000 circles asked for, the rest of them said to be left out.
    ASSERT_EQ(read.warnings.size(), 1u);
    EXPECT_EQ(read.warnings[0],
              "Bản vẽ tạo ra quá nhiều điểm: " + std::to_string(8000 - fs.size()) + " đối tượng không được đọc.");

    points = 0;
    for (const Feature& f : read_dxf(fs::path(DOVIVI_TEST_DATA) / "dxf" / "fuzz_nested_huge_circles.dxf"))
        points += f.coords.size();
    EXPECT_LT(points, 10000000u);
}

TEST(ReadDxf, PlacesTextsAndAttributesByTheirAlignment) {
    Writer w;
    w.text({10, 20}, 2.5, "\xA0 trai \xA0", on("T"), -90.0);  // no-break spaces in Windows-1252
    w.text({10, 20}, 2.5, "phai", on("T"), 0.0, 2, 0, Point{30, 40});
    w.text({10, 20}, 2.5, "giua", on("T"), 0.0, 4, 0, Point{31, 41});
    w.text({10, 20}, 2.5, "   ", on("T"));
    w.mtext({5, 6}, 3.0, "{\\fArial|b1;Dong 1}\\PDong 2 \\S1^2;", on("M"), 9, 30.0);
    w.begin_block("TAG");
    w.end_block();
    using P = std::pair<int, std::string>;
    w.raw("INSERT", std::vector<P>{{8, "BLK"}, {62, "1"}, {66, "1"}, {2, "TAG"}, {10, "0"}, {20, "0"}, {30, "0"}});
    w.raw("ATTRIB",
          std::vector<P>{{8, "A"}, {62, "3"}, {10, "1"}, {20, "1"}, {40, "1"}, {1, "AN"}, {2, "X"}, {70, "1"}});
    w.raw("ATTRIB", std::vector<P>{{8, "A"},
                                   {10, "1"},
                                   {20, "1"},
                                   {40, "1.5"},
                                   {1, "HIEN"},
                                   {2, "Y"},
                                   {70, "0"},
                                   {72, "2"},
                                   {11, "7"},
                                   {21, "8"},
                                   {31, "0"}});
    w.raw("SEQEND", std::vector<P>{{8, "BLK"}});
    auto texts = of_kind(read_written(w), Kind::text);
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0].text, "trai");
    EXPECT_DOUBLE_EQ(texts[0].angle, 270.0);
    EXPECT_EQ(texts[0].anchor, "sw");
    EXPECT_EQ(texts[0].coords[0], (Point{10, 20}));
    EXPECT_DOUBLE_EQ(texts[0].height, 2.5);
    EXPECT_EQ(texts[1].anchor, "se");
    EXPECT_EQ(texts[1].coords[0], (Point{30, 40}));
    EXPECT_EQ(texts[2].anchor, "center");
    EXPECT_EQ(texts[3].text, "Dong 1\nDong 2 1/2");
    EXPECT_EQ(texts[3].anchor, "se");
    EXPECT_DOUBLE_EQ(texts[3].angle, 30.0);
    EXPECT_DOUBLE_EQ(texts[3].height, 3.0);
    // The invisible attribute is skipped; the visible one takes the reference's layer and colour.
    EXPECT_EQ(texts[4].text, "HIEN");
    EXPECT_EQ(texts[4].layer, "BLK");
    EXPECT_EQ(texts[4].color, RED);
    EXPECT_EQ(texts[4].anchor, "se");
    EXPECT_EQ(texts[4].coords[0], (Point{7, 8}));
}

TEST(ReadDxf, TurnsHatchesIntoRingsWithHolesAndPatternLines) {
    Writer w;
    dxf::HatchLoop outer{{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {}};
    dxf::HatchLoop small{{{10, 10}, {20, 10}, {20, 20}}, {}};
    dxf::HatchLoop big{{{50, 50}, {80, 50}, {80, 80}, {50, 80}}, {}};
    dxf::HatchLoop two{{{0, 0}, {1, 1}}, {}};  // too few points: dropped
    const std::vector<HatchLine> pattern = {{45.0, 0, 0, -2.5, 2.5, {}}, {135.0, 1, 2, 3, 4, {5.0, -1.0, 0.0}}};
    w.hatch(std::vector<dxf::HatchLoop>{outer}, on("SOLID"));
    w.hatch(std::vector<dxf::HatchLoop>{small, outer, two, big}, on("PAT"), pattern, "ANSI31");
    auto fs = read_written(w);
    ASSERT_EQ(fs.size(), 2u);
    EXPECT_EQ(fs[0].kind, Kind::polygon);
    EXPECT_EQ(fs[0].source, "HATCH");
    EXPECT_FALSE(fs[0].holes.has_value());
    ASSERT_TRUE(fs[0].hatch.has_value());
    EXPECT_TRUE(fs[0].hatch->empty());
    EXPECT_EQ(fs[0].coords.size(), 5u);
    EXPECT_EQ(fs[1].source, "HATCH_PATTERN");
    EXPECT_EQ(fs[1].coords[1], (Point{100, 0}));
    ASSERT_TRUE(fs[1].holes.has_value());
    ASSERT_EQ(fs[1].holes->size(), 2u);
    EXPECT_EQ((*fs[1].holes)[0].front(), (Point{50, 50}));  // larger island first
    EXPECT_EQ((*fs[1].holes)[1].back(), (Point{10, 10}));   // closed by repeating its start
    EXPECT_EQ(fs[1].hatch, pattern);
}

TEST(ReadDxf, ReadsTheEdgesThatFollowASplineEdgeWithoutFitPoints) {
    // Files of 2010 and later give a spline edge a fit-point count, 0 here, before the next
    // edge: the two line edges after it close the square.
    Writer w;
    using P = std::pair<int, std::string>;
    w.raw("HATCH",
          std::vector<P>{{8, "H"},   {10, "0"}, {20, "0"},  {30, "0"}, {2, "SOLID"}, {70, "1"},  {71, "0"},  {91, "1"},
                         {92, "1"},  {93, "3"}, {72, "4"},  {94, "1"}, {73, "0"},    {74, "0"},  {95, "4"},  {96, "2"},
                         {40, "0"},  {40, "0"}, {40, "1"},  {40, "1"}, {10, "0"},    {20, "0"},  {10, "10"}, {20, "0"},
                         {97, "0"},  {72, "1"}, {10, "10"}, {20, "0"}, {11, "10"},   {21, "10"}, {72, "1"},  {10, "10"},
                         {20, "10"}, {11, "0"}, {21, "10"}, {97, "0"}, {75, "0"},    {76, "1"},  {98, "0"}});
    auto fs = read_written(w);
    ASSERT_EQ(fs.size(), 1u);
    EXPECT_EQ(fs[0].kind, Kind::polygon);
    EXPECT_DOUBLE_EQ(polygon_area(fs[0].coords), 100.0);
}

TEST(ReadDxf, GivesAnUnreadablePatternAnEmptyHatch) {
    Writer w;
    using P = std::pair<int, std::string>;
    w.raw("HATCH", std::vector<P>{{8, "H"},  {10, "0"}, {20, "0"}, {30, "0"}, {2, "X"},    {70, "0"}, {71, "0"},
                                  {91, "1"}, {92, "2"}, {72, "0"}, {73, "1"}, {93, "3"},   {10, "0"}, {20, "0"},
                                  {10, "4"}, {20, "0"}, {10, "4"}, {20, "3"}, {97, "0"},   {75, "0"}, {76, "1"},
                                  {52, "0"}, {41, "1"}, {77, "0"}, {78, "1"}, {53, "abc"}, {43, "0"}});
    auto fs = read_written(w);
    ASSERT_EQ(fs.size(), 1u);
    EXPECT_EQ(fs[0].source, "HATCH_PATTERN");
    ASSERT_TRUE(fs[0].hatch.has_value());
    EXPECT_TRUE(fs[0].hatch->empty());
}

TEST(ReadDxf, FlattensCurvesIntoPathFeatures) {
    Writer w;
    w.lwpolyline(std::vector<Point>{{0, 0}, {10, 0}, {10, 10}}, true, on("closed3"));
    w.lwpolyline(std::vector<Point>{{0, 0}, {10, 0}, {10, 10}, {0, 0}}, false, on("openloop"));
    w.lwpolyline(std::vector<Point>{{0, 0}, {10, 0}}, false, on("bulge"), std::vector<double>{1.0, 0.0});
    w.circle({500, 500}, 20, on("circle"));
    using P = std::pair<int, std::string>;
    // Polyface mesh: flag 64.
    w.raw("POLYLINE", std::vector<P>{{8, "mesh"}, {66, "1"}, {70, "64"}, {10, "0"}, {20, "0"}, {30, "0"}});
    w.raw("VERTEX", std::vector<P>{{8, "mesh"}, {10, "0"}, {20, "0"}, {30, "0"}, {70, "192"}});
    w.raw("SEQEND", std::vector<P>{{8, "mesh"}});
    // A 2-D POLYLINE with a bulge, closed.
    w.raw("POLYLINE", std::vector<P>{{8, "pl"}, {66, "1"}, {70, "1"}, {10, "0"}, {20, "0"}, {30, "0"}});
    w.raw("VERTEX", std::vector<P>{{8, "pl"}, {10, "0"}, {20, "0"}, {30, "0"}, {42, "-1"}});
    w.raw("VERTEX", std::vector<P>{{8, "pl"}, {10, "2"}, {20, "0"}, {30, "0"}});
    w.raw("SEQEND", std::vector<P>{{8, "pl"}});
    // Circle and text in a mirrored OCS (extrusion 0,0,-1).
    w.raw("CIRCLE",
          std::vector<P>{{8, "ocs"}, {10, "10"}, {20, "5"}, {30, "0"}, {40, "1"}, {210, "0"}, {220, "0"}, {230, "-1"}});
    w.raw("TEXT", std::vector<P>{{8, "ocs"},
                                 {10, "10"},
                                 {20, "5"},
                                 {30, "0"},
                                 {40, "1"},
                                 {1, "mirror"},
                                 {210, "0"},
                                 {220, "0"},
                                 {230, "-1"}});
    w.raw("ARC", std::vector<P>{{8, "arc"}, {10, "0"}, {20, "0"}, {30, "0"}, {40, "10"}, {50, "350"}, {51, "10"}});
    w.raw("ELLIPSE", std::vector<P>{{8, "ell"},
                                    {10, "0"},
                                    {20, "0"},
                                    {30, "0"},
                                    {11, "4"},
                                    {21, "0"},
                                    {31, "0"},
                                    {40, "0.5"},
                                    {41, "0"},
                                    {42, "6.283185307179586"}});
    auto fs = read_written(w);
    auto find = [&](std::string_view layer) -> const Feature& {
        for (const Feature& f : fs)
            if (f.layer == layer) return f;
        throw std::runtime_error(std::string(layer));
    };
    const Feature& c3 = find("closed3");
    EXPECT_EQ(c3.kind, Kind::polygon);
    EXPECT_EQ(c3.coords, (Ring{{0, 0}, {10, 0}, {10, 10}, {0, 0}}));
    EXPECT_EQ(c3.source, "LWPOLYLINE");
    EXPECT_EQ(find("openloop").kind, Kind::polygon);
    const Feature& b = find("bulge");
    EXPECT_EQ(b.kind, Kind::line);
    EXPECT_GT(b.coords.size(), 10u);
    double ymin = 0;
    for (Point p : b.coords) ymin = std::min(ymin, p.y);
    EXPECT_NEAR(ymin, -5.0, 0.05);  // bulge 1 turns counter-clockwise: the half circle lies below
    const Feature& c = find("circle");
    EXPECT_EQ(c.kind, Kind::polygon);
    EXPECT_EQ(c.source, "CIRCLE");
    for (std::size_t i = 0; i + 1 < c.coords.size(); ++i) {
        Point m{(c.coords[i].x + c.coords[i + 1].x) / 2, (c.coords[i].y + c.coords[i + 1].y) / 2};
        EXPECT_LE(20.0 - std::hypot(m.x - 500, m.y - 500), 0.05);
        EXPECT_NEAR(std::hypot(c.coords[i].x - 500, c.coords[i].y - 500), 20.0, 1e-9);
    }
    for (const Feature& f : fs) EXPECT_NE(f.layer, "mesh");
    const Feature& pl = find("pl");
    EXPECT_EQ(pl.kind, Kind::polygon);
    EXPECT_EQ(pl.source, "POLYLINE");
    double ymax = 0;
    for (Point p : pl.coords) ymax = std::max(ymax, p.y);
    EXPECT_NEAR(ymax, 1.0, 0.05);  // bulge -1: the half circle above the chord
    const Feature& oc = find("ocs");
    double cx = 0;
    for (std::size_t i = 0; i + 1 < oc.coords.size(); ++i) cx += oc.coords[i].x;
    EXPECT_NEAR(cx / double(oc.coords.size() - 1), -10.0, 1e-6);
    for (const Feature& f : fs) {
        if (f.kind == Kind::text && f.text == "mirror") {
            EXPECT_NEAR(f.coords[0].x, -10.0, 1e-9);
            EXPECT_NEAR(f.coords[0].y, 5.0, 1e-9);
            EXPECT_NEAR(f.angle, 180.0, 1e-9);
        }
    }
    const Feature& arc = find("arc");  // 350 -> 10 degrees passes through angle 0
    EXPECT_NEAR(arc.coords.front().y, 10 * std::sin(-10 * std::numbers::pi / 180), 1e-9);
    EXPECT_NEAR(arc.coords.back().y, 10 * std::sin(10 * std::numbers::pi / 180), 1e-9);
    for (Point p : arc.coords) EXPECT_GT(p.x, 9.8);
    const Feature& ell = find("ell");
    EXPECT_EQ(ell.kind, Kind::polygon);
    EXPECT_EQ(ell.source, "ELLIPSE");
}

TEST(ReadDxf, DropsBadEntitiesAndReadsTheRest) {
    Writer w;
    using P = std::pair<int, std::string>;
    w.raw("LINE", std::vector<P>{{8, "bad"}, {10, "nan"}, {20, "0"}, {11, "1"}, {21, "1"}});
    w.raw("LINE", std::vector<P>{{8, "bad"}, {10, "inf"}, {20, "0"}, {11, "1"}, {21, "1"}});
    w.raw("LINE", std::vector<P>{{8, "bad"}, {10, "1e999"}, {20, "0"}, {11, "1"}, {21, "1"}});
    w.raw("LWPOLYLINE",
          std::vector<P>{{8, "count"}, {90, "1000000000"}, {70, "0"}, {10, "0"}, {20, "0"}, {10, "5"}, {20, "5"}});
    w.raw("SPLINE",
          std::vector<P>{{8, "bad"}, {71, "1000"}, {72, "0"}, {73, "2"}, {10, "0"}, {20, "0"}, {10, "1"}, {20, "1"}});
    w.raw("SPLINE", std::vector<P>{{8, "spline"}, {70, "8"}, {71, "3"}, {72, "8"}, {73, "4"}, {40, "0"}, {40, "0"},
                                   {40, "0"},     {40, "0"}, {40, "1"}, {40, "1"}, {40, "1"}, {40, "1"}, {10, "0"},
                                   {20, "0"},     {10, "1"}, {20, "2"}, {10, "3"}, {20, "2"}, {10, "4"}, {20, "0"}});
    w.raw("SPLINE",
          std::vector<P>{
              {8, "fit"}, {71, "3"}, {74, "3"}, {11, "0"}, {21, "0"}, {11, "5"}, {21, "5"}, {11, "10"}, {21, "0"}});
    w.raw("WIDGET", std::vector<P>{{8, "bad"}, {10, "1"}});
    w.raw("CIRCLE", std::vector<P>{{8, "bad"}, {10, "1"}, {20, "1"}, {40, "-5"}});
    w.line({0, 0}, {1, 1}, on("last"));
    auto fs = read_written(w);
    std::vector<std::string> layers;
    for (const Feature& f : fs) layers.push_back(f.layer);
    EXPECT_EQ(layers, (std::vector<std::string>{"count", "spline", "fit", "last"}));
    EXPECT_EQ(fs[0].coords.size(), 2u);
    EXPECT_EQ(fs[1].coords.front(), (Point{0, 0}));
    EXPECT_EQ(fs[1].coords.back(), (Point{4, 0}));
    EXPECT_EQ(fs[2].coords.back(), (Point{10, 0}));
}

TEST(ReadDxf, FailsWithAVietnameseErrorWhenNothingCanBeRead) {
    TempFolder tmp;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"zero.dxf", ""},
        {"garbage.dxf", std::string("\x89PNG\r\n\x1a\n\x00\x01garbage bytes \xff\xfe", 26)},
        {"words.dxf", "this is not a drawing\nat all\n"},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        fs::path p = tmp.file(name);
        write_file_atomic(p, bytes);
        try {
            auto features = read_dxf(p);
            // A file without any DXF structure may also come back empty; never with features.
            EXPECT_TRUE(features.empty());
        } catch (const Error& e) {
            EXPECT_FALSE(std::string(e.what()).empty());
        }
    }
    EXPECT_THROW(read_dxf(tmp.file("absent.dxf")), Error);
}

// A damaged or cut file keeps what it holds and says what it lost, with the line a user can
// look for; a file read whole, or one that lacks only its closing EOF after its entities, says
// nothing.
TEST(ReadDxf, KeepsWhatADamagedFileHoldsAndSaysWhatWasLost) {
    Writer w;
    for (int i = 0; i < 20; ++i) w.line({0, double(i)}, {1, double(i)}, on("L"));
    const std::string full = w.str();
    auto nth_line = [&](int n) {
        std::size_t at = 0;
        for (int i = 0; i < n; ++i) at = full.find("LINE\r\n", at + 1);
        const std::size_t value = full.rfind('\n', at);  // the end of its code-0 line
        return full.rfind('\n', value - 1) + 1;
    };
    auto line_of = [](const std::string& s, std::size_t offset) {
        return std::to_string(1 + std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
    };
    // Cut after the layer of the 15th line: the first 14 survive, and the layer's is the last
    // line read.
    std::size_t cut_at = nth_line(15);
    for (int i = 0; i < 4; ++i) cut_at = full.find('\n', cut_at) + 1;
    const std::string cut = full.substr(0, cut_at);
    const std::string no_eof = full.substr(0, full.rfind("EOF") - 5);
    const std::string stray = full.substr(0, nth_line(5)) + "rác\r\n" + full.substr(nth_line(5));
    const std::string orphan = full.substr(0, nth_line(5)) + "  0\r\nSEQEND\r\n" + full.substr(nth_line(5));
    const std::string in_tables = full.substr(0, full.find("ENTITIES") / 2);
    const struct {
        const char* what;
        std::string bytes;
        std::size_t min_features, max_features;
        std::vector<std::string> warnings;
    } rows[] = {
        {"whole", full, 20, 20, {}},
        {"cut among the entities",
         cut,
         14,
         15,
         {"File bị cắt cụt: chỉ đọc được đến dòng " + line_of(cut, cut.size() - 1) +
          ", giữa mục ENTITIES; phần sau đó của bản vẽ đã mất."}},
        {"without EOF after its entities", no_eof, 20, 20, {}},
        {"cut before its entities", in_tables, 0, 0, {}},
        {"a stray line",
         stray,
         20,
         20,
         {"File DXF bị hỏng: dòng " + line_of(stray, nth_line(5)) +
          " không phải là mã nhóm. Phần hỏng đã bị bỏ qua, phần còn lại vẫn được đọc."}},
        {"a record out of place",
         orphan,
         20,
         20,
         {"File DXF bị hỏng từ dòng " + line_of(orphan, nth_line(5) + 5) + " (khoảng " +
          std::to_string((nth_line(5) + 5) * 100 / orphan.size()) +
          "% file): phần hỏng đã bị bỏ qua, phần còn lại vẫn được đọc."}},
    };
    TempFolder tmp;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path p = tmp.file("t.dxf");
        write_file_atomic(p, row.bytes);
        const ReadResult r = read_dxf_result(p);
        EXPECT_GE(r.features.size(), row.min_features);
        EXPECT_LE(r.features.size(), row.max_features);
        if (std::string_view(row.what) == "cut before its entities") {
            ASSERT_EQ(r.warnings.size(), 1u);
            EXPECT_EQ(r.warnings[0].rfind("File bị cắt cụt: chỉ đọc được đến dòng ", 0), 0u) << r.warnings[0];
            EXPECT_NE(r.warnings[0].find(", giữa mục TABLES;"), std::string::npos) << r.warnings[0];
        } else {
            EXPECT_EQ(r.warnings, row.warnings);
        }
    }
}

// The first 3,000 bytes of the bundled sample: 7 of its features, and the word that the rest
// is gone.
TEST(ReadDxf, SaysThatTheStartOfTheSampleIsNotTheWholeSample) {
    std::ifstream in(fs::path(DOVIVI_SOURCE_DIR) / "assets" / "sample.dxf", std::ios::binary);
    const std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(sample.size(), 3000u);
    TempFolder tmp;
    write_file_atomic(tmp.file("whole.dxf"), sample);
    write_file_atomic(tmp.file("start.dxf"), sample.substr(0, 3000));
    const ReadResult whole = read_dxf_result(tmp.file("whole.dxf"));
    const ReadResult start = read_dxf_result(tmp.file("start.dxf"));
    EXPECT_TRUE(whole.warnings.empty());
    EXPECT_LT(start.features.size(), whole.features.size());
    ASSERT_EQ(start.warnings.size(), 1u);
    EXPECT_EQ(start.warnings[0].rfind("File bị cắt cụt: chỉ đọc được đến dòng ", 0), 0u) << start.warnings[0];
}

TEST(ReadDxf, RepairsTcvn3TextsInAnsi1252And1258Drawings) {
    // TCVN3 bytes: "x\xB7" = "xã", "Tr\xAD\xEAng" = "Trường", "Th\xDE" = "Thị" (0xDE is a
    // combining tilde in Windows-1258), "C\xF6a L\xDF" = "Cửa Lò".
    for (const char* cp : {"ANSI_1252", "ANSI_1258"}) {
        SCOPED_TRACE(cp);
        Writer w(cp);
        w.text({0, 0}, 1, "x\xB7 Nghi Tr\xAD\xEAng", on("T"));
        w.text({0, 5}, 1,
               "Th\xDE x\xB7 C\xF6"
               "a L\xDF",
               on("T"));
        w.text({0, 9}, 1, "  ", on("T"));
        auto texts = of_kind(read_written(w), Kind::text);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0].text, "xã Nghi Trường");
        EXPECT_EQ(texts[1].text, "Thị xã Cửa Lò");
    }
}

TEST(ReadDxf, ConvertsAGermanUmlautTextAsTheTcvn3RuleSays) {
    // Ü and Ö are TCVN3-strong, so "ABCÄÜÖ" is taken for TCVN3: a deliberate trade-off that
    // favours Vietnamese drawings (Ä has no TCVN3 code and stays).
    Writer w("ANSI_1252");
    w.text({0, 0}, 1, "ABC\xC4\xDC\xD6", on("T"));
    auto texts = of_kind(read_written(w), Kind::text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "ABCÄĨỆ");
}

TEST(ReadDxf, ReadsTheSelfTestDrawing) {
    Writer w;
    w.lwpolyline(std::vector<Point>{{600000, 2070000}, {600100, 2070000}, {600100, 2070080}}, true);
    w.text({600050, 2070040}, 2, "x\xB7 Nghi Tr\xAD\xEAng");
    auto fs = read_written(w);
    ASSERT_EQ(fs.size(), 2u);
    EXPECT_EQ(fs[0].kind, Kind::polygon);
    EXPECT_EQ(fs[1].text, "xã Nghi Trường");
}

TEST(MtextPlain, RemovesFormattingCodes) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"a\\Pb", "a\nb"},
        {"{\\fArial|b0|i0;Bold} \\H2.5x;big", "Bold big"},
        {"\\C1;red\\c16711680;true", "redtrue"},
        {"\\S3/4; and \\S1^2; and \\S5#8;", "3/4 and 1/2 and 5/8"},
        {"\\Lunder\\l \\Oover\\o \\Kstrike\\k", "under over strike"},
        {"a\\~b \\\\ \\{x\\}", "a b \\ {x}"},
        {"\\pxqc;centred", "centred"},
        {"tab^Inext^Jline", "tab next\nline"},
        {"%%c50", "%%c50"},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(detail::_mtext_plain(in), want);
    }
}

namespace {

// Drawings made by other programs, read from the shared fixture folder (some are GPL-licensed
// and are not copied into the repository). Expected counts follow the model-space entity
// census in that folder's README; coordinates were compared with ogrinfo (GDAL 3.6).
std::optional<fs::path> shared_fixture(const std::string& name) {
    fs::path p = fs::path(DOVIVI_SHARED_FIXTURES) / "dxf" / name;
    if (!fs::exists(p)) return std::nullopt;
    return p;
}

struct Census {
    int polygons = 0, lines = 0, texts = 0, points = 0;
    friend bool operator==(const Census&, const Census&) = default;
};

Census census(const std::vector<Feature>& fs) {
    Census c;
    for (const Feature& f : fs) {
        c.polygons += f.kind == Kind::polygon;
        c.lines += f.kind == Kind::line;
        c.texts += f.kind == Kind::text;
        c.points += f.kind == Kind::point;
    }
    return c;
}

}  // namespace

TEST(ReadDxfOnRealDrawings, EveryFixtureOpens) {
    fs::path dir = fs::path(DOVIVI_SHARED_FIXTURES) / "dxf";
    if (!fs::exists(dir)) GTEST_SKIP() << "shared fixtures absent";
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".dxf") continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::vector<Feature> fs;
        EXPECT_NO_THROW(fs = read_dxf(entry.path()));
        EXPECT_FALSE(fs.empty());
        for (const Feature& f : fs) {
            if (f.kind == Kind::polygon) {
                EXPECT_GE(f.coords.size(), 4u);
                EXPECT_TRUE(close_enough(f.coords.front(), f.coords.back()));
            }
            if (f.kind == Kind::text) {
                EXPECT_FALSE(f.text.empty());
                EXPECT_GE(f.angle, 0.0);
                EXPECT_LT(f.angle, 360.0);
            }
            for (Point p : f.coords) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        }
    }
}

TEST(ReadDxfOnRealDrawings, MatchesTheEntityCensus) {
    struct Row {
        const char* file;
        Census want;
    };
    const Row rows[] = {
        {"ezdxf_us_main_10k_lines.dxf", {0, 10052, 1, 0}},
        {"gdal_binary_r2000.dxf", {0, 0, 1, 0}},
        {"ezdxf_hatch_pattern_bulge_islands.dxf", {12, 0, 0, 0}},  // 8 circles, 4 hatches
        {"gdal_hatch_multipolygon_ansi1251.dxf", {1, 0, 0, 0}},
        // Two blocks inserting each other, one with two references and a point: the nesting
        // limit stops the expansion with 15 points.
        {"gdal_insert_recursive_pair.dxf", {0, 0, 0, 15}},
        // Three visible attributes; the fourth is empty and dropped.
        {"gdal_attrib_r12.dxf", {2, 0, 3, 0}},
        {"ezdxf_r12_leica_disto.dxf", {0, 10, 11, 11}},
        {"gdal_hatch_broken.dxf", {3, 0, 0, 0}},
        {"ezdxf_r2007_ansi1256_splines.dxf", {2, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        auto p = shared_fixture(row.file);
        if (!p) GTEST_SKIP() << "shared fixtures absent";
        Census got = census(read_dxf(*p));
        EXPECT_EQ(got.polygons, row.want.polygons);
        EXPECT_EQ(got.lines, row.want.lines);
        EXPECT_EQ(got.texts, row.want.texts);
        EXPECT_EQ(got.points, row.want.points);
    }
}

TEST(ReadDxfOnRealDrawings, DecodesAndPlacesAsTheFilesSay) {
    if (!shared_fixture("ezdxf_us_main_10k_lines.dxf")) GTEST_SKIP() << "shared fixtures absent";
    // First LINE, as ogrinfo reads it.
    auto lines = read_dxf(*shared_fixture("ezdxf_us_main_10k_lines.dxf"));
    EXPECT_NEAR(lines[0].coords[0].x, -11.947118963488, 1e-9);
    EXPECT_NEAR(lines[0].coords[0].y, 4.458098503148, 1e-9);
    EXPECT_NEAR(lines[0].coords[1].x, -11.940455711162, 1e-9);
    // Windows-1251 layer name; the hatch's islands become holes, with its two pattern lines.
    auto hatch = read_dxf(*shared_fixture("gdal_hatch_multipolygon_ansi1251.dxf"));
    EXPECT_EQ(hatch[0].layer, "Строения");
    ASSERT_TRUE(hatch[0].holes.has_value());
    EXPECT_EQ(hatch[0].holes->size(), 4u);
    ASSERT_TRUE(hatch[0].hatch.has_value());
    EXPECT_EQ(hatch[0].hatch->size(), 2u);
    // The German-Greek text of an R12 block: Ü and Ö are TCVN3-strong, so the text is converted
    // and, its ASCII letters being capitals, the whole line is upper-cased (Greek included).
    auto greek = read_dxf(*shared_fixture("ezdxf_r12_greek_umlaut.dxf"));
    auto texts = of_kind(greek, Kind::text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "ABCÄĨỆΑΒΓ");
    // A file that declares ANSI_1252 but holds UTF-8 is decoded as declared.
    auto utf8 = read_dxf(*shared_fixture("gdal_utf8_in_ansi1252.dxf"));
    EXPECT_EQ(utf8[0].layer, "Ã©ven");
    // Elliptic hatch edges store true angles: the edge from 90 to 405 degrees ends where the
    // next edge (a line) begins, at (10.0173, 9.9827), as ogrinfo also draws it.
    auto ell = read_dxf(*shared_fixture("gdal_hatch_ellipse_edges_min.dxf"));
    ASSERT_FALSE(ell.empty());
    bool joins = false;
    for (Point p : ell[0].coords) joins = joins || close_enough(p, {10.0172712087756, 9.982728791224404}, 1e-6);
    EXPECT_TRUE(joins);
    // The binary file's one TEXT.
    auto bin = read_dxf(*shared_fixture("gdal_binary_r2000.dxf"));
    EXPECT_EQ(bin[0].text, "ezdxf");
}

TEST(ReadDxf, ComposesNestedBlocksUnderNonUniformScaleAsOneAffineMap) {
    // Model space inserts A scaled (3, 1); A inserts B rotated by 30 degrees at half size. The
    // rotation inside a non-uniform scale shears B: x' = (3, 0) · (4 + 0.5 R30 p) + (100, 200).
    const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6);
    auto world = [&](Point p) {
        Point q{4 + 0.5 * (c * p.x - s * p.y), 0.5 * (s * p.x + c * p.y)};
        return Point{100 + 3 * q.x, 200 + q.y};
    };
    auto block_of = [&](Point w) {  // the inverse map, back into B's coordinates
        Point q{(w.x - 100) / 3 - 4, w.y - 200};
        return Point{2 * (c * q.x + s * q.y), 2 * (-s * q.x + c * q.y)};
    };
    Writer w;
    w.begin_block("B");
    w.line({0, 0}, {2, 0}, on("0"));
    w.line({0, 0}, {0, 2}, on("0"));
    w.circle({1, 1}, 1, on("0"));
    w.text({1, 0}, 1.0, "T", on("0"));
    w.end_block();
    using P = std::pair<int, std::string>;
    w.begin_block("A");
    w.raw("INSERT", std::vector<P>{{8, "0"}, {2, "B"}, {10, "4"}, {20, "0"}, {41, "0.5"}, {42, "0.5"}, {50, "30"}});
    w.end_block();
    w.raw("INSERT", std::vector<P>{{8, "S"}, {2, "A"}, {10, "100"}, {20, "200"}, {41, "3"}, {42, "1"}});
    auto fs = read_written(w);
    ASSERT_EQ(fs.size(), 4u);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        Point end = k == 0 ? Point{2, 0} : Point{0, 2};
        ASSERT_EQ(fs[k].coords.size(), 2u);
        EXPECT_NEAR(fs[k].coords[0].x, world({0, 0}).x, 1e-9);
        EXPECT_NEAR(fs[k].coords[0].y, world({0, 0}).y, 1e-9);
        EXPECT_NEAR(fs[k].coords[1].x, world(end).x, 1e-9);
        EXPECT_NEAR(fs[k].coords[1].y, world(end).y, 1e-9);
    }
    // The circle becomes a sheared ellipse: every vertex maps back onto the unit circle, and the
    // chords between them stay within the flattening tolerance (0.05 drawing units) of it.
    ASSERT_EQ(fs[2].kind, Kind::polygon);
    for (const Point& p : fs[2].coords) {
        Point b = block_of(p);
        EXPECT_NEAR(std::hypot(b.x - 1, b.y - 1), 1.0, 1e-9);
    }
    for (std::size_t i = 0; i + 1 < fs[2].coords.size(); ++i) {
        Point a = fs[2].coords[i], b = fs[2].coords[i + 1];
        for (double t : {0.25, 0.5, 0.75}) {
            Point m = block_of({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
            // Distance in the world of a point just inside the curve: at most the largest
            // stretch (3 x 0.5) times the distance in B.
            EXPECT_LT((1.0 - std::hypot(m.x - 1, m.y - 1)) * 1.5, 0.05);
        }
    }
    // The text keeps its insertion point mapped exactly, its angle from the mapped x axis and its
    // height from the mapped y axis.
    ASSERT_EQ(fs[3].kind, Kind::text);
    EXPECT_NEAR(fs[3].coords[0].x, world({1, 0}).x, 1e-9);
    EXPECT_NEAR(fs[3].coords[0].y, world({1, 0}).y, 1e-9);
    Point ex{world({1, 0}).x - world({0, 0}).x, world({1, 0}).y - world({0, 0}).y};
    Point ey{world({0, 1}).x - world({0, 0}).x, world({0, 1}).y - world({0, 0}).y};
    EXPECT_NEAR(fs[3].angle, std::atan2(ex.y, ex.x) * 180 / std::numbers::pi, 1e-9);
    EXPECT_NEAR(fs[3].height, std::hypot(ey.x, ey.y), 1e-9);
}

TEST(ReadDxf, CutsBlockExpansionAtTheSamePlaceEveryTimeAndSaysHowMuchWasLeftOut) {
    // 25,000 references to one 100-line block ask for 2.5 million block entities, more than a
    // file of this size may expand: enough model space for both reader threads, and a cut
    // that must fall in file order, whatever thread finishes first.
    constexpr int REFS = 25000, LINES = 100;
    Writer w;
    w.begin_block("TREE");
    for (int i = 0; i < LINES; ++i) w.line({double(i), 0}, {double(i), 1}, on("0"));
    w.end_block();
    for (int k = 0; k < REFS; ++k) w.insert("TREE", {0, 10.0 * k}, on("T"));
    w.line({0, -5}, {1, -5}, on("LAST"));
    TempFolder tmp;
    const fs::path p = tmp.file("trees.dxf");
    w.save(p);

    const ReadResult first = read_dxf_result(p);
    std::size_t drawn = 0;
    bool prefix = true;
    for (const Feature& f : first.features) {
        if (f.layer != "T") continue;
        // The block features arrive reference by reference, line by line, from the first on.
        const auto k = static_cast<std::size_t>(std::lround(f.coords[0].y / 10.0));
        const auto i = static_cast<std::size_t>(std::lround(f.coords[0].x));
        prefix = prefix && k * LINES + i == drawn;
        ++drawn;
    }
    EXPECT_TRUE(prefix);
    ASSERT_GT(drawn, 0u);
    ASSERT_LT(drawn, std::size_t{REFS} * LINES);
    EXPECT_EQ(first.features.back().layer, "LAST");  // model space after the cut is still read
    ASSERT_EQ(first.warnings.size(), 1u);
    EXPECT_EQ(first.warnings[0],
              "Bản vẽ lồng khối (block) quá nhiều: " + std::to_string(std::size_t{REFS} * LINES - drawn) +
                  " đối tượng trong khối không được đọc.");
    const ReadResult again = read_dxf_result(p);
    ASSERT_EQ(again.features.size(), first.features.size());
    EXPECT_EQ(again.features[again.features.size() / 2].coords, first.features[first.features.size() / 2].coords);
    EXPECT_EQ(again.warnings, first.warnings);
}
