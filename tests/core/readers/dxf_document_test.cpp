/*
 * Checks the DXF reader from the bottom up: numbers in single tags, the splitting of bytes into
 * tags, the building of a Document, the decoding of texts and colours, and finally whole drawings
 * from disk. The structure tests lean on one small drawing that sample() writes through header()
 * and to_dxf(), so a change to it must be carried into SAMPLE_TYPES and the values expected
 * further down. Broken input is read in two ways: strict mode must throw StructureError, while
 * read_document() falls back to recovery and reports it through recovered(). Random inputs use
 * fixed seeds, so a failure can be repeated.
 */
#include "core/readers/dxf_document.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/files.hpp"
#include "core/readers/dxf_aci.hpp"
#include "core/readers/dxf_text.hpp"

using namespace dovivi;
using namespace dovivi::dxf;
namespace fs = std::filesystem;

namespace {

using Pairs = std::vector<std::pair<int, std::string>>;

// DXF text from (code, value) pairs, the way AutoCAD lays it out (code right-aligned in 3).
std::string to_dxf(const Pairs& pairs, const std::string& eol = "\n") {
    std::string s;
    for (const auto& [c, v] : pairs) {
        std::string code = std::to_string(c);
        // The size test also protects the subtraction: for a four-digit code such as 1000, 3 -
        // code.size() is unsigned and would wrap to a huge count. Code 0 becomes "  0", 10 becomes
        // " 10" and 330 stays as it is.
        if (code.size() < 3) code.insert(0, 3 - code.size(), ' ');
        s += code + eol + v + eol;
    }
    return s;
}

// Gives a complete HEADER section but no EOF, so callers append their own sections and the ending.
// An empty cp leaves out $DWGCODEPAGE altogether, which is how the default code page gets tested.
Pairs header(const std::string& ver, const std::string& cp) {
    Pairs p = {{0, "SECTION"}, {2, "HEADER"}, {9, "$ACADVER"}, {1, ver}};
    if (!cp.empty()) p.insert(p.end(), {{9, "$DWGCODEPAGE"}, {3, cp}});
    p.insert(p.end(), {{9, "$LTSCALE"}, {40, "2.5"}, {9, "$INSUNITS"}, {70, "6"}, {0, "ENDSEC"}});
    return p;
}

// A small drawing touching every structure the layer builds.
std::string sample(const std::string& eol = "\n") {
    // AC1015 is older than the AC1021 from which texts are read as UTF-8, so this drawing's texts
    // follow ANSI_1252.
    Pairs p = header("AC1015", "ANSI_1252");
    Pairs rest = {
        {0, "SECTION"},
        {2, "TABLES"},
        {0, "TABLE"},
        {2, "LTYPE"},
        {70, "2"},
        {0, "LTYPE"},
        {2, "DASHED"},
        {73, "2"},
        {49, "0.5"},
        {74, "0"},
        {49, "-0.25"},
        {74, "0"},
        // A complex linetype: the text sits in the second element; its gap is kept and merged.
        {0, "LTYPE"},
        {2, "Gas_Line"},
        {73, "3"},
        {49, "1.0"},
        {74, "0"},
        {49, "-0.2"},
        {74, "2"},
        {9, "GAS"},
        {49, "-0.3"},
        {74, "0"},
        {0, "ENDTAB"},
        {0, "TABLE"},
        {2, "LAYER"},
        {70, "3"},
        {0, "LAYER"},
        {2, "0"},
        {70, "0"},
        {62, "7"},
        {6, "Continuous"},
        {0, "LAYER"},
        {2, "Off"},
        {70, "1"},
        {62, "-3"},
        {6, "DASHED"},
        {0, "LAYER"},
        {2, "True"},
        {70, "0"},
        {62, "1"},
        {420, "16744448"},
        {0, "ENDTAB"},
        {0, "ENDSEC"},
        {0, "SECTION"},
        {2, "BLOCKS"},
        {0, "BLOCK"},
        {2, "Sym"},
        {70, "0"},
        {10, "1"},
        {20, "2"},
        {30, "3"},
        {3, "Sym"},
        {0, "CIRCLE"},
        {8, "0"},
        {10, "0"},
        {20, "0"},
        {40, "1"},
        {0, "ENDBLK"},
        {0, "ENDSEC"},
        {0, "SECTION"},
        {2, "ENTITIES"},
        {0, "LINE"},
        {8, "0"},
        {10, "0"},
        {20, "0"},
        {11, "10"},
        {21, "5"},
        {0, "POLYLINE"},
        {8, "Off"},
        {66, "1"},
        {70, "1"},
        {0, "VERTEX"},
        {10, "1"},
        {20, "1"},
        {42, "0.5"},
        {0, "VERTEX"},
        {10, "2"},
        {20, "1"},
        {0, "SEQEND"},
        {0, "INSERT"},
        {8, "True"},
        {66, "1"},
        {2, "sym"},
        {10, "5"},
        {20, "5"},
        {0, "ATTRIB"},
        {1, "A1"},
        {2, "TAG"},
        {70, "0"},
        {0, "SEQEND"},
        {0, "CIRCLE"},
        {67, "1"},
        {10, "0"},
        {20, "0"},
        {40, "9"},  // paper space
        {0, "MTEXT"},
        {1, "Hello"},
        {10, "1"},
        {101, "Embedded Object"},
        {10, "99"},
        {999, "a comment"},
        {0, "TEXT"},
        {5, "2F"},  // handle, owner and subclass marker: of no use to the reader
        {330, "1F"},
        {100, "AcDbEntity"},
        {1, "T"},
        {10, "bad"},
        {20, "1"},
        {0, "ENDSEC"},
        {0, "EOF"},
    };
    p.insert(p.end(), rest.begin(), rest.end());
    return to_dxf(p, eol);
}

// Lists top-level entities only. VERTEX and ATTRIB records hang in the subs of their owner, so
// they do not appear here.
std::vector<std::string> types(const Document& d) {
    std::vector<std::string> v;
    for (const Entity& e : d.model_space()) v.emplace_back(e.type);
    return v;
}

// The model space of sample() in file order. The CIRCLE with 67 = 1 is in paper space and the one
// in block Sym belongs to the block, so neither is listed.
const std::vector<std::string> SAMPLE_TYPES = {"LINE", "POLYLINE", "INSERT", "MTEXT", "TEXT"};

}  // namespace

