#include "core/readers/tcvn3.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace dovivi::tcvn3 {
namespace {

using detail::FracKind;

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

// The VN3 table of TCVN 5712:1993, byte by byte; written out again here from the standard's
// table so that a slip in the module's table shows up as a mismatch.
const std::map<unsigned, std::string> VN3 = {
    {161, "Ă"}, {162, "Â"}, {163, "Ê"}, {164, "Ô"}, {165, "Ơ"}, {166, "Ư"}, {167, "Đ"}, {168, "ă"}, {169, "â"},
    {170, "ê"}, {171, "ô"}, {172, "ơ"}, {173, "ư"}, {174, "đ"}, {181, "à"}, {182, "ả"}, {183, "ã"}, {184, "á"},
    {185, "ạ"}, {187, "ằ"}, {188, "ẳ"}, {189, "ẵ"}, {190, "ắ"}, {198, "ặ"}, {199, "ầ"}, {200, "ẩ"}, {201, "ẫ"},
    {202, "ấ"}, {203, "ậ"}, {204, "è"}, {206, "ẻ"}, {207, "ẽ"}, {208, "é"}, {209, "ẹ"}, {210, "ề"}, {211, "ể"},
    {212, "ễ"}, {213, "ế"}, {214, "ệ"}, {215, "ì"}, {216, "ỉ"}, {220, "ĩ"}, {221, "í"}, {222, "ị"}, {223, "ò"},
    {225, "ỏ"}, {226, "õ"}, {227, "ó"}, {228, "ọ"}, {229, "ồ"}, {230, "ổ"}, {231, "ỗ"}, {232, "ố"}, {233, "ộ"},
    {234, "ờ"}, {235, "ở"}, {236, "ỡ"}, {237, "ớ"}, {238, "ợ"}, {239, "ù"}, {241, "ủ"}, {242, "ũ"}, {243, "ú"},
    {244, "ụ"}, {245, "ừ"}, {246, "ử"}, {247, "ữ"}, {248, "ứ"}, {249, "ự"}, {250, "ỳ"}, {251, "ỷ"}, {252, "ỹ"},
    {253, "ý"}, {254, "ỵ"},
};

TEST(Tcvn3Tables, EveryLatin1FormOfATableByteBecomesItsLetterAndNoOtherByteChanges) {
    ASSERT_EQ(VN3.size(), 74u);
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        SCOPED_TRACE(b);
        std::string c = utf8(b);
        auto it = VN3.find(b);
        EXPECT_EQ(to_unicode(c, true), it == VN3.end() ? c : it->second);
    }
}

TEST(Tcvn3Tables, WindowsCp1258FormsAndTheDiameterSignAreKeysToo) {
    const std::pair<char32_t, const char*> cases[] = {
        {0x0300, "è"}, {0x0110, "é"}, {0x0309, "ề"}, {0x01A0, "ế"}, {0x01AF, "í"}, {0x0303, "ị"}, {0x0103, "ó"},
        {0x0301, "ỡ"}, {0x0323, "ũ"}, {0x01A1, "ừ"}, {0x01B0, "ý"}, {0x20AB, "ỵ"}, {0x2205, "ỉ"},
    };
    for (auto [c, want] : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_EQ(to_unicode(utf8(c), true), want);
    }
}

TEST(Tcvn3Tables, HoldExactly87KeysAnd51StrongCharacters) {
    int keys = 0;
    int strong = 0;
    for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string s = utf8(c);
        keys += detail::_convertible(s);
        strong += is_tcvn3(s);
    }
    EXPECT_EQ(keys, 87);
    EXPECT_EQ(strong, 51);
    // Letters that Unicode Vietnamese uses too are weak: "á", "é", "ô", "ú", "ý" alone never convert.
    for (const char* weak : {"á", "é", "ô", "ú", "ý", "È", "ă", "Đ"}) EXPECT_FALSE(is_tcvn3(weak)) << weak;
}

TEST(Tcvn3ToUnicode, RepairsTheSelfTestPlaceName) {
    std::string legacy = "x\u00B7 Nghi Tr\u00AD\u00EAng";
    EXPECT_EQ(to_unicode(legacy), "xã Nghi Trường");
    EXPECT_EQ(convert_all({legacy}), std::vector<std::string>{"xã Nghi Trường"});
}

TEST(Tcvn3ToUnicode, LeavesEmptyAsciiAndGenuineUnicodeTextsAlone) {
    for (const char* t : {"", "ABC 123", "Lot 12-B", "Đường Lê Lợi", "Thửa đất số 5", "Hà Nội"}) {
        EXPECT_EQ(to_unicode(t), t);
        EXPECT_EQ(to_unicode(t, true), t) << "no key outside ASCII or a letter outside the table";
    }
}

