/*
 * Builds small V7 design files in memory, hands them to read_dgn_bytes and compares the returned
 * features with values worked out by hand. Element lays out the bytes of one record, and Design
 * strings records together behind a file header whose dimension and units decide how the reader
 * takes what follows. A typical test adds elements in file order, calls end() to get the finished
 * bytes and checks features in that same order. The number and colour helpers are checked directly
 * first, because later tests use the fallback colour as an expected value. The last tests read
 * stored drawings through read_dgn.
 */
#include "core/readers/dgn_rivovu.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/address_space_limit.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;

const std::string MSG_NOT_V7 = "Không phải file DGN V7 hợp lệ.";
const std::string MSG_V8 =
    "Đây là file DGN V8. Phần mềm đọc trực tiếp DGN V7.\n"
    "Cách xử lý: mở file bằng MicroStation → File > Save As → chọn 'MicroStation V7 DGN' hoặc "
    "'AutoCAD DWG/DXF', rồi mở lại file đó.";

// Little design files made element by element, in the byte layout of the ISFF format.
struct Element {
    std::string b;

    // The string starts zero-filled, so a field that a test does not set reads as zero. The word
    // at offset 2 counts the 16-bit words after the first four bytes: a 52-byte line stores (52 -
    // 4) / 2 = 24. The size must therefore be even, or the last byte falls outside the count.
    Element(int type, int level, int size, bool component = false, bool deleted = false) : b(size, '\0') {
        b[0] = static_cast<char>((level & 0x3F) | (component ? 0x80 : 0));
        b[1] = static_cast<char>((type & 0x7F) | (deleted ? 0x80 : 0));
        u16(2, (size - 4) / 2);
    }
    // Writes unchecked, so the offset must lie inside the size given to the constructor. Returning
    // the element lets the field writers be chained.
    Element& u8(std::size_t off, unsigned v) {
        b[off] = static_cast<char>(v);
        return *this;
    }
    Element& u16(std::size_t off, unsigned v) {
        b[off] = static_cast<char>(v & 0xFF);
        b[off + 1] = static_cast<char>((v >> 8) & 0xFF);
        return *this;
    }
    // The high word comes first, but each word has its low byte first: 0x12345678 is stored as 34
    // 12 78 56.
    Element& i32(std::size_t off, std::int32_t v) {
        auto u = static_cast<std::uint32_t>(v);
        u16(off, u >> 16);
        return u16(off + 2, u & 0xFFFF);
    }
    Element& vax(std::size_t off, double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        std::uint32_t hi = 0;
        std::uint32_t lo = 0;
        // Zero is written as eight zero bytes. Its IEEE exponent field is 0, so the shift of bias
        // below would wrap to a huge unsigned number.
        if (v != 0.0) {
            std::uint32_t sign = static_cast<std::uint32_t>(bits >> 32) & 0x80000000u;
            // Moves the exponent from the IEEE bias to the VAX one, whose field has 8 bits. For
            // 1.0 this gives 1023 - 1023 + 129 = 129, so hi is 0x40800000 and the first two bytes
            // are 80 40. The binary exponent must lie between -128 and 126, or the field
            // underflows or runs into the sign bit.
            std::uint32_t e = static_cast<std::uint32_t>((bits >> 52) & 0x7FF) - 1023 + 129;
            std::uint64_t frac = bits & 0xFFFFFFFFFFFFFull;
            // The 52 fraction bits are split: the top 23 go below the exponent and the other 29 go
            // to the top of lo, which leaves its last three bits zero. No bit is lost, so the
            // round trip in the first test can ask for exact equality.
            hi = sign | (e << 23) | static_cast<std::uint32_t>(frac >> 29);
            lo = static_cast<std::uint32_t>((frac & 0x1FFFFFFF) << 3);
        }
        u16(off, hi >> 16);
        u16(off + 2, hi & 0xFFFF);
        u16(off + 4, lo >> 16);
        return u16(off + 6, lo & 0xFFFF);
    }
    // Style and colour sit at offsets 34 and 35, so the element must be at least 36 bytes long.
    Element& style(unsigned s) { return u8(34, s); }
    Element& color(unsigned c) { return u8(35, c); }
};

// Owns the bytes of one file, beginning with the header. The dimension chosen here also sets the
// point size used by line and linestring, so header and elements agree.
struct Design {
    std::string bytes;
    bool three_d = false;