// ---- tags and numbers ----

TEST(DxfTag, NumbersParseStrictlyAndBadOnesThrowBadValue) {
    struct Case {
        const char* text;
        std::optional<double> d;
        std::optional<std::int64_t> i;
    };
    // An integer may be written as a decimal or with an exponent as long as its value is whole:
    // "-2e3" gives -2000, but "1.5" gives none. Twenty nines fit a double as 1e20 yet exceed the
    // 64-bit integer range, about 9.22e18. "nan" and "inf" are refused, although std::from_chars
    // would accept them.
    const Case cases[] = {
        {"1.5", 1.5, std::nullopt},
        {"  -2e3 ", -2000.0, -2000},
        {"+4", 4.0, 4},
        {"7", 7.0, 7},
        {"1.0", 1.0, 1},
        {".5", 0.5, std::nullopt},
        {"abc", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"1.5x", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt},
        {"1e999", std::nullopt, std::nullopt},
        {"99999999999999999999", 1e20, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string_view s = c.text;
        // A Tag holds a pointer and a length rather than its own text, so the characters must
        // outlive it.
        Tag t{s.data(), static_cast<std::uint32_t>(s.size()), 10, ValueType::text};
        // Comparing optionals checks both whether a value exists and what it is, so one line
        // covers the accepted and the refused texts.
        EXPECT_EQ(t.to_double(), c.d);
        EXPECT_EQ(t.to_int(), c.i);
        if (!c.d) {
            EXPECT_THROW(t.as_double(), BadValue);
        }
        if (!c.i) {
            EXPECT_THROW(t.as_int(), BadValue);
        }
    }
}

// Plain decimals take a shorter road than other numbers; both must give std::from_chars's
// double to the bit (a coordinate one unit in the last place off would move a feature and
// change exported files). Random decimals of every length around the short road's limits
// (2^53 as a whole number, 22 digits after the point, 19 digits), plus the corner cases.
TEST(DxfTag, DecimalsReadBitForBitAsTheStandardParserReadsThem) {
    // 9007199254740993 is 2^53 + 1, which no double can hold, so it must round to
    // 9007199254740992. The two tiny numbers have 22 and 23 digits after the point, and the two
    // long runs of digits have 19 and 20, one on each side of a limit. "1.2.3" and "1-2" start
    // like numbers and must still be refused whole.
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "0.0",
                                      "-0.0",
                                      "1.",
                                      ".5",
                                      "-.5",
                                      "00012.50",
                                      "9007199254740992",
                                      "9007199254740993",
                                      "-9007199254740993",
                                      "0.1",
                                      "0.3",
                                      "2.675",
                                      "1e5",
                                      "-",
                                      ".",
                                      "1.2.3",
                                      "1-2",
                                      "0.0000000000000000000001",
                                      "0.00000000000000000000001",
                                      "1234567890123456789",
                                      "12345678901234567890",
                                      "556916.312345678901"};
    // The standard fixes the output of this engine for a given seed, and taking remainders avoids
    // the distribution classes, whose results differ between libraries. The same texts are
    // therefore tried on every platform.
    std::mt19937_64 rng(19);
    for (int i = 0; i < 20000; ++i) {
        std::string t = (rng() % 3 == 0) ? "-" : "";
        // Up to 17 digits before the point and up to 24 after it, so totals fall on both sides of
        // 19 digits and fractions on both sides of 22.
        const int whole = static_cast<int>(rng() % 18), frac = static_cast<int>(rng() % 25);
        for (int k = 0; k < whole; ++k) t += static_cast<char>('0' + rng() % 10);
        // Half of the numbers without a fraction still get a trailing point, as in "12.". When
        // there are no digits at all, this leaves "", "-", "." or "-.", which both parsers must
        // refuse.
        if (frac > 0 || rng() % 2) t += '.';
        for (int k = 0; k < frac; ++k) t += static_cast<char>('0' + rng() % 10);
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        std::optional<double> expected;
        double v = 0.0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        // std::from_chars stops at the first character it cannot use and still reports success, so
        // "1.2.3" would pass as 1.2 without the check that the whole text was consumed.
        if (!t.empty() && ec == std::errc() && end == t.data() + t.size()) expected = v;
        const Tag tag{t.data(), static_cast<std::uint32_t>(t.size()), 10, ValueType::text};
        const std::optional<double> got = tag.to_double();
        // Must stop the test on a mismatch, because the comparison below dereferences both
        // optionals once got has a value.
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (got) {
            // Compares bits because 0.0 == -0.0 is true for doubles; only this way is a lost minus
            // sign noticed.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*expected));
        }
    }
}

