/*
 * Checks the text, byte and number helpers with tables of inputs and exact expected results. Much
 * of it guards the line between bytes and characters: texts hold UTF-8, and a helper meant for
 * ASCII must leave other bytes alone. The rest covers limits where arithmetic goes wrong quietly,
 * such as rounding up to a full turn, offsets that overflow and counts too large for a double.
 */
#include "core/model/text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/model/byte_reader.hpp"
#include "core/model/features.hpp"
#include "core/model/numfmt.hpp"

namespace dovivi {
namespace {

TEST(Trim, TakesUnicodeWhiteSpaceFromUserTextsAndOnlyAsciiFromFileSyntax) {
    struct Row {
        const char* what;
        std::string in, unicode, ascii;
    };
    // Some literals are split because a hex escape swallows every hex digit after it: "\xA0"
    // followed directly by "145" would be read as one oversized escape.
    const Row rows[] = {
        {"ASCII blanks", " \t\r\nThửa 12\v\f ", "Thửa 12", "Thửa 12"},
        {"no-break and ideographic spaces",
         "\xC2\xA0"
         "145/499\xE3\x80\x80",
         "145/499",
         "\xC2\xA0"
         "145/499\xE3\x80\x80"},
        {"information separators",
         "\x1F"
         "a b\x1C",
         "a b",
         "\x1F"
         "a b\x1C"},
        {"a byte that is not UTF-8 is no space", "\xA0x \xC2", "\xA0x \xC2", "\xA0x \xC2"},
        {"all white", " \xE2\x80\x83 ", "", "\xE2\x80\x83"},
        {"empty", "", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(trim(r.in), r.unicode);
        EXPECT_EQ(trim_ascii(r.in), r.ascii);
    }
}

TEST(Case, ChangesOnlyAsciiLetters) {
    // The letters đ, ư and ờ are made of bytes above 0x7F and pass through unchanged, so only "ng"
    // is raised.
    EXPECT_EQ(upper_ascii("Continuous đường"), "CONTINUOUS đườNG");
    EXPECT_EQ(lower_ascii(".DXF Ă"), ".dxf Ă");
}

TEST(Cp1252, MapsTheHighControlsAndLeavesFiveBytesUndefined) {
    EXPECT_EQ(cp1252_char(0x80), U'€');
    EXPECT_EQ(cp1252_char(0x9F), U'Ÿ');
    EXPECT_EQ(cp1252_char(0xE0), U'à');
    EXPECT_EQ(cp1252_char(0x41), U'A');
    // Zero is the answer for a byte with no character, so callers have to test for it before using
    // the result.
    for (unsigned b : {0x81u, 0x8Du, 0x8Fu, 0x90u, 0x9Du}) EXPECT_EQ(cp1252_char(std::uint8_t(b)), 0u) << b;
}

TEST(ReduceAngle, LandsInZeroTo360) {
    // Adding 360 to -1e-17 rounds to exactly 360, which lies outside the half-open range and must
    // become 0.
    const double rows[][2] = {{-30, 330}, {360, 0}, {725, 5}, {-1e-17, 0}, {0, 0}, {359.5, 359.5}};
    for (const auto& r : rows) EXPECT_EQ(reduce_angle(r[0]), r[1]) << r[0];
}

TEST(ByteReader, ReadsLittleEndianAndRefusesToLeaveItsBytes) {
    // The length is given because the data contains zero bytes, at which a plain C string would
    // end. The last eight bytes are 1.0 as a little-endian double.
    const std::string b("\x01\x02\x03\x04\x05\x06\x07\x08\x00\x00\x00\x00\x00\x00\xF0\x3F", 16);
    const ByteReader r(b);
    EXPECT_EQ(r.u16(0), 0x0201);
    EXPECT_EQ(r.u32(0), 0x04030201u);
    EXPECT_EQ(r.u64(0), 0x0807060504030201ull);
    EXPECT_EQ(r.i16(6), 0x0807);
    EXPECT_EQ(r.f64(8), 1.0);
    // Offsets in a sub-reader count from its own start: 2 + 2 is byte 4 of the whole, giving 05
    // 06.
    EXPECT_EQ(r.sub(2, 4).u16(2), 0x0605);
    EXPECT_THROW(r.u64(9), ShortRead);
    EXPECT_THROW(r.u8(16), ShortRead);
    EXPECT_THROW(r.bytes(15, 2), ShortRead);
    // Needs bytes 1 to 4 of a four-byte window. The parent holds them, but the window's own end is
    // the limit.
    EXPECT_THROW(r.sub(2, 4).u32(1), ShortRead);
    // Adding the two bytes to this offset wraps to 1, which a check of the form offset + size <=
    // length would let through.
    EXPECT_THROW(r.u16(std::size_t(-1)), ShortRead);  // an offset near the top cannot wrap round
}

TEST(NumberFormat, GroupsThousandsOfMeasuresAndCountsAlike) {
    const struct {
        double v;
        int decimals;
        const char* want;
    } rows[] = {
        {1234567.26, 1, "1,234,567.3"},
        {-12345.6, 2, "-12,345.60"},
        {999.94, 1, "999.9"},
        {-100, 0, "-100"},
        {1000, 0, "1,000"},
        {0.5, 4, "0.5000"},
    };
    // The value is rounded before grouping, and a minus sign is not a digit: -100 must not become
    // "-,100".
    for (const auto& r : rows) EXPECT_EQ(fmt_grouped(r.v, r.decimals), r.want) << r.v;
    EXPECT_EQ(fmt_grouped(std::numeric_limits<double>::quiet_NaN(), 1), "nan");
    EXPECT_EQ(group_thousands(0), "0");
    EXPECT_EQ(group_thousands(608787), "608,787");
    // Counts go through integers, exact past the 2^53 where a double starts to round.
    EXPECT_EQ(group_thousands(9007199254740993u), "9,007,199,254,740,993");
}

}  // namespace
}  // namespace dovivi