    // The defaults give 10 * 1000 = 10000 raw units per master unit. Tests that want raw numbers
    // to come out unchanged pass 1 and 1.
    explicit Design(bool is_3d = false, int sub_per_master = 10, int uor_per_sub = 1000, double ox = 0.0,
                    double oy = 0.0)
        : three_d(is_3d) {
        Element h(9, 8, 1536);
        // Overwrites the level byte that the Element constructor made, since a 3-D header carries
        // two more high bits there than level 8 alone would give.
        h.b[0] = static_cast<char>(is_3d ? 0xC8 : 0x08);
        h.u8(1214, is_3d ? 0x40 : 0);
        h.i32(1112, sub_per_master).i32(1116, uor_per_sub).vax(1240, ox).vax(1248, oy);
        add(h);
    }
    Design& add(const Element& e) {
        bytes += e.b;
        return *this;
    }
    // A point is two 32-bit integers in 2-D and three in 3-D. The third one is left at zero by the
    // builders below.
    std::size_t step() const { return three_d ? 12 : 8; }

    // The two points follow the 36-byte display header directly, which makes 52 bytes in 2-D and
    // 60 in 3-D.
    Element line(int level, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, bool comp = false,
                 bool deleted = false) const {
        Element e(3, level, static_cast<int>(36 + 2 * step()), comp, deleted);
        e.i32(36, x0).i32(40, y0).i32(36 + step(), x1).i32(40 + step(), y1);
        return e;
    }
    Element linestring(int type, int level, const std::vector<std::pair<int, int>>& pts, bool comp = false) const {
        // The vertices start at offset 38, right after their count, so two spare bytes remain at
        // the end. Three 2-D points take 64 bytes and end at 62.
        Element e(type, level, static_cast<int>(40 + pts.size() * step()), comp);
        e.u16(36, static_cast<unsigned>(pts.size()));
        for (std::size_t i = 0; i < pts.size(); ++i)
            e.i32(38 + i * step(), pts[i].first).i32(42 + i * step(), pts[i].second);
        return e;
    }
    // 2-D arc: angles in degrees, semi-axes and centre in units of resolution.
    static Element arc2d(int level, double start, std::uint32_t sweep_raw, double a, double b, double cx, double cy,
                         bool comp = false) {
        // The sweep is passed as raw bits, so that a test can set the direction bit or an
        // oversized value which no angle in degrees would produce.
        Element e(16, level, 80, comp);
        e.i32(36, static_cast<std::int32_t>(std::lround(start * 360000)));
        e.u16(40, sweep_raw >> 16).u16(42, sweep_raw & 0xFFFF);
        e.vax(44, a).vax(52, b).i32(60, 0).vax(64, cx).vax(72, cy);
        return e;
    }
    // The announced number of components is independent of what a test then adds, which allows
    // chains that end too early or run on too long.
    static Element complex_header(int type, int level, unsigned components) {
        Element e(type, level, 44);
        e.u16(36, 4).u16(38, components);
        return e;
    }
    static Element text2d(int level, const std::string& chars, std::int32_t x, std::int32_t y, std::int32_t height,
                          std::int32_t angle) {
        // An odd number of characters gets one padding byte, because the record length is counted
        // in 16-bit words. The character count has a single byte, so a text may hold at most 255
        // bytes.
        Element e(17, level, static_cast<int>(60 + chars.size() + (chars.size() % 2)));
        e.i32(42, height).i32(46, angle).i32(50, x).i32(54, y).u8(58, static_cast<unsigned>(chars.size()));
        std::memcpy(e.b.data() + 60, chars.data(), chars.size());
        return e;
    }
    // Returns a copy with the end marker and leaves the design itself unmarked, so elements can
    // still be added afterwards.
    std::string end() const { return bytes + "\xFF\xFF"; }
};

// The sweep is stored as a magnitude with a direction bit and not in two's complement: -90 degrees
// gives 32400000 with bit 31 set, 0x81EE6280.
std::uint32_t sweep(double degrees) {
    return static_cast<std::uint32_t>(std::lround(std::fabs(degrees) * 360000)) | (degrees < 0 ? 0x80000000u : 0u);
}