TEST(DxfTokens, CrLfAndLfGiveTheSameTagsAndCommentsHandlesOwnersAndSubclassesAreDropped) {
    std::vector<Tag> lf, crlf;
    // The tags point into this string, so it is kept in a named variable that lives as long as
    // they do.
    std::string l = sample("\n");
    tokenize_ascii(l, Mode::strict, lf);
    std::string s = sample("\r\n");
    tokenize_ascii(s, Mode::strict, crlf);
    ASSERT_EQ(lf.size(), crlf.size());
    for (std::size_t k = 0; k < lf.size(); ++k) {
        EXPECT_EQ(lf[k].code, crlf[k].code);
        // Also shows that the carriage return is not left at the end of a value.
        EXPECT_EQ(lf[k].raw(), crlf[k].raw());
        for (int unused : {999, 5, 330, 100}) EXPECT_NE(lf[k].code, unused);
    }
    // Counted from the end: EOF, ENDSEC, 20 with "1", 10 with "bad", then 1 with "T". The handle,
    // owner and subclass tags written between TEXT and "T" are gone.
    EXPECT_EQ(lf[lf.size() - 5].raw(), "T");  // the TEXT's first tag kept
}

TEST(DxfTokens, StrictStopsAtAStrayLineWhileRecoveringResynchronises) {
    // The stray line stands where a group code is expected. Recovery must skip that one line only:
    // if it took two, "  0" would be lost and codes and values would swap places from there on.
    std::string s = "  0\nSECTION\n  2\nENTITIES\nstray line\n  0\nLINE\n 10\n1.0\n  0\nENDSEC\n  0\nEOF\n";
    std::vector<Tag> tags;
    EXPECT_THROW(tokenize_ascii(s, Mode::strict, tags), StructureError);
    tags.clear();
    tokenize_ascii(s, Mode::recovering, tags);
    // SECTION, ENTITIES, LINE, the 10 value, ENDSEC and EOF; the stray line leaves no tag behind.
    ASSERT_EQ(tags.size(), 6u);
    EXPECT_EQ(tags[2].raw(), "LINE");
    EXPECT_EQ(tags[3].as_double(), 1.0);
}

// Large inputs are split across two threads at a guessed tag boundary. Values "0" followed by
// code 100 look exactly like a boundary; comments and the subclass markers (code 100, left out
// as unused) make the first half's tag count differ from its line count. Both must give exactly
// the tags of a sequential read.
TEST(DxfTokens, TwoThreadSplitGivesTheSameTagsAsOneThread) {
    for (bool comments : {false, true}) {
        std::string body;
        for (int k = 0; k < 120000; ++k) {
            // Ten lines and five tags a record, of which four are kept because code 100 is
            // dropped. The running number under code 10 lets the check below notice a lost,
            // repeated or moved record.
            body += "  0\nLINE\n 70\n0\n100\nAcDbLine\n 10\n" + std::to_string(k) + "\n 20\n0.5\n";
            if (comments && k % 7 == 0) body += "999\nnote\n";
        }
        body += "  0\nENDSEC\n  0\nEOF\n";
        // The padding moves the middle of the file across the lines of an entity, so the guess
        // lands on a true boundary for some and on a value "0" for others.
        for (std::size_t pad = 0; pad < 48; pad += 3) {
            SCOPED_TRACE(std::to_string(pad) + (comments ? " with comments" : ""));
            std::string s = "  0\nSECTION\n  2\nENTITIES\n  0\nTEXT\n  1\n" + std::string(pad, 'x') + "\n" + body;
            // Keeps the input above 4 MiB (4u << 20 is 4194304 bytes). If the records are ever
            // made shorter, this fails instead of letting the test run quietly on small input.
            ASSERT_GT(s.size(), 4u << 20);
            std::vector<Tag> tags;
            tokenize_ascii(s, Mode::strict, tags);
            // Four tags come before the records (SECTION, ENTITIES, TEXT and its padded value),
            // then four for each record, then ENDSEC and EOF: 480006 in all.
            ASSERT_EQ(tags.size(), 4u + 120000u * 4u + 2u);
            // Starts at the first LINE and moves one record at a time. With 480006 tags the loop
            // ends at k = 480004, the ENDSEC, because k + 2 is no longer inside the vector.
            for (std::size_t k = 4, line = 0; k + 2 < tags.size(); k += 4, ++line) {
                ASSERT_EQ(tags[k].raw(), "LINE") << k;
                ASSERT_EQ(tags[k + 2].as_int(), static_cast<std::int64_t>(line));
            }
            EXPECT_EQ(tags.back().raw(), "EOF");
        }
    }
}