// The rule converts a few Latin-1 texts that were never TCVN3: "Ü" (220), "Ö" (214) and "ß" (223)
// are strong.
// Vietnamese drawings far outnumber German ones among our users, so this stays.
TEST(Tcvn3ToUnicode, ConvertsAGermanTextWithStrongUmlautsOnPurpose) {
    EXPECT_EQ(to_unicode("ABCÄÜÖ"), "ABCÄĨỆ");
    EXPECT_EQ(convert_all({"ABCÄÜÖ", "Straße"}), (std::vector<std::string>{"ABCÄĨỆ", "Straòe"}));
}

TEST(Tcvn3ToUnicode, ResolvesPercentCodes) {
    const std::pair<const char*, const char*> cases[] = {
        {"%%c200", "ỉ200"},                      // diameter: strong once it is "∅", so the text converts
        {"%%C", "ỉ"},                            //
        {"\u2205 300", "ỉ 300"},                 //
        {"45%%d", "45°"},                        // ASCII and a degree sign: nothing to convert
        {"%%p0.5", "±0.5"},                      //
        {"45%%d h\u00AD\u00EDng", "45° hướng"},  // "°" is no key: it survives conversion
        {"%%227", "ó"},                          // a TCVN3 byte code forces conversion
        {"%%065B", "AB"},                        //
        {"%%999", "%%999"},                      //
        {"%%129", "\uFFFD"},                     // undefined in Windows-1252
        {"%%uLine%%U %%oA%%O %%kB", "Line A B"},
        {"100%%%", "100%"},
        {"%%%u", "%"},  // "%%u" is matched from the second percent sign
    };
    for (auto [in, want] : cases) EXPECT_EQ(to_unicode(in), want) << in;
}

TEST(Tcvn3FracByte, CoversBytes129To191ExactlyOnce) {
    EXPECT_EQ(detail::_frac_byte(1, 2), 129u);
    EXPECT_EQ(detail::_frac_byte(3, 4), 131u);
    EXPECT_EQ(detail::_frac_byte(31, 32), 159u);
    EXPECT_EQ(detail::_frac_byte(47, 64), 183u);
    EXPECT_EQ(detail::_frac_byte(63, 64), 191u);
    std::set<unsigned> seen;
    for (int b = 0; b <= 99; ++b)
        for (int a = 0; a <= 99; ++a)
            if (auto v = detail::_frac_byte(a, b)) {
                EXPECT_TRUE(seen.insert(*v).second) << a << "/" << b;
            }
    EXPECT_EQ(seen.size(), 63u);
    EXPECT_EQ(*seen.begin(), 129u);
    EXPECT_EQ(*seen.rbegin(), 191u);
    for (auto [a, b] : {std::pair{2, 4}, {1, 3}, {0, 2}, {3, 2}, {1, 128}, {-1, 2}})
        EXPECT_FALSE(detail::_frac_byte(a, b)) << a << "/" << b;
}

TEST(Tcvn3Unfraction, RestoresCodedBytesOrLeavesTheTextAlone) {
    struct Case {
        const char* in;
        const char* out;
        FracKind kind;
    };
    const Case cases[] = {
        {"no slash", "no slash", FracKind::none},
        {"x 47/64  Nghi", "x\u00B7 Nghi", FracKind::tcvn3},  // the token's own spaces vanish
        {"Bolt 7/16", "Bolt 7/16", FracKind::none},          // one token, at the end
        {"Bolt 7/16  ", "Bolt 7/16  ", FracKind::none},      // trailing blanks do not count
        {"a 3/35  1/2 b", "a 3/35  1/2 b", FracKind::none},  // one invalid token spoils all
        {"a 2/4  1/2 b", "a 2/4  1/2 b", FracKind::none},    // even numerator
        {"a 123/4  b", "a 123/4  b", FracKind::none},        // three digits are no numerator
        {"1/2 3/4", "1/2 3/4", FracKind::none},              // no leading space
        // Two tokens are taken as codes even when meant literally (129 is undefined in
        // Windows-1252 and stays U+0081; 131 is "ƒ").
        {"size 1/2 or 3/4 in", "size\u0081or\u0192in", FracKind::tcvn3},
        {"a 1/2 3/4", "a\u00813/4", FracKind::tcvn3},  // the first token took the only space
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = detail::_unfraction(c.in);
        EXPECT_EQ(r.text, c.out);
        EXPECT_EQ(r.kind, c.kind);
    }
}