TEST(DgnNumbers, DecodeTheMiddleEndianIntegersAndVaxDoubles) {
    // The lengths are spelled out because these literals may hold NUL bytes, at which a string
    // made from a plain literal would end.
    EXPECT_EQ(detail::_i32(std::string("\x34\x12\x78\x56", 4), 0), 0x12345678);
    // The words are FFFF and FFFE, joined to 0xFFFFFFFE. Swapping the words would give 0xFFFEFFFF
    // instead.
    EXPECT_EQ(detail::_i32(std::string("\xFF\xFF\xFE\xFF", 4), 0), -2);
    EXPECT_EQ(detail::_u16(std::string("\x34\x12", 2), 0), 0x1234);
    EXPECT_EQ(detail::_vax_double(std::string("\x80\x40\0\0\0\0\0\0", 8), 0), 1.0);
    EXPECT_EQ(detail::_vax_double(std::string("\x80\xC0\0\0\0\0\0\0", 8), 0), -1.0);
    // The first word is 0x4100, one exponent step above the 0x4080 of 1.0.
    EXPECT_EQ(detail::_vax_double(std::string("\x00\x41\0\0\0\0\0\0", 8), 0), 2.0);
    EXPECT_EQ(detail::_vax_double(std::string(8, '\0'), 0), 0.0);
    // The test's own encoder round-trips through the reader.
    for (double v : {0.5, -1234.5678, 2070000.25, 1e-7})
        EXPECT_EQ(detail::_vax_double(Element(0, 0, 12).vax(4, v).b, 4), v);
    // Reading past the end must throw and not return a partial number: three bytes are too few for
    // an integer, and offset 1 leaves seven of the eight bytes a double needs.
    EXPECT_THROW(detail::_i32(std::string(3, '\0'), 0), std::out_of_range);
    EXPECT_THROW(detail::_vax_double(std::string(8, '\0'), 1), std::out_of_range);
}

// The expected colours fit a hue of index * 0.618 turns with whole turns dropped. Index 1 lies at
// about 222.5 degrees, which puts blue at 242, red at 60 and green between them at 113. Other
// tests take their expected colour from the function itself, so a changed formula shows up here.
TEST(DgnColors, FallbackHuesFollowTheGoldenRatio) {
    EXPECT_EQ(detail::_fallback_color(0), (Rgb{242, 60, 60}));
    EXPECT_EQ(detail::_fallback_color(1), (Rgb{60, 113, 242}));
    EXPECT_EQ(detail::_fallback_color(2), (Rgb{166, 242, 60}));
    EXPECT_EQ(detail::_fallback_color(3), (Rgb{242, 60, 219}));
}

TEST(DgnRefusal, RefusesVersion8AndAnythingThatIsNotV7WithTheUsersMessages) {
    // Eight bytes are enough for the refusal, so the version must be recognised before anything
    // else in the file is needed.
    std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    try {
        read_dgn_bytes(ole);
        FAIL() << "no error";
    } catch (const DgnV8Error& e) {
        // The 50 counts bytes, not letters, and may cut a Vietnamese letter in two. That does no
        // harm here because both strings are cut at the same place.
        EXPECT_EQ(std::string(e.what()).substr(0, 50), MSG_V8.substr(0, 50));
        EXPECT_NE(std::string(e.what()).find("\nCách xử lý: mở file bằng MicroStation → File > Save As"),
                  std::string::npos);
        EXPECT_NE(std::string(e.what()).find("'AutoCAD DWG/DXF', rồi mở lại file đó."), std::string::npos);
    }
    // The inputs are a correct start that is one byte short, a wrong level, a wrong type, no bytes
    // at all and the start of a zip file.
    for (std::string bad : {std::string("\x08\x09\x00", 3), std::string("\x09\x09\x00\x00", 4),
                            std::string("\x08\x08\x00\x00", 4), std::string(), std::string("PK\x03\x04", 4)}) {
        try {
            read_dgn_bytes(bad);
            FAIL() << "no error";
        } catch (const DgnV8Error&) {
            // This handler stands before the general one, so that a version 8 error is reported as
            // such and not merely as a wrong text.
            FAIL() << "not a version 8 file";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), MSG_NOT_V7);
        }
    }
}