// A first half of blank lines holds no tags at all, so the second half's tags must not be
// placed by the first half's line count: they would run past the end of the tag buffer. The
// buffer here is exactly the size the reader gives it, followed by guard tags that must stay
// untouched.
TEST(DxfTokens, SecondHalfAfterBlankLinesStaysInsideTheTagBuffer) {
    // Blank lines up to just past the middle, so that the split lands on the LINE.
    std::string s((4u << 20) + (64u << 10), '\n');
    s += "  0\nLINE\n";
    std::size_t ones = 0;
    // Each round adds a tag of code 1 with an empty value in three bytes. After the blank lines
    // and the nine bytes of the LINE tag there is room for 1376253 of them up to 8 MiB, which puts
    // the middle of the text inside the blank lines.
    for (; s.size() < (8u << 20); ++ones) s += "1\n\n";
    s += "  0\nEOF\n";
    const std::size_t capacity = dxf::detail::max_tags(s);
    // Code 12345 does not occur in the input, so any other code found behind the capacity means
    // that something was written there.
    const Tag guard{"guard", 5, 12345, ValueType::text};
    std::vector<Tag> buf(capacity + 4096, guard);
    // Recovering mode is needed because a blank line is not a group code. This form writes
    // straight into the caller's memory and returns the number of tags; the caller must provide
    // room for max_tags().
    std::size_t n = dxf::detail::tokenize_ascii_into(s, Mode::recovering, buf.data());
    ASSERT_LE(n, capacity);
    for (std::size_t i = capacity; i < buf.size(); ++i) ASSERT_EQ(buf[i].code, 12345) << "guard tag " << i;
    // The LINE, the empty tags and EOF. The blank lines add nothing, and the tags of the second
    // half must close up to the start of the buffer, as the check of buf[0] shows.
    ASSERT_EQ(n, 1 + ones + 1);
    EXPECT_EQ(buf[0].raw(), "LINE");
    EXPECT_EQ(buf[1].code, 1);
    // An empty value is still a tag, with size zero; dropping it would shift the pairing of codes
    // and values.
    EXPECT_EQ(buf[1].size, 0u);
    EXPECT_EQ(buf[n - 1].raw(), "EOF");
}

namespace {

// A binary DXF with one-byte group codes (R12 and older) or two-byte ones.
std::string binary_line(bool wide, double x) {
    std::string s(BINARY_SENTINEL);
    auto code = [&](int c) {
        s.push_back(static_cast<char>(c & 0xFF));
        // The low byte goes first: code 62 is written as 3E 00 in the wide form and as 3E alone in
        // the narrow one.
        if (wide) s.push_back(static_cast<char>(c >> 8));
    };
    auto text = [&](int c, const char* v) {
        code(c);
        s += v;
        // Texts in binary DXF end with a zero byte and carry no length.
        s.push_back('\0');
    };
    text(0, "SECTION");
    text(2, "ENTITIES");
    text(0, "LINE");
    text(8, "L\xE0");
    code(10);
    char b[8];
    // Copies the double in the byte order of the machine. Binary DXF stores the low byte first, so
    // this helper needs a little-endian host.
    std::memcpy(b, &x, 8);
    s.append(b, 8);
    code(62);
    // The length is given because the second byte is zero, and a plain literal would end there.
    // The result is the two-byte integer 5.
    s += std::string("\x05\x00", 2);
    text(0, "ENDSEC");
    text(0, "EOF");
    return s;
}

}  // namespace

