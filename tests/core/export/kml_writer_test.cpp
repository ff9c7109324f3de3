/*
 * Builds short feature lists, turns them into KML text with build_kml and checks that text, once
 * as a whole document and otherwise by searching for tags and counting them. Most tests convert
 * through IDENTITY so coordinates come out as they went in; the tiling tests use a metre grid. The
 * save tests write into a TempDir and read the result back, as plain KML or as a KMZ archive.
 * Checks that need xmllint or unzip are skipped where the tool is not installed.
 */
#include "core/export/kml_writer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "core/model/error.hpp"
#include "core/platform/files.hpp"
#include "support/file_size_limit.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;

// Degrees in, degrees out: keeps expected coordinates readable.
const Converter IDENTITY("wgs84");

// The ring runs from the lower left corner counter-clockwise and repeats its first point to close.
// The exact-document test depends on this order.
Feature poly(std::string layer, Box b, std::optional<Rgb> color = std::nullopt) {
    Feature f(Kind::polygon, std::move(layer),
              Ring{{b.xmin, b.ymin}, {b.xmax, b.ymin}, {b.xmax, b.ymax}, {b.xmin, b.ymax}, {b.xmin, b.ymin}});
    f.color = color;
    return f;
}

Feature line(std::string layer, Point a, Point b, std::optional<Rgb> color = std::nullopt) {
    Feature f(Kind::line, std::move(layer), Ring{a, b});
    f.color = color;
    return f;
}

// Leaves the colour unset, so texts made here take the writer's fallback colour, ff00ffff.
Feature text(std::string layer, Point p, std::string s) {
    Feature f(Kind::text, std::move(layer), Ring{p});
    f.text = std::move(s);
    return f;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t i = hay.find(needle); i != std::string::npos; i = hay.find(needle, i + 1)) ++n;
    return n;
}

// The process id keeps parallel test runs apart, and the object's address keeps apart two
// instances alive in one process. The destructor removes the tree through the error code overload,
// so a failed cleanup does not throw.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("kml_test_" + std::to_string(::getpid()) + "_" +
                                            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Callers compare the status with zero only, since the encoding of other values depends on the
// platform.
int run(const std::string& cmd) {
    return std::system(cmd.c_str());
}

TEST(KmlWriter, RefusesWhenOnlyTextsRemainWithTextsOff) {
    std::vector<Feature> fs{text("T", {1, 1}, "A")};
    KmlOptions o;
    o.include_text = false;
    try {
        build_kml(fs, IDENTITY, o);
        FAIL() << "expected a value error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Không có đối tượng nào để xuất.");
    }
}

TEST(KmlWriter, WritesTheExactDocumentForASmallDrawing) {
    std::vector<Feature> fs{poly("Đất", {105, 21, 105.5, 21.5}, Rgb{255, 0, 0})};
    // The first three labels form the placemark name, joined by " / ", while the description lists
    // all four. The parcel measures 0.5 by 0.5, and its area of 0.25 is printed with one decimal
    // as 0.2.
    fs[0].labels = {"ONT", "123", "456.7", "x"};
    fs.push_back(text("Đất", {105.1, 21.1}, "A & B"));
    KmlOptions o;
    // A tile size of 0 turns tiling off, so the placemarks sit directly in the layer's folder.
    o.tile_size = 0;
    o.title = "a<b>.dxf";
    std::string kml = build_kml(fs, IDENTITY, o);
    // The view centres on the middle of the drawing's box, (105 + 105.5) / 2 = 105.25 and likewise
    // 21.25. Styles come before the folders and are referred to by id. The fill alpha 59 is
    // hexadecimal for 89, against ff for the outline.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><name>a&lt;b&gt;.dxf</name><open>1</open>"
        "<LookAt><longitude>105.2500000</longitude><latitude>21.2500000</latitude><altitude>0</altitude>"
        "<heading>0</heading><tilt>0</tilt><range>1</range></LookAt>"
        "<Style id=\"s0\"><LineStyle><color>ff0000ff</color><width>1.5</width></LineStyle><PolyStyle>"
        "<color>590000ff</color><fill>1</fill><outline>1</outline></PolyStyle><LabelStyle><scale>0</scale>"
        "</LabelStyle></Style>"
        "<Style id=\"s1\"><IconStyle><scale>0</scale></IconStyle><LabelStyle><color>ff00ffff</color>"
        "<scale>0.8</scale></LabelStyle></Style>"
        "<Folder><name>Đất</name>"
        "<Placemark><name>ONT / 123 / 456.7</name><description><![CDATA[Lớp: Đất<br/>Diện tích (theo bản vẽ): "
        "0.2 m²<br/>Ghi chú: ONT<br/>123<br/>456.7<br/>x]]></description><styleUrl>#s0</styleUrl><Polygon>"
        "<tessellate>1</tessellate><outerBoundaryIs><LinearRing><coordinates>105.0000000,21.0000000,0 "
        "105.5000000,21.0000000,0 105.5000000,21.5000000,0 105.0000000,21.5000000,0 105.0000000,21.0000000,0"
        "</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>"
        "<Placemark><name>A &amp; B</name><styleUrl>#s1</styleUrl><Point><coordinates>105.1000000,21.1000000,0"
        "</coordinates></Point></Placemark></Folder></Document></kml>";
    EXPECT_EQ(kml, expected);
}