TEST(DgnUnits, MapRawCoordinatesThroughTheHeaderUnitsAndOrigin) {
    // 10 subunits per master unit, 1000 units of resolution per subunit: 10 000 000 -> 1000.
    Design d(false, 10, 1000, 50000.0, -20000.0);
    d.add(d.line(3, 10000000, 20000000, 0, 0));
    auto f = read_dgn_bytes(d.end());
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].kind, Kind::line);
    EXPECT_EQ(f[0].layer, "Level 3");
    // A coordinate is (raw - origin) / units per master. In x that is (10000000 - 50000) / 10000 =
    // 995, and in y the negative origin adds 2.
    EXPECT_DOUBLE_EQ(f[0].coords[0].x, 1000.0 - 5.0);
    EXPECT_DOUBLE_EQ(f[0].coords[0].y, 2000.0 + 2.0);
    EXPECT_DOUBLE_EQ(f[0].coords[1].x, -5.0);

    // A header with a zero unit field leaves raw units until a later header supplies them.
    Design z(false, 0, 1000);
    Element later(9, 8, 1536);
    later.i32(1112, 2).i32(1116, 5);
    // Both lines hold the same raw numbers, so any difference comes from the second header: 2 * 5
    // = 10 raw units per master turn 100 into 10. There is no end marker here, so the reader also
    // has to stop at the end of the data.
    std::string bytes = z.bytes + z.line(1, 100, 200, 300, 400).b + later.b + z.line(1, 100, 200, 300, 400).b;
    auto g = read_dgn_bytes(bytes);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].coords[0], (Point{100, 200}));
    EXPECT_EQ(g[1].coords[0], (Point{10, 20}));
}

TEST(DgnElements, ReadLinesStringsShapesAndTrimOverlongVertexCounts) {
    Design d(false, 1, 1);
    d.add(d.linestring(4, 1, {{0, 0}, {10, 0}, {10, 10}}));
    // The last vertex repeats the first, and type 6 comes out as a polygon. Types 4 and 11 stay
    // open lines.
    d.add(d.linestring(6, 2, {{0, 0}, {10, 0}, {10, 10}, {0, 0}}));
    d.add(d.linestring(11, 3, {{0, 0}, {5, 5}, {10, 0}}));
    Element overlong = d.linestring(4, 4, {{0, 0}, {7, 0}, {7, 7}});
    overlong.u16(36, 60000);  // the count claims far more than the element holds
    d.add(overlong);
    auto f = read_dgn_bytes(d.end());
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0].kind, Kind::line);
    EXPECT_EQ(f[0].coords.size(), 3u);
    EXPECT_EQ(f[1].kind, Kind::polygon);
    EXPECT_EQ(f[2].kind, Kind::line);
    EXPECT_EQ(f[2].coords.size(), 3u);
    // After the count the element has 64 - 38 = 26 bytes, room for three whole 2-D points. Those
    // three are kept and the element is not dropped.
    EXPECT_EQ(f[3].coords, (Ring{{0, 0}, {7, 0}, {7, 7}}));
}

TEST(DgnComplex, JoinsAComplexShapeOfALineStringAndAnArcIntoOnePolygon) {
    Design d(false, 1, 1);
    // Level, colour and style of the joined shape come from this header. The components carry
    // level 9, and the arc colour 1, neither of which may show in the result.
    d.add(Design::complex_header(14, 5, 2).color(7).style(3));
    // From (10, 0) round to (-10, 0), then straight back: a half disc.
    d.add(Design::arc2d(9, 0.0, sweep(180.0), 10.0, 10.0, 0.0, 0.0, true).color(1));
    d.add(d.linestring(4, 9, {{-10, 0}, {10, 0}}, true));
    d.add(d.line(2, 0, 0, 1, 1));
    auto f = read_dgn_bytes(d.end());
    ASSERT_EQ(f.size(), 2u);
    const Feature& shape = f[0];
    EXPECT_EQ(shape.kind, Kind::polygon);
    EXPECT_EQ(shape.layer, "Level 5");
    EXPECT_EQ(shape.color, detail::_fallback_color(7));
    // Must hold before the next line dereferences the optional.
    ASSERT_TRUE(shape.dash);
    EXPECT_EQ(*shape.dash, (std::vector<double>{12.0, 4.0}));
    EXPECT_TRUE(shape.dash_screen);
    // 36 arc segments (37 points), the joint at (-10, 0) once, then back to the start.
    ASSERT_EQ(shape.coords.size(), 38u);
    // The last point of the arc: 36 segments of 5 degrees reach 180.
    EXPECT_NEAR(shape.coords[36].x, -10.0, 1e-9);
    EXPECT_NEAR(shape.coords[37].x, 10.0, 1e-9);
    EXPECT_EQ(f[1].layer, "Level 2");
}