TEST(DxfTokens, BinaryFilesWithOneAndTwoByteCodesReadAlike) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "two-byte codes" : "one-byte codes");
        // There is no HEADER and so no version to go by: the width of the codes has to be found
        // from the bytes themselves.
        std::string s = binary_line(wide, -12.25);
        Document d = read_document(s);
        EXPECT_TRUE(d.binary());
        EXPECT_FALSE(d.recovered());
        ASSERT_EQ(types(d), (std::vector<std::string>{"LINE"}));
        const Entity& e = d.model_space()[0];
        // -12.25 has an exact binary form, so plain equality is right here.
        EXPECT_EQ(e.get_double(10, 0), -12.25);
        EXPECT_EQ(e.get_int(62, 0), 5);
        // Byte E0 is decoded as Windows-1252, the default when no code page is declared.
        EXPECT_EQ(d.text(*e.find(8)), "L\u00E0");
        // Cut inside the double: strict fails, recovery keeps the tags before the cut.
        std::string cut = s.substr(0, s.find("ENDSEC") - 6);
        // The six bytes removed before ENDSEC are its own group code, the code and value of 62
        // and, with one-byte codes, the last two bytes of the double. With two-byte codes the
        // first three already fill the six. In both forms the LINE tag lies before the cut.
        EXPECT_THROW(read_document_bytes(cut, Mode::strict), StructureError);
        Document r = read_document(cut);
        EXPECT_TRUE(r.recovered());
        EXPECT_EQ(types(r), (std::vector<std::string>{"LINE"}));
    }
}

// ---- document structure ----

TEST(DxfDocument, ReadsHeaderTablesBlocksAndModelSpace) {
    Document d = read_document(sample());
    EXPECT_FALSE(d.recovered());
    EXPECT_EQ(d.acadver(), "AC1015");
    EXPECT_EQ(d.codepage(), "ANSI_1252");
    EXPECT_FALSE(d.utf8());
    EXPECT_EQ(d.header_double("$LTSCALE"), 2.5);
    // The header value is stored under code 70 as an integer and can still be asked for as a
    // double.
    EXPECT_EQ(d.header_double("$INSUNITS"), 6.0);
    EXPECT_EQ(d.header_double("$NOPE"), std::nullopt);

    // Paper space is left out; everything else stays in file order.
    EXPECT_EQ(types(d), SAMPLE_TYPES);

    const Layer* off = d.layer("Off");
    ASSERT_NE(off, nullptr);
    // The sign is kept in color, and a negative colour is what marks the layer as off; frozen
    // comes from the lowest bit of code 70.
    EXPECT_EQ(off->color, -3);
    EXPECT_TRUE(off->off);
    EXPECT_TRUE(off->frozen);
    EXPECT_EQ(off->linetype, "DASHED");
    const Layer* tc = d.layer("True");
    ASSERT_NE(tc, nullptr);
    // 16744448 is 255 * 65536 + 128 * 256, so the red, green and blue bytes are FF, 80 and 00.
    EXPECT_EQ(tc->true_color, 0xFF8000u);
    // This layer has no code 6 in the sample, so the name is the reader's default.
    EXPECT_EQ(tc->linetype, "Continuous");
    // Layer names are matched with their letter case, unlike the linetype and block names looked
    // up below.
    EXPECT_EQ(d.layer("true"), nullptr);

    const Linetype* dashed = d.linetype("dashed");
    ASSERT_NE(dashed, nullptr);
    EXPECT_EQ(dashed->pattern, (std::vector<double>{0.5, -0.25}));
    const Linetype* gas = d.linetype("GAS_LINE");
    ASSERT_NE(gas, nullptr);
    EXPECT_EQ(gas->elements, (std::vector<double>{1.0, -0.2, -0.3}));
    // elements keeps the lengths as written, while pattern joins neighbouring gaps: -0.2 and -0.3
    // become one gap of -0.5, so dashes and gaps alternate.
    EXPECT_EQ(gas->pattern, (std::vector<double>{1.0, -0.5}));

    const Block* b = d.block("SYM");
    ASSERT_NE(b, nullptr);
    // The lookup ignores letter case, but the name keeps the spelling of the file.
    EXPECT_EQ(b->name, "Sym");
    EXPECT_EQ(b->base_x, 1.0);
    EXPECT_EQ(b->base_y, 2.0);
    EXPECT_EQ(b->base_z, 3.0);
    ASSERT_EQ(b->entities.size(), 1u);
    EXPECT_EQ(b->entities[0].type, "CIRCLE");
    EXPECT_EQ(b->entities[0].get_double(40, 0), 1.0);
}

TEST(DxfDocument, AttachesVerticesAndAttributesAndCutsEmbeddedObjects) {
    Document d = read_document(sample());
    auto ms = d.model_space();
    ASSERT_EQ(ms.size(), 5u);
    const Entity& pl = ms[1];
    // Only the two VERTEX records count; the SEQEND that closes the list is not stored as a
    // sub-entity.
    ASSERT_EQ(pl.subs.size(), 2u);
    EXPECT_EQ(pl.subs[0].type, "VERTEX");
    EXPECT_EQ(pl.subs[0].get_double(42, 0), 0.5);
    EXPECT_EQ(pl.subs[1].get_double(10, 0), 2.0);
    const Entity& ins = ms[2];
    ASSERT_EQ(ins.subs.size(), 1u);
    EXPECT_EQ(ins.subs[0].type, "ATTRIB");
    EXPECT_EQ(d.text(*ins.subs[0].find(1)), "A1");
    EXPECT_NE(d.block(ins.raw(2)), nullptr);  // block names match whatever their letter case
    // The MTEXT's own insertion point, not the embedded object's.
    EXPECT_EQ(ms[3].get_double(10, 0), 1.0);
    // The cut begins at the 101 tag itself, so neither it nor the second code 10 with 99 stays in
    // the entity.
    EXPECT_FALSE(ms[3].has(101));
    // A bad number surfaces only when that value is asked for.
    EXPECT_THROW(ms[4].get_double(10, 0), BadValue);
    EXPECT_EQ(ms[4].get_double(20, 0), 1.0);
}