TEST(KmlWriter, ColoursAndNeutrality) {
    // KML writes colours as alpha, blue, green, red, so 12 34 56 with alpha 0 becomes 00 56 34 12.
    EXPECT_EQ(detail::kml_color(Rgb{255, 0, 0}, 255), "ff0000ff");
    EXPECT_EQ(detail::kml_color(Rgb{255, 0, 0}, 89), "590000ff");
    EXPECT_EQ(detail::kml_color(std::nullopt, 255), "ff00ffff");
    EXPECT_EQ(detail::kml_color(Rgb{0x12, 0x34, 0x56}, 0), "00563412");
    // The rows sit on the limits: neutral needs a spread below 20 between the channels, and either
    // a minimum above 200 or a maximum below 60. 201,210,220 passes with a spread of 19; 59,40,45
    // also has 19 and a maximum of 59; 60,50,50 fails on its maximum alone.
    struct Row {
        std::optional<Rgb> c;
        bool neutral;
    } rows[] = {{std::nullopt, false},      {Rgb{255, 255, 255}, true},
                {Rgb{201, 210, 220}, true}, {Rgb{200, 210, 215}, false},  // min not above 200
                {Rgb{0, 0, 0}, true},       {Rgb{59, 40, 45}, true},
                {Rgb{60, 50, 50}, false},   {Rgb{230, 230, 250}, false},  // spread of 20 is not neutral
                {Rgb{255, 0, 0}, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.c ? std::to_string(r.c->r) + "," + std::to_string(r.c->g) + "," + std::to_string(r.c->b)
                         : "none");
        EXPECT_EQ(detail::is_neutral(r.c), r.neutral);
    }
}

TEST(KmlWriter, NeutralPolygonsKeepTheirOutlineButAreNotFilled) {
    std::vector<Feature> fs{poly("A", {0, 0, 1, 1}, Rgb{255, 255, 255}), line("A", {0, 0}, {1, 1}, Rgb{255, 255, 255})};
    KmlOptions o;
    o.tile_size = 0;
    std::string kml = build_kml(fs, IDENTITY, o);
    // The fill is switched off twice, by a zero alpha and by the fill flag, while the outline flag
    // stays 1.
    EXPECT_NE(kml.find("<PolyStyle><color>00ffffff</color><fill>0</fill><outline>1</outline>"), std::string::npos);
    // The kind is part of the style key: same colour, two styles.
    EXPECT_NE(kml.find("<Style id=\"s1\">"), std::string::npos);
    EXPECT_EQ(kml.find("<Style id=\"s2\">"), std::string::npos);
}