TEST(DgnComplex, CountsComponentsIncludingDeletedOnesAndClosesOnANormalElement) {
    Design d(false, 1, 1);
    // Announces three, gets two, then a normal element: the chain closes before it.
    d.add(Design::complex_header(12, 1, 3));
    d.add(d.line(1, 0, 0, 10, 0, true));
    d.add(d.line(1, 10, 0, 10, 10, true));
    d.add(d.line(2, 50, 50, 60, 60));
    // Announces two: a deleted component still counts, so the third component stands alone.
    d.add(Design::complex_header(12, 3, 2));
    d.add(d.line(3, 0, 0, 5, 0, true, true));
    d.add(d.line(3, 5, 0, 5, 5, true));
    d.add(d.line(4, 5, 5, 0, 5, true));
    auto f = read_dgn_bytes(d.end());
    ASSERT_EQ(f.size(), 4u);
    // Two lines of two points give three vertices, since the shared end (10, 0) is taken once.
    EXPECT_EQ(f[0].coords, (Ring{{0, 0}, {10, 0}, {10, 10}}));
    EXPECT_EQ(f[1].layer, "Level 2");
    EXPECT_EQ(f[2].layer, "Level 3");
    // The deleted line contributes no points, so the chain begins at (5, 0) and not at (0, 0).
    EXPECT_EQ(f[2].coords, (Ring{{5, 0}, {5, 5}}));
    EXPECT_EQ(f[3].layer, "Level 4");
}

TEST(DgnComplex, AChainStopsGrowingAtItsBoundAndTheElementsAfterItAreRead) {
    // Full-circle arcs make 73 points from 80 bytes each; enough of them in one chain would ask
    // for memory out of all proportion. The components past the bound are dropped one by one.
    Design d(false, 1, 1);
    // Even with its joint merged, a full circle adds 72 points, so this many arcs are certain to
    // pass the bound.
    const std::size_t arcs = DGN_MAX_COMPLEX_POINTS / 72 + 100;
    // 65535 is the largest count the 16-bit field can announce.
    d.add(Design::complex_header(12, 1, 65535));
    const Element arc = Design::arc2d(1, 0.0, sweep(360.0), 10.0, 10.0, 0.0, 0.0, true);
    for (std::size_t i = 0; i < arcs; ++i) d.add(arc);
    d.add(d.line(2, 0, 0, 1, 1));
    auto f = read_dgn_bytes(d.end());
    ASSERT_EQ(f.size(), 2u);
    EXPECT_LE(f[0].coords.size(), DGN_MAX_COMPLEX_POINTS);
    // An arc is taken whole or not at all. The chain stops when another 73 points no longer fit,
    // so it ends less than 73 points below the bound.
    EXPECT_GT(f[0].coords.size(), DGN_MAX_COMPLEX_POINTS - 73);
    EXPECT_EQ(f[1].layer, "Level 2");
}

TEST(DgnArcs, SegmentCountFollowsTheSweepAndTheSignBitRunsClockwise) {
    struct Case {
        double start;
        std::uint32_t sweep_raw;
        std::size_t points;
        double end_angle;  // degrees, where the last point lies
    };
    const Case cases[] = {
        {0.0, 0, 73, 360.0},            // a sweep of 0 is a full turn
        {0.0, sweep(90.0), 19, 90.0},   // a quarter: 18 segments
        {0.0, sweep(30.0), 9, 30.0},    // below 45 degrees: always 8
        {90.0, sweep(-90.0), 19, 0.0},  // bit 31: clockwise
        {0.0, 0x7FFFFFFFu, 73, 360.0},  // an absurd sweep draws one full turn at most
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sweep_raw);
        Design d(false, 1, 1);
        // The centre is off the origin, so a reader that ignored it would miss the end point by
        // 100 in both directions.
        d.add(Design::arc2d(1, c.start, c.sweep_raw, 10.0, 10.0, 100.0, 100.0));
        auto f = read_dgn_bytes(d.end());
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].kind, Kind::line);  // open, even when its ends meet
        // The count has to hold before back() is used below.
        ASSERT_EQ(f[0].coords.size(), c.points);
        double rad = c.end_angle * 3.14159265358979323846 / 180.0;
        EXPECT_NEAR(f[0].coords.back().x, 100.0 + 10.0 * std::cos(rad), 1e-9);
        EXPECT_NEAR(f[0].coords.back().y, 100.0 + 10.0 * std::sin(rad), 1e-9);
    }
    // The end point does not show the way taken to it. Five degrees clockwise from 90, x is 10 *
    // cos(85) = 0.87; the other way round it would be -0.87.
    Design cw(false, 1, 1);
    cw.add(Design::arc2d(1, 90.0, sweep(-90.0), 10.0, 10.0, 0.0, 0.0));
    auto f = read_dgn_bytes(cw.end());
    EXPECT_GT(f[0].coords[1].x, 0.0);  // from (0, 10) towards (10, 0)
}