TEST(Tcvn3Unfraction, PlainSegmentsOfAFractionTextInvertTheAmbiguousBytes) {
    // Each character stands before the coded byte 183 ("·", which ends as "ã").
    const std::pair<const char*, const char*> cases[] = {
        {"£", "ấ"}, {"¤", "ễ"}, {"©", "õ"}, {"ª", "ờ"}, {"«", "ụ"}, {"·", "ó"}, {"¸", "ỏ"}, {"Ì", "ố"}, {"\u0300", "ố"},
        {"Ð", "ộ"}, {"Đ", "ộ"}, {"Ý", "ớ"}, {"Ư", "ớ"}, {"â", "ừ"}, {"ï", "ự"}, {"¢", "Â"}, {"µ", "à"}, {"®", "đ"},
    };
    for (auto [c, want] : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(to_unicode(std::string(c) + " 47/64  x"), std::string(want) + "ã x");
    }
}

TEST(Tcvn3Unfraction, DecodesFractionCodedUtf8WithoutCaseRepair) {
    // EF BB BF "Nguy" E1 BB 85 "n" with 0xBB, 0xBF, 0x85 as fractions and E1 as the cedilla.
    EXPECT_EQ(to_unicode("ï 55/64  63/64 Nguy¸ 55/64  3/8 n"), "Nguyễn");
    EXPECT_EQ(to_unicode("ï 55/64  63/64 NGUy¸ 55/64  3/8 N"), "NGUyễN");
    // A lone continuation byte is no UTF-8: it becomes U+FFFD, never an error.
    EXPECT_EQ(to_unicode("ï 55/64  63/64 A 1/2  B"), "A\uFFFD B");
    auto r = detail::_unfraction("ï 55/64  63/64 Nguy¸ 55/64  3/8 n");
    EXPECT_EQ(r.kind, FracKind::unicode);
}

TEST(Tcvn3FixCase, UpperCasesLinesFromCapitalFontsOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"ĐƯỜNG", "ĐƯỜNG"},
        {"THửA đấT", "THỬA ĐẤT"},          // ASCII letters all capitals
        {"Khu TRườNG", "KHU TRƯỜNG"},      // a word of ASCII capitals and Vietnamese lowercase
        {"Khu tĂng", "KHU TĂNG"},          // a capital code inside a lowercase word
        {"Đường Lê Lợi", "Đường Lê Lợi"},  // a capital code as a word's first letter does not count
        {"Nguyễn Văn A", "Nguyễn Văn A"},
        {"SỐ", "SỐ"},
        {"aĐ", "AĐ"},
        {"XYß", "XYSS"},  // full case mapping
    };
    for (auto [in, want] : cases) EXPECT_EQ(detail::_fix_case(in), want) << in;
    // Through the repair, per line.
    EXPECT_EQ(to_unicode("TH\u00F6A \u00AE\u00CAT\n\u00A7\u00AD\u00EAng L\u00AA"), "THỬA ĐẤT\nĐường Lê");
}

TEST(Tcvn3ConvertAll, ForcesWeakTextsOnlyWhenEnoughTextsAreClearlyTcvn3) {
    // "Tõ" holds only a weak letter (245, "ừ"); "Hà Nội" holds a letter outside the table.
    std::vector<std::string> two_strong = {"x\u00B7", "Tr\u00AD\u00EAng", "T\u00F5", "Hà Nội"};
    EXPECT_EQ(convert_all(two_strong), (std::vector<std::string>{"xã", "Trường", "T\u00F5", "Hà Nội"}));

    std::vector<std::string> ten = {
        "x\u00B7", "Tr\u00AD\u00EAng", "\u00AE\u00EAng", "T\u00F5", "Hà Nội", "é", "ô", "ú", "ý", "á"};
    // Three strong of ten non-ASCII texts: every convertible one is converted.
    std::vector<std::string> want = {"xã", "Trường", "đờng", "Từ", "Hà Nội", "ộ", "ụ", "ỳ", "ý", "ỏ"};
    EXPECT_EQ(convert_all(ten), want);

    // Empty and ASCII texts keep their places.
    EXPECT_EQ(convert_all({"", "A", "x\u00B7", ""}), (std::vector<std::string>{"", "A", "xã", ""}));
    EXPECT_TRUE(convert_all({}).empty());
}

TEST(Tcvn3ConvertAll, CountsPercentCodesAsMarksOnlyInNonAsciiTexts) {
    // Three ASCII "%%d" texts do not force; three non-ASCII texts with "%%" do.
    EXPECT_EQ(convert_all({"%%d", "%%d", "%%d", "T\u00F5"})[3], "T\u00F5");
    EXPECT_EQ(convert_all({"é%%d", "é%%d", "é%%d", "T\u00F5"})[3], "Từ");
}

}  // namespace
}  // namespace dovivi::tcvn3