TEST(DxfDocument, StrictReadFailsWithAStructureErrorThatRecoveryRepairs) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string full = sample();
    // rfind is needed because ENDSEC ends each section; the last one closes ENTITIES.
    std::string no_eof = full.substr(0, full.rfind("  0\nEOF"));
    std::string no_endsec = no_eof.substr(0, no_eof.rfind("  0\nENDSEC"));
    std::string stray = full;
    stray.insert(stray.find("  0\nLINE"), "garbage here\n");
    std::string blocks_first = full.substr(full.find("  0\nSECTION\n  2\nBLOCKS"));
    // Adding 3 keeps only the "  0" of the TEXT tag, a code without a value. The entity never
    // comes into being, which is why the loop below drops the last expected type for this case.
    std::string truncated = full.substr(0, full.find("  0\nTEXT") + 3);  // cut inside the last tag
    const Case cases[] = {
        {"missing EOF", no_eof},
        {"missing ENDSEC and EOF", no_endsec},
        {"stray line", stray},
        {"truncated in a tag", truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(read_document_bytes(c.bytes, Mode::strict), StructureError);
        Document d = read_document(c.bytes);
        EXPECT_TRUE(d.recovered());
        std::vector<std::string> want = SAMPLE_TYPES;
        // Building a std::string makes this compare the characters; two const char pointers would
        // compare addresses.
        if (c.what == std::string("truncated in a tag")) want.pop_back();
        EXPECT_EQ(types(d), want);
        EXPECT_NE(d.layer("Off"), nullptr);
    }
    // No HEADER at all is no fault: the texts read as Windows-1252.
    Document d = read_document(blocks_first);
    EXPECT_FALSE(d.recovered());
    EXPECT_EQ(d.acadver(), "");
    EXPECT_EQ(types(d), SAMPLE_TYPES);
    EXPECT_NE(d.block("Sym"), nullptr);
}

TEST(DxfDocument, EntitiesOutsideAnySectionAreRecovered) {
    // Neither SECTION nor EOF is present, so the entities can be reached only by recovery.
    std::string s = to_dxf({{0, "LINE"}, {10, "1"}, {0, "CIRCLE"}, {40, "2"}});
    Document d = read_document(s);
    EXPECT_TRUE(d.recovered());
    EXPECT_EQ(types(d), (std::vector<std::string>{"LINE", "CIRCLE"}));
}

TEST(DxfDocument, ModelSpaceBlockServesWhenTheEntitiesSectionIsEmpty) {
    // There is no ENTITIES section here at all; the LINE must come from the block named
    // *Model_Space.
    std::string s = to_dxf({{0, "SECTION"},
                            {2, "BLOCKS"},
                            {0, "BLOCK"},
                            {2, "*Model_Space"},
                            {0, "LINE"},
                            {10, "1"},
                            {0, "ENDBLK"},
                            {0, "ENDSEC"},
                            {0, "EOF"}});
    Document d = read_document(s);
    EXPECT_EQ(types(d), (std::vector<std::string>{"LINE"}));
}

TEST(DxfDocument, InputWithoutAnyDxfGivesTheVietnameseStructureError) {
    std::mt19937 rng(7);
    std::string junk(4096, '\0');
    for (char& c : junk) c = static_cast<char>(rng());
    const std::pair<const char*, std::string> cases[] = {
        {"zero bytes", ""},
        {"random bytes", junk},
        {"text", "Xin chào\nđây không phải là bản vẽ\n"},
        {"binary sentinel only", std::string(BINARY_SENTINEL)},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        // A try block instead of EXPECT_THROW, because the message is part of what is checked. An
        // exception of another type leaves the test body and fails the test.
        try {
            read_document(bytes);
            ADD_FAILURE() << "no error";
        } catch (const StructureError& e) {
            EXPECT_EQ(std::string(e.what()), "Không tìm thấy dữ liệu DXF trong file.");
        }
    }
}

TEST(DxfDocument, MissingFileIsAFileErrorNotAStructureError) {
    fs::path p = fs::temp_directory_path() / "dxf_document_test_no_such_file.dxf";
    try {
        // A path argument names a file to open, while the std::string arguments used in the other
        // tests are the bytes of the drawing. Passing p.string() here would test something else.
        read_document(p);
        ADD_FAILURE() << "no error";
    } catch (const StructureError&) {
        ADD_FAILURE() << "structure error for a missing file";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("Không đọc được file"), std::string::npos);
    }
}