TEST(DgnEllipses, AreClosedPolygonsOf72SegmentsIn2DAnd3D) {
    for (bool three_d : {false, true}) {
        SCOPED_TRACE(three_d);
        Design d(three_d, 1, 1);
        Element e(15, 1, three_d ? 92 : 72);
        // The axes share their offsets in both dimensions, while the centre moves from 56 to 68 in
        // 3-D.
        e.vax(36, 20.0).vax(44, 10.0);
        if (three_d) {
            e.vax(68, 500.0).vax(76, 600.0);
        } else {
            e.i32(52, 90 * 360000).vax(56, 500.0).vax(64, 600.0);
        }
        d.add(e);
        auto f = read_dgn_bytes(d.end());
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].kind, Kind::polygon);
        ASSERT_EQ(f[0].coords.size(), 73u);
        // 2-D: rotated a quarter turn, so the first point lies 20 north; 3-D: rotation not read.
        Point first = f[0].coords[0];
        EXPECT_NEAR(first.x, three_d ? 520.0 : 500.0, 1e-9);
        EXPECT_NEAR(first.y, three_d ? 600.0 : 620.0, 1e-9);
    }
}

TEST(DgnElements, ThreeDimensionalFilesStepTwelveBytesPerPoint) {
    Design d(true, 1, 1);
    d.add(d.line(1, 1, 2, 3, 4));
    d.add(d.linestring(4, 1, {{0, 0}, {1, 1}, {2, 0}}));
    auto f = read_dgn_bytes(d.end());
    ASSERT_EQ(f.size(), 2u);
    // With steps of eight bytes the second point would be read as (0, 3), from the z of the first
    // point and the x of the second.
    EXPECT_EQ(f[0].coords, (Ring{{1, 2}, {3, 4}}));
    EXPECT_EQ(f[1].coords, (Ring{{0, 0}, {1, 1}, {2, 0}}));
}

TEST(DgnColors, UseTheFallbackBeforeTheColourTableAndTheTableAfterIt) {
    Design d(false, 1, 1);
    d.add(d.line(1, 0, 0, 1, 1).color(2));
    // 38 bytes plus 256 entries of three bytes make 806. The first triple belongs to index 255 and
    // index i follows at 41 + 3 * i, so index 2 takes bytes 47 to 49.
    Element table(5, 1, 806);
    table.u8(38, 1).u8(39, 2).u8(40, 3);                             // background, index 255
    table.u8(41 + 3 * 2, 10).u8(42 + 3 * 2, 20).u8(43 + 3 * 2, 30);  // index 2
    d.add(table);
    d.add(d.line(1, 0, 0, 1, 1).color(2));
    d.add(d.line(1, 0, 0, 1, 1).color(255));
    auto f = read_dgn_bytes(d.end());
    ASSERT_EQ(f.size(), 3u);
    // Elements are coloured in file order: the table does not reach back to the line in front of
    // it.
    EXPECT_EQ(f[0].color, detail::_fallback_color(2));
    EXPECT_EQ(f[1].color, (Rgb{10, 20, 30}));
    EXPECT_EQ(f[2].color, (Rgb{1, 2, 3}));
}

TEST(DgnStyles, LineStylesBecomeScreenUnitDashes) {
    Design d(false, 1, 1);
    d.add(d.line(1, 0, 0, 1, 1).style(3));
    d.add(d.line(1, 0, 0, 1, 1).style(0));
    d.add(d.line(1, 0, 0, 1, 1).style(0x0E));  // only bits 0-2 are the style: 6
    auto f = read_dgn_bytes(d.end());
    ASSERT_EQ(f.size(), 3u);
    // Comparing the optional with a vector simply fails when there is no dash, so no separate
    // check is needed.
    EXPECT_EQ(f[0].dash, (std::vector<double>{12.0, 4.0}));
    EXPECT_TRUE(f[0].dash_screen);
    EXPECT_FALSE(f[1].dash);
    EXPECT_FALSE(f[1].dash_screen);
    EXPECT_EQ(f[2].dash, (std::vector<double>{8.0, 3.0, 1.5, 3.0, 1.5, 3.0}));
}