// Code point order is A, M, b, Đ: capitals come before small ASCII letters and Đ after both. The
// input is in another order, and sorting without regard to case would put b before M.
TEST(KmlWriter, OrdersLayersByCodePointAndMergesLinesByStyle) {
    std::vector<Feature> fs;
    fs.push_back(line("b", {0, 0}, {1, 0}));
    fs.push_back(line("Đường", {0, 0}, {1, 0}));
    fs.push_back(line("A", {0, 0}, {1, 0}));
    // With at most 500 lines in one placemark, 1201 lines of one style split into 500, 500 and
    // 201.
    for (int i = 0; i < 1201; ++i) fs.push_back(line("M", {0, double(i) * 1e-3}, {1, double(i) * 1e-3}, Rgb{1, 2, 3}));
    fs.push_back(line("M", {0, 5}, {1, 5}));  // a second style in the same layer
    KmlOptions o;
    o.tile_size = 0;
    std::string kml = build_kml(fs, IDENTITY, o);
    auto a = kml.find("<name>A</name>"), m = kml.find("<name>M</name>"), b = kml.find("<name>b</name>"),
         d = kml.find("<name>Đường</name>");
    // Checking d alone is enough: npos is the largest value, so if another name were missing, the
    // chain a < m < b < d could not hold.
    ASSERT_NE(d, std::string::npos);
    EXPECT_LT(a, m);
    EXPECT_LT(m, b);
    EXPECT_LT(b, d);
    // Layer b follows M, so the text between the two names holds only M's placemarks.
    std::string layer_m = kml.substr(m, b - m);
    std::vector<std::pair<std::string, std::size_t>> got;
    // A merged line placemark has no name and starts directly with its style reference. The loop
    // takes the id up to the next tag and counts the line strings up to the end of that
    // MultiGeometry.
    const std::string head = "<Placemark><styleUrl>#";
    for (std::size_t i = layer_m.find(head); i != std::string::npos; i = layer_m.find(head, i + 1)) {
        std::size_t id0 = i + head.size();
        std::size_t end = layer_m.find("</MultiGeometry>", id0);
        got.emplace_back(layer_m.substr(id0, layer_m.find('<', id0) - id0),
                         count(layer_m.substr(id0, end - id0), "<LineString>"));
    }
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].second, 500u);
    EXPECT_EQ(got[1].second, 500u);
    EXPECT_EQ(got[2].second, 201u);
    EXPECT_EQ(got[3].second, 1u);
    EXPECT_EQ(got[0].first, got[2].first);
    // The uncoloured line has a style of its own, so it is not added to the last group although
    // that has room.
    EXPECT_NE(got[2].first, got[3].first);
}

TEST(KmlWriter, TilesSmallFeaturesAndKeepsLargeOnesAlwaysVisible) {
    // Metre drawing in Nghệ An's zone; tiles of 1000 m.
    Converter conv("vn2000_3", 104.5);
    std::vector<Feature> fs;
    fs.push_back(poly("L", {560000, 2070000, 561000, 2070100}));      // exactly a tile wide: always visible
    fs.push_back(poly("L", {560100, 2070100, 560200, 2070200}));      // tile 0-0
    // Tiles are counted from the drawing's lower left corner: (562500 - 560000) / 1000 = 2.5 gives
    // column 2, and 100 / 1000 gives row 0.
    fs.push_back(text("L", {562500, 2070100}, "t"));                  // a point is always tiled: tile 2-0
    fs.push_back(line("L", {560000, 2070000}, {560000.5, 2070000}));  // tile 0-0
    std::string kml = build_kml(fs, conv);
    std::size_t t00 = kml.find("<Folder><name>Ô 0-0</name><Region><LatLonAltBox><north>");
    std::size_t t20 = kml.find("<Folder><name>Ô 2-0</name>");
    ASSERT_NE(t00, std::string::npos);
    ASSERT_NE(t20, std::string::npos);
    EXPECT_LT(t00, t20);
    std::size_t first_pm = kml.find("<Placemark>");
    EXPECT_LT(first_pm, t00);  // the always-visible parcel comes before the tile folders
    EXPECT_NE(kml.find("<minLodPixels>180</minLodPixels><maxLodPixels>-1</maxLodPixels>"), std::string::npos);
    std::string tile00 = kml.substr(t00, t20 - t00);
    // The small parcel and the short line; the wide parcel lies before this slice and the text
    // after it.
    EXPECT_EQ(count(tile00, "<Placemark>"), 2u);
    // Lines first, then polygons, inside a group.
    EXPECT_LT(tile00.find("<MultiGeometry>"), tile00.find("<Polygon>"));

    KmlOptions off;
    off.tile_size = 0;
    std::string flat = build_kml(fs, conv, off);
    EXPECT_EQ(flat.find("<Region>"), std::string::npos);
    EXPECT_EQ(count(flat, "<Placemark>"), 4u);
}