// Whatever prefix of a drawing survives, reading it gives a document or a clean structure error.
TEST(DxfDocument, EveryTruncationOfADrawingReadsOrFailsCleanly) {
    // CRLF line ends add cuts that fall between the carriage return and the line feed.
    std::string full = sample("\r\n");
    for (std::size_t n = 0; n <= full.size(); ++n) {
        try {
            Document d = read_document(full.substr(0, n));
            // One more when the cut falls before the paper-space flag of the CIRCLE.
            ASSERT_LE(d.model_space().size(), SAMPLE_TYPES.size() + 1);
        } catch (const StructureError&) {
        }
    }
}

// ---- texts ----

TEST(DxfText, TextsAreDecodedAsTheFileDeclares) {
    struct Case {
        const char* what;
        const char* ver;
        const char* cp;
        std::string raw;
        std::string want;
    };
    // Some expected values worked out: the surrogates D83D and DE00 give 0x10000 + 0x3D * 0x400 +
    // 0x200 = 0x1F600. In "\\M+182A0" the 1 selects Shift-JIS and 82A0 is the character's code
    // there. In the last case "\\U+12" has too few digits, and the doubled backslash turns the
    // following U+0041 into plain text.
    const Case cases[] = {
        // TCVN3 bytes must arrive as the Windows-1252 / -1258 characters the repair expects.
        {"1252 TCVN3", "AC1015", "ANSI_1252", "x\xB7 Nghi Tr\xAD\xEAng", "x\u00B7 Nghi Tr\u00AD\u00EAng"},
        {"1252 undefined byte", "AC1015", "ANSI_1252", "\x81\x80", "\u0081\u20AC"},
        {"1258 tone marks stay separate", "AC1015", "ANSI_1258", "a\xCC\xD2\xDE\xEC\xF2\xD0\xFE",
         "a\u0300\u0309\u0303\u0301\u0323\u0110\u20AB"},
        {"no code page means 1252", "AC1009", "", "\xC4\xDC\xD6", "\u00C4\u00DC\u00D6"},
        {"1251 through the system", "AC1015", "ANSI_1251", "\xCF\xF0\xE8", "\u041F\u0440\u0438"},
        {"2007 is UTF-8", "AC1021", "ANSI_1252", "x\xC3\xA3 Nghi", "x\u00E3 Nghi"},
        {"2007 bytes that are not UTF-8 fall back", "AC1021", "ANSI_1252", "\xB7", "\u00B7"},
        {"unicode escapes", "AC1009", "ANSI_1252", "AB\\U+03B1\\U+03b2", "AB\u03B1\u03B2"},
        {"surrogate pair", "AC1015", "ANSI_1252", "\\U+D83D\\U+DE00", "\U0001F600"},
        {"shift-jis escape", "AC1015", "ANSI_1252", "\\M+182A0", "\u3042"},
        {"not an escape", "AC1015", "ANSI_1252", "\\P\\U+12\\\\U+0041", "\\P\\U+12\\\\U+0041"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pairs p = header(c.ver, c.cp);
        p.insert(p.end(), {{0, "SECTION"}, {2, "ENTITIES"}, {0, "TEXT"}, {1, c.raw}, {0, "ENDSEC"}, {0, "EOF"}});
        Document d = read_document(to_dxf(p));
        // Stops the case before element 0 is read from an empty list.
        ASSERT_EQ(d.model_space().size(), 1u);
        EXPECT_EQ(d.text(*d.model_space()[0].find(1)), c.want);
    }
}

TEST(DxfText, CodePageNamesMapToWindowsCodePages) {
    EXPECT_EQ(codepage_number("ANSI_1258"), 1258u);
    EXPECT_EQ(codepage_number("ansi_1251"), 1251u);
    EXPECT_EQ(codepage_number("dos850"), 850u);
    // Names without a usable number, and the empty name, fall back to 1252.
    EXPECT_EQ(codepage_number("ASCII"), 1252u);
    EXPECT_EQ(codepage_number(""), 1252u);
}

TEST(DxfAci, PaletteFollowsTheStandardTable) {
    // Values of AutoCAD's colour dialog.
    const std::pair<int, Rgb> cases[] = {
        {1, {255, 0, 0}},   {7, {255, 255, 255}},  {8, {128, 128, 128}}, {9, {192, 192, 192}},
        {10, {255, 0, 0}},  {11, {255, 127, 127}}, {12, {204, 0, 0}},    {19, {76, 38, 38}},
        {20, {255, 63, 0}}, {21, {255, 159, 127}}, {35, {153, 114, 76}}, {45, {153, 133, 76}},
        {59, {76, 76, 38}}, {60, {191, 255, 0}},   {250, {51, 51, 51}},  {255, {255, 255, 255}},
    };
    for (const auto& [i, rgb] : cases) {
        SCOPED_TRACE(i);
        // The expected values are cut, not rounded: entry 20 lies 15 of 60 degrees from red, 255 *
        // 15 / 60 = 63.75, and its green is 63.
        EXPECT_EQ(aci_color(i), rgb);
    }
    // 0 and 256 stand for "by block" and "by layer", so they have no colour of their own; the
    // palette runs from 1 to 255.
    EXPECT_EQ(aci_color(0), std::nullopt);
    EXPECT_EQ(aci_color(256), std::nullopt);
}

// ---- real drawings ----

namespace {

fs::path shared_dxf(const char* name) {
    return fs::path(DOVIVI_SHARED_FIXTURES) / "dxf" / name;
}

}  // namespace

// Model-space entity counts as listed for the collection (paper space and sub-entities excluded).
TEST(DxfDocumentFixtures, EveryRealDrawingReadsWithItsModelSpace) {
    if (!fs::exists(fs::path(DOVIVI_SHARED_FIXTURES) / "dxf")) GTEST_SKIP() << "shared fixtures absent";
    const std::map<std::string, std::size_t> counts = {
        {"acadsharp_sample_2004.dxf", 163},
        {"acadsharp_sample_2018.dxf", 163},
        {"acadsharp_sample_r12.dxf", 157},
        {"dxfparser_api_cw750_details.dxf", 1372},
        {"ezdxf_colors_truecolor_byblock.dxf", 28},
        {"ezdxf_text_mtext_attdef.dxf", 222},
        {"ezdxf_us_main_10k_lines.dxf", 10053},
        {"gdal_assorted_r2000_recover.dxf", 10},
        {"gdal_binary_r2000.dxf", 1},
        {"gdal_hatch_ocs_arc_ellipse.dxf", 10},
        {"libredwg_example_r14.dxf", 67},
        {"qcad_text_latin_ext_2010.dxf", 285},
        {"gdal_hatch_broken.dxf", 3},
        {"gdal_hatch_ellipse_edges_min.dxf", 2},
    };
    // Counts the listed drawings actually met. Without it, a file missing from the directory would
    // go unnoticed, since the loop visits only what exists.
    std::size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(DOVIVI_SHARED_FIXTURES) / "dxf")) {
        std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        Document d = read_document(entry.path());
        EXPECT_FALSE(d.model_space().empty());
        // The decoded texts are thrown away: the point is that decoding real content does not
        // throw.
        for (const Entity& e : d.model_space())
            for (const Tag& t : e.tags)
                if (t.code == 1) (void)d.text(t);
        // Drawings that are not in the table are still read and must have a model space; only
        // their count goes unchecked.
        if (auto it = counts.find(name); it != counts.end()) {
            EXPECT_EQ(d.model_space().size(), it->second);
            ++seen;
        }
    }
    EXPECT_EQ(seen, counts.size());
}