TEST(DgnTexts, DecodeWindows1252AndUtf16AndRepairTcvn3) {
    Design d(false, 10, 100);  // scale 1/1000
    // "xã Nghi Trường" in TCVN3 bytes; height 2000 units -> 2 * 6/1000; angle -90 -> 270.
    d.add(Design::text2d(1, "x\xB7 Nghi Tr\xAD\xEAng", 5000, 7000, 2000, -90 * 360000));
    // After the leading FF 00, every two bytes form one character with the low byte first: A0 1E
    // is U+1EA0.
    d.add(Design::text2d(2, std::string("\xFF\x00H\x00\xE0\x00 \x00\xA0\x1E", 10), 0, 0, 1000, 0));  // "Hà Ạ"
    // Nothing but blanks and NUL bytes gives no feature, which is why four texts yield three
    // results.
    d.add(Design::text2d(3, std::string("  \0 \0", 5), 0, 0, 1000, 0));
    // In Windows-1252 byte 80 is the euro sign and 81 is unassigned, so the second becomes the
    // replacement character.
    d.add(Design::text2d(4, "\x80\x81", 0, 0, 1000, 0));
    auto f = read_dgn_bytes(d.end());
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].kind, Kind::text);
    EXPECT_EQ(f[0].text, "xã Nghi Trường");
    EXPECT_EQ(f[0].coords, (Ring{{5.0, 7.0}}));
    EXPECT_DOUBLE_EQ(f[0].height, 2.0 * 6.0 / 1000.0);
    EXPECT_DOUBLE_EQ(f[0].angle, 270.0);
    EXPECT_EQ(f[0].anchor, "sw");
    EXPECT_EQ(f[0].source, "");
    EXPECT_EQ(f[1].text, "Hà Ạ");
    EXPECT_EQ(f[2].text, "€\uFFFD");
}

// Damaged elements are skipped, as the next test shows. Running out of memory must not pass for
// such damage, or a drawing would come back with lines missing and no error.
TEST(DgnBadInput, RunningOutOfMemoryFailsTheWholeReadAndDropsNoElement) {
    if (const char* why = testing::AddressSpaceLimit::unusable()) GTEST_SKIP() << why;
    // 300,000 lines: 16 MB of file, some 60 MB of features.
    Design d(false, 1, 1);
    for (int i = 0; i < 300000; ++i) d.add(d.line(1, i, 0, i, 10));
    // The file is finished before the limit is set, so its own 16 MB are already allocated when
    // reading starts.
    const std::string bytes = d.end();
    try {
        // The allowance is 24 MiB, well below what the features need. The guard ends with the try
        // block, before the handler builds its strings.
        const testing::AddressSpaceLimit limit(0, 24u << 20);
        const std::vector<Feature> fs = read_dgn_bytes(bytes);
        ADD_FAILURE() << fs.size() << " of 300000 lines read";
    } catch (const OutOfMemory& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Không đủ bộ nhớ để đọc bản vẽ này (cần khoảng ")) << e.what();
    }
}

TEST(DgnBadInput, SkipsDamagedElementsAndReadsOn) {
    Design d(false, 1, 1);
    Element short_arc(16, 1, 50);  // an arc cut off after its start angle
    d.add(short_arc);
    Element short_text = Design::text2d(1, "abc", 0, 0, 1, 0);
    // The record has 60 bytes of fields and 4 of characters, so a count of 200 reaches far past
    // its end.
    short_text.u8(58, 200);  // more characters than the element holds
    d.add(short_text);
    d.add(Element(3, 1, 20));  // shorter than a display header
    d.add(d.line(7, 1, 1, 2, 2));
    auto f = read_dgn_bytes(d.end());
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].layer, "Level 7");

    // A word count that points past the end: the element is cut there and dropped.
    Design t(false, 1, 1);
    t.add(t.line(1, 1, 1, 2, 2));
    Element overrun = t.line(2, 1, 1, 2, 2);
    overrun.u16(2, 60000);
    t.add(overrun);
    // Cutting four bytes removes the last y coordinate of the second line, which therefore cannot
    // be completed from what is left.
    auto g = read_dgn_bytes(t.bytes.substr(0, t.bytes.size() - 4));
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].layer, "Level 1");

    // A file without an end marker or with only a header reads to nothing, without error.
    EXPECT_TRUE(read_dgn_bytes(Design().bytes).empty());
}