TEST(KmlWriter, DegreeDrawingsExportLikeMetreDrawings) {
    // The same grid of 300 m parcels 1.5 km apart, once in VN-2000 metres and once in degrees.
    Converter metric("vn2000_3", 104.5);
    std::vector<Feature> m, d;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            Box b{560000.0 + 1500 * i, 2070000.0 + 1500 * j, 560300.0 + 1500 * i, 2070300.0 + 1500 * j};
            m.push_back(poly("L", b));
            // Converts two opposite corners and rebuilds an upright box in degrees, so the shape
            // differs very slightly from the metric parcel.
            Point lo = metric(b.xmin, b.ymin), hi = metric(b.xmax, b.ymax);
            d.push_back(poly("L", {lo.x, lo.y, hi.x, hi.y}));
        }
    }
    std::string km = build_kml(m, metric);
    // 18.7 matches the grid's latitude: 2,070,000 m north of the equator at about 110.7 km per
    // degree.
    std::string kd = build_kml(d, IDENTITY, kml_options_for_degrees({}, 18.7));
    EXPECT_EQ(count(kd, "<Region>"), count(km, "<Region>"));
    EXPECT_GT(count(kd, "<Region>"), 1u);
    std::smatch rm, rd;
    std::regex range("<range>(\\d+)</range>");
    ASSERT_TRUE(std::regex_search(km, rm, range));
    ASSERT_TRUE(std::regex_search(kd, rd, range));
    double rmv = std::stod(rm[1]), rdv = std::stod(rd[1]);
    // The ranges come from differently measured extents, so they are compared as a ratio with 5
    // percent of tolerance.
    EXPECT_NEAR(rdv / rmv, 1.0, 0.05);
}

TEST(KmlWriter, DrawingTextsNeverMakeTheDocumentIllFormed) {
    TempDir tmp;
    // Each piece breaks XML in its own way: control characters are not allowed even when escaped,
    // ff and fe never occur in UTF-8, the final c3 is a lead byte without its continuation, and
    // "]]>" would end a CDATA section early.
    std::vector<Feature> fs{text("a&<\"'>\x01", {105, 21}, std::string("x\x02y\xff\xfe z]]>\nz\xc3")),
                            poly("a&<\"'>\x01", {105, 21, 105.1, 21.1})};
    fs[1].labels = {"]]>", "<b>"};
    auto path = tmp.path / "t.kml";
    save(path, build_kml(fs, IDENTITY));
    if (run("command -v xmllint >/dev/null") != 0) GTEST_SKIP() << "xmllint not installed";
    EXPECT_EQ(run("xmllint --noout '" + path.string() + "'"), 0);
    std::string kml = read_file(path);
    // The control character is dropped and the markup characters are escaped, while quotes stay as
    // they are, which is legal in element text.
    EXPECT_NE(kml.find("<name>a&amp;&lt;\"'&gt;</name>"), std::string::npos);
}

TEST(KmlWriter, SavesKmzForAnyLetterCaseAndPlainKmlOtherwise) {
    TempDir tmp;
    std::vector<Feature> fs{poly("A", {105, 21, 105.1, 21.1})};
    std::string kml = build_kml(fs, IDENTITY);
    save(tmp.path / "a.KMZ", kml);
    save(tmp.path / "b.kml", kml);
    EXPECT_EQ(read_file(tmp.path / "b.kml"), kml);
    std::string kmz = read_file(tmp.path / "a.KMZ");
    ASSERT_GE(kmz.size(), 4u);
    // These four bytes are the signature of a zip entry's local header, so a.KMZ is an archive
    // despite its upper-case ending.
    EXPECT_EQ(kmz.substr(0, 4), std::string("PK\x03\x04", 4));
    if (run("command -v unzip >/dev/null") != 0) GTEST_SKIP() << "unzip not installed";
    // The first unzip call lists bare entry names, one per line, and the second prints the entry's
    // content. The list must therefore be exactly one name, doc.kml.
    EXPECT_EQ(run("cd '" + tmp.path.string() + "' && unzip -Z1 a.KMZ > list.txt && unzip -p a.KMZ doc.kml > doc.kml"),
              0);
    EXPECT_EQ(read_file(tmp.path / "list.txt"), "doc.kml\n");
    EXPECT_EQ(read_file(tmp.path / "doc.kml"), kml);
    EXPECT_EQ(testing::temp_files_in(tmp.path), std::vector<std::string>{});
}

TEST(KmlWriter, AFailedSaveLeavesTheExistingFileIntact) {
    TempDir tmp;
    auto target = tmp.path / "keep.kmz";
    write_file_atomic(target, "old");
#ifndef _WIN32
    {
        // A file size limit below what the archive needs makes the write fail.
        testing::FileSizeLimit limit(20);
        EXPECT_THROW(save(target, "<kml/>"), Error);
    }
#endif
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(testing::temp_files_in(tmp.path), std::vector<std::string>{});
    // Saving does not create missing parent folders; it fails and leaves none behind.
    EXPECT_THROW(save(tmp.path / "missing" / "x.kmz", "<kml/>"), Error);
    EXPECT_FALSE(fs::exists(tmp.path / "missing"));
}

}  // namespace
}  // namespace dovivi