TEST(DxfDocumentFixtures, BinaryDrawingReadsLikeAnAsciiOne) {
    // This data directory has no skip check, unlike the shared fixtures, so its files must be
    // present wherever the tests run.
    Document d = read_document(fs::path(DOVIVI_TEST_DATA) / "dxf_layer" / "gdal_binary_r2000.dxf");
    EXPECT_TRUE(d.binary());
    EXPECT_FALSE(d.recovered());
    EXPECT_EQ(d.acadver(), "AC1015");
    EXPECT_EQ(d.codepage(), "ANSI_1252");
    ASSERT_EQ(types(d), (std::vector<std::string>{"TEXT"}));
    const Entity& t = d.model_space()[0];
    EXPECT_EQ(d.text(*t.find(1)), "ezdxf");
    // NaN is the value returned when the tag is missing, so this line fails both for an absent
    // coordinate and for one that is not finite.
    EXPECT_TRUE(std::isfinite(t.get_double(10, std::nan(""))));
    // Shows that a binary coordinate stays a double in the tag and is not turned into text first.
    EXPECT_EQ(t.find(10)->type, ValueType::f64);
    EXPECT_NE(d.layer("0"), nullptr);
}

TEST(DxfDocumentFixtures, CutHatchFileIsRecovered) {
    Document d = read_document(fs::path(DOVIVI_TEST_DATA) / "dxf_layer" / "gdal_hatch_broken.dxf");
    EXPECT_TRUE(d.recovered());
    EXPECT_EQ(types(d), (std::vector<std::string>{"HATCH", "HATCH", "HATCH"}));
}

TEST(DxfDocumentFixtures, LayerDeclaredAnsiButHoldingUtf8DecodesAsDeclared) {
    if (!fs::exists(shared_dxf("gdal_utf8_in_ansi1252.dxf"))) GTEST_SKIP() << "shared fixtures absent";
    Document d = read_document(shared_dxf("gdal_utf8_in_ansi1252.dxf"));
    // The UTF-8 bytes C3 A9 are read as two Windows-1252 characters. The reader follows the
    // declared code page and does not guess, so the layer is found only under the doubled
    // spelling.
    EXPECT_NE(d.layer("\u00C3\u00A9ven"), nullptr);
}