// Real design files written by other programs; coordinates checked against GDAL's ogrinfo.
std::string fixture(const char* name) {
    return std::string(DOVIVI_TEST_DATA) + "/dgn/" + name;
}

TEST(DgnFixtures, SmallTest2DMatchesAnIndependentReader) {
    auto f = read_dgn(fixture("gdal_smalltest_2d.dgn"));
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0].kind, Kind::text);
    EXPECT_EQ(f[0].text, "Demo Text");
    EXPECT_NEAR(f[0].coords[0].x, 0.7365, 1e-9);
    EXPECT_NEAR(f[0].coords[0].y, 4.2198, 1e-9);
    EXPECT_EQ(f[1].kind, Kind::polygon);  // the ellipse
    EXPECT_EQ(f[1].coords.size(), 73u);
    EXPECT_NEAR(f[1].coords[0].x, 9.68780658389143, 1e-9);
    EXPECT_NEAR(f[1].coords[0].y, 4.5835, 1e-9);
    EXPECT_EQ(f[2].kind, Kind::polygon);
    const Ring shape = {{4.5355, 3.317}, {4.3832, 2.6517}, {4.9441, 2.5235}, {4.832, 3.3331}, {4.5355, 3.317}};
    ASSERT_EQ(f[2].coords.size(), shape.size());
    // Compared with a tolerance, because the stored integers are scaled to decimal fractions and
    // need not match to the last bit.
    for (std::size_t i = 0; i < shape.size(); ++i) {
        EXPECT_NEAR(f[2].coords[i].x, shape[i].x, 1e-12);
        EXPECT_NEAR(f[2].coords[i].y, shape[i].y, 1e-12);
    }
    EXPECT_EQ(f[3].kind, Kind::line);
    EXPECT_NEAR(f[3].coords[1].x, 2.5242, 1e-12);
    EXPECT_NEAR(f[3].coords[1].y, 6.0709, 1e-12);
    EXPECT_EQ(f[3].layer, "Level 2");
    EXPECT_EQ(f[3].color, detail::_fallback_color(83));
}

TEST(DgnFixtures, SeedFilesAndAMalformedKnotElementReadToNothing) {
    for (const char* name :
         {"gdal_seed_2d_empty.dgn", "aspose_v7_seed2d_colortable.dgn", "gdal_knot_oob_malformed.dgn"}) {
        EXPECT_TRUE(read_dgn(fixture(name)).empty()) << name;
    }
    EXPECT_THROW(read_dgn(fixture("gdal_test_dgnv8.dgn")), DgnV8Error);
    EXPECT_THROW(read_dgn(fixture("no_such_file.dgn")), Error);
}

TEST(DgnFixtures, ThreeDimensionalCellsStylesAndColourTables) {
    auto f = read_dgn(fixture("ezdxf_underlay_3d_cells_styles.dgn"));
    std::size_t texts = 0;
    std::size_t dashed = 0;
    for (const auto& x : f) {
        // A comparison adds 1 or 0, so the sums count the matching features.
        texts += x.kind == Kind::text;
        dashed += x.dash.has_value();
        ASSERT_TRUE(x.color.has_value());
    }
    EXPECT_EQ(texts, 4u);
    EXPECT_EQ(dashed, 45u);  // styles 1 (44 elements) and 3 (1)
    EXPECT_EQ(f.size(), 3979u);
}

TEST(DgnFixtures, ComplexChainsOfAGvSigDrawing) {
    // GPL-licensed: read from the shared fixtures, never copied into the project.
    fs::path p = fs::path(DOVIVI_SHARED_FIXTURES) / "dgn" / "gvsig_prueba_2d_complex_chains.dgn";
    if (!fs::exists(p)) GTEST_SKIP() << "shared fixtures absent";
    auto f = read_dgn(p);
    // 2 chains (15 and 37 lines), 4 lines, 6 ellipses; 39 lines of zero length make nothing.
    ASSERT_EQ(f.size(), 12u);
    EXPECT_EQ(f[0].layer, "Level 24");
    // Fifteen lines have 30 ends, and merging the 14 joints leaves 16 points. The longer chain
    // follows the same rule with 37 lines and 38 points.
    EXPECT_EQ(f[0].coords.size(), 16u);
    EXPECT_EQ(f[1].coords.size(), 38u);
    EXPECT_NEAR(f[0].coords[0].x, -5077.8283, 1e-9);
    EXPECT_NEAR(f[0].coords[0].y, 3052.5747, 1e-9);
}

}  // namespace
}  // namespace dovivi
