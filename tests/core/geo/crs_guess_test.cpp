// Recognition of the coordinate system from an extent and of the province from texts.

#include "core/geo/crs_guess.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/geo/vn2000.hpp"
#include "core/model/feedback.hpp"

namespace dovivi {
namespace {

const std::string NOT_RECOGNISED =
    "Không nhận ra hệ tọa độ: tọa độ có thể là hệ giả định/cục bộ hoặc đơn vị mm. Cần kiểm tra lại bản vẽ.";

TEST(GuessCrs, RecognisesDegreesAndVn2000InEitherAxisOrder) {
    const struct {
        double xmin, ymin, xmax, ymax;
        std::optional<std::string> mode;
        bool swap;
        std::string note;
    } cases[] = {
        {105.2, 20.9, 105.9, 21.4, "wgs84", false, "Tọa độ dạng độ (WGS84), kinh độ/vĩ độ."},
        {20.9, 105.2, 21.4, 105.9, "wgs84", true, "Tọa độ dạng độ nhưng bị đảo (vĩ độ, kinh độ)."},
        {560000, 2300000, 590000, 2330000, "vn2000_3", false,
         "Có vẻ là VN-2000 (X = Đông, Y = Bắc). Hãy chọn đúng tỉnh."},
        {2300000, 560000, 2330000, 590000, "vn2000_3", true,
         "Có vẻ là VN-2000 nhưng X/Y bị đảo (X = Bắc). Đã bật Đảo X/Y."},
        // Only the minima decide the Vietnam window; the maxima just have to be degrees.
        {119.0, 24.0, 179.0, 89.0, "wgs84", false, "Tọa độ dạng độ (WGS84), kinh độ/vĩ độ."},
        {0, 0, 1000, 800, std::nullopt, false, NOT_RECOGNISED},
        {99, 20.9, 105.9, 21.4, std::nullopt, false, NOT_RECOGNISED},
        // x high above 900000 fails the easting test, y low below 900000 the northing test.
        {560000, 2300000, 950000, 2330000, std::nullopt, false, NOT_RECOGNISED},
        {560000, 850000, 590000, 2300000, std::nullopt, false, NOT_RECOGNISED},
        {std::numeric_limits<double>::quiet_NaN(), 0, 1, 1, std::nullopt, false, NOT_RECOGNISED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.xmin) + " " + std::to_string(c.ymin));
        const CrsGuess g = guess_crs(c.xmin, c.ymin, c.xmax, c.ymax);
        EXPECT_EQ(g.mode, c.mode);
        EXPECT_EQ(g.swap, c.swap);
        EXPECT_EQ(g.note, c.note);
    }
}

TEST(Fold, StripsMarksFoldsDAndCollapsesWhiteSpace) {
    EXPECT_EQ(detail::_fold("ĐẮK  LẮK\t\nđường"), "dak lak duong");
    EXPECT_EQ(detail::_fold(" Thừa Thiên Huế "), " thua thien hue ");
    EXPECT_EQ(detail::_fold("TP. Hồ Chí Minh"), "tp. ho chi minh");
}

TEST(ProvinceTables, HoldEveryProvinceInOrderWithAReadableMeridian) {
    EXPECT_EQ(PROVINCE_MERIDIANS.front().name, "An Giang");
    EXPECT_EQ(PROVINCE_MERIDIANS[57].name, "TP. Hồ Chí Minh");
    EXPECT_EQ(PROVINCE_MERIDIANS.back().name, "Yên Bái");
    for (const auto& e : PROVINCE_MERIDIANS) {
        const double m = parse_degrees(e.meridian);
        EXPECT_TRUE(m >= 103.0 && m <= 108.5) << e.name;
    }
    // The folded names are the matching keys; no key may repeat.
    for (std::size_t i = 0; i < PROVINCE_MERIDIANS.size(); ++i)
        for (std::size_t j = i + 1; j < PROVINCE_MERIDIANS.size(); ++j)
            EXPECT_NE(detail::_fold(PROVINCE_MERIDIANS[i].name), detail::_fold(PROVINCE_MERIDIANS[j].name));
    EXPECT_EQ(province_meridian("Nghệ An"), "104°45'");
    EXPECT_EQ(province_meridian("nghe an"), std::nullopt);
    EXPECT_EQ(zone6_meridian("Múi 49 (111°)"), "111");
}

TEST(GuessProvince, CountsNamesAfterTheWordTinhAndTheCityWords) {
    using Texts = std::vector<std::string>;
    const struct {
        Texts texts;
        std::optional<std::string> province;
        int hits;
    } cases[] = {
        {{"UBND TỈNH NGHỆ AN", "tỉnh: Nghệ An"}, "Nghệ An", 2},
        {{"đường Thái Nguyên"}, std::nullopt, 0},
        {{"THÀNH PHỐ HỒ CHÍ MINH", "TP.HCM"}, "TP. Hồ Chí Minh", 1},
        {{"TP. Hồ Chí Minh"}, "TP. Hồ Chí Minh", 1},
        {{"tp Hồ Chí Minh", "tỉnh Hồ Chí Minh"}, "TP. Hồ Chí Minh", 2},
        {{"tỉnh Hà Nam", "tỉnh Nam Định", "tỉnh Nam Định", "tỉnh Hà Nam"}, "Hà Nam", 2},
        {{"Tỉnh  Bà  Rịa - Vũng Tàu"}, "Bà Rịa - Vũng Tàu", 1},
        {{"tỉnh Bà Rịa-Vũng Tàu"}, std::nullopt, 0},
        // Word boundaries on both sides.
        {{"xtỉnh Long An"}, std::nullopt, 0},
        {{"tỉnh Long Anh"}, std::nullopt, 0},
        {{"tỉnh Long An1"}, std::nullopt, 0},
        {{"(tỉnh Long An)"}, "Long An", 1},
        {{"жtỉnh Long An"}, std::nullopt, 0},  // a letter that does not fold to ASCII
        {{"—tỉnh Long An"}, "Long An", 1},
        {{"ĐTỈNH LONG AN", "tỉnh Long An,tỉnh Long An tỉnh tỉnh Long An"}, "Long An", 3},
        // Texts are joined with a space, so a name split over two texts still reads.
        {{"tỉnh", "Cà Mau"}, "Cà Mau", 1},
        {{}, std::nullopt, 0},
        {{"", ""}, std::nullopt, 0},
        {{"\xff\xfe tỉnh Sơn La"}, "Sơn La", 1},
        // A match that starts inside the previous one of the same name does not count.
        {{"tỉnh Hà Tĩnh Hà Tĩnh"}, "Hà Tĩnh", 1},
        {{"tỉnh:Nghệ An"}, std::nullopt, 0},
        // The 2025 units: Huế is Thừa Thiên Huế, and both names count together; the six
        // city-level units are also named after "thành phố" / "TP"; a provincial city is not.
        {{"THÀNH PHỐ HUẾ"}, "Thừa Thiên Huế", 1},
        {{"tỉnh Thừa Thiên Huế", "TP. Huế", "tỉnh Quảng Trị"}, "Thừa Thiên Huế", 2},
        {{"UBND thành phố Hà Nội"}, "Hà Nội", 1},
        {{"tp Cần Thơ", "thành phố Thái Nguyên"}, "Cần Thơ", 1},
        {{"thành phố Thái Nguyên"}, std::nullopt, 0},
        // A merged unit's name gives its namesake member; the settling happens elsewhere.
        {{"QUY HOẠCH TỈNH GIA LAI"}, "Gia Lai", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texts.empty() ? std::string("(none)") : c.texts.front());
        const ProvinceGuess g = guess_province(c.texts);
        EXPECT_EQ(g.province, c.province);
        EXPECT_EQ(g.hits, c.hits);
    }
}

TEST(ScanProvinces, FindsOldUnitsNamedAsSuchAndGroupsNamesByWhatTheyStandFor) {
    const std::vector<std::string> texts = {"tỉnh Gia Lai cũ", "Bình Định (cũ)",      "khu dân cư",   "Hà Nam cũng",
                                            "TỈNH GIA LAI",    "tỉnh Thừa Thiên Huế", "Thành phố Huế"};
    const ProvinceScan scan = scan_provinces(texts);
    for (std::size_t i = 0; i < PROVINCE_MERIDIANS.size(); ++i) {
        const auto name = PROVINCE_MERIDIANS[i].name;
        SCOPED_TRACE(std::string(name));
        EXPECT_EQ(scan.marked_old[i], name == "Gia Lai" || name == "Bình Định" ? 1 : 0);
    }
    const auto readings = province_readings(scan);
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_EQ(readings[0].name, "Gia Lai");
    ASSERT_TRUE(readings[0].unit);
    EXPECT_TRUE(UNITS_2025[*readings[0].unit].mixed);
    EXPECT_EQ(readings[0].members,
              (std::vector<std::size_t>{*province_index("Gia Lai"), *province_index("Bình Định")}));
    EXPECT_EQ(readings[0].hits, 2);
    EXPECT_EQ(readings[1].name, "Thừa Thiên Huế");
    EXPECT_EQ(readings[1].members, std::vector<std::size_t>{*province_index("Thừa Thiên Huế")});
    EXPECT_EQ(readings[1].hits, 2);

    // The features' texts are scanned alike, without the other kinds.
    std::vector<Feature> fs;
    for (const auto& t : texts) {
        Feature f(Kind::text, "0", {{0, 0}});
        f.text = t;
        fs.push_back(std::move(f));
    }
    Feature line(Kind::line, "0", {{0, 0}, {1, 1}});
    line.text = "tỉnh Nghệ An";
    fs.push_back(line);
    const ProvinceScan from_features = scan_provinces(std::span<const Feature>(fs));
    EXPECT_EQ(from_features.hits, scan.hits);
    EXPECT_EQ(from_features.marked_old, scan.marked_old);
}

// The folding the matching keys are made with, written the plain way: NFD of the whole text.
std::string reference_fold(const std::string& text) {
    std::string pre;
    for (std::size_t i = 0; i < text.size();) {
        utf8proc_int32_t c = -1;
        const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                        static_cast<utf8proc_ssize_t>(text.size() - i), &c);
        if (n <= 0) {
            ++i;
            continue;
        }
        i += static_cast<std::size_t>(n);
        if (c == 0x0111) c = 'd';
        if (c == 0x0110) c = 'D';
        utf8proc_uint8_t buf[4];
        pre.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(utf8proc_encode_char(c, buf)));
    }
    utf8proc_uint8_t* nfd = utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(pre.c_str()));
    std::string out;
    bool space = false;
    for (const utf8proc_uint8_t* p = nfd; *p;) {
        utf8proc_int32_t c = -1;
        p += utf8proc_iterate(p, -1, &c);
        const auto cat = utf8proc_category(c);
        if (cat == UTF8PROC_CATEGORY_MN) continue;
        const bool white = c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 ||
                           cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
        if (white) {
            if (!space) out += ' ';
            space = true;
            continue;
        }
        space = false;
        utf8proc_uint8_t buf[4];
        out.append(reinterpret_cast<const char*>(buf),
                   static_cast<std::size_t>(utf8proc_encode_char(utf8proc_tolower(c), buf)));
    }
    std::free(nfd);
    return out;
}

TEST(Fold, AgreesWithPlainNfdFoldingOnEveryCodePointAndOnMixedText) {
    for (utf8proc_int32_t c = 1; c < 0x3100; ++c) {
        if (c >= 0xD800 && c < 0xE000) continue;
        utf8proc_uint8_t buf[4];
        const std::string text =
            "A" +
            std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(utf8proc_encode_char(c, buf))) +
            "b";
        ASSERT_EQ(detail::_fold(text), reference_fold(text)) << std::hex << c;
    }
    // Vietnamese in NFC and NFD, spaces of several kinds, stray bytes, overlong and surrogate forms.
    const std::vector<std::string> pieces = {
        "Đắk",      "Lắk",          "ĐỒNG", "Tháp",     "Huế",          "e\xcc\x81", " ", "  ", "\t",
        "\xc2\xa0", "\xe3\x80\x80", "\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe1\xbb",  "Ỹ", "ǅ",  "x"};
    // Plain ASCII is folded eight bytes at a time: runs of it, of every length and at every
    // offset, around the bytes that stop a run (every ASCII byte is among the pieces).
    std::vector<std::string> ascii = pieces;
    for (const char* run : {"ONT", "CLN\\P123/4567.8", "@AZ[`az{~\x7f", "QUY HOACH TINH"}) ascii.push_back(run);
    for (int c = 1; c < 0x80; ++c) ascii.emplace_back(1, static_cast<char>(c));
    std::mt19937 rng(5);
    for (int round = 0; round < 4000; ++round) {
        const std::vector<std::string>& from = round % 2 ? ascii : pieces;
        std::string text;
        for (int k = 0; k < 8; ++k) text += from[rng() % from.size()];
        ASSERT_EQ(detail::_fold(text), reference_fold(text)) << text;
    }
}

TEST(Fold, LongTextsOfCharactersOutsideTheTableFoldAsShortOnesDo) {
    // Symbols, CJK, emoji, Hangul (whose jamo take twice the bytes), letters that decompose,
    // white space the table does not hold, and some it does.
    const std::vector<std::string> pieces = {"①",   "→", "中",     "😀",      "\u2126", "\u212B", "가",
                                             "Đắk", " ", "\u3000", "\u2028", "x",      "\xff"};
    std::mt19937 rng(9);
    std::string text;
    for (int k = 0; k < 200000; ++k) text += pieces[rng() % pieces.size()];
    ASSERT_EQ(detail::_fold(text), reference_fold(text));
}

TEST(ScanProvinces, ACancelledFeedbackStopsFoldingAndScanningInsideOneLongText) {
    // Three megabytes in one text: the flag is looked at inside it, not only between texts.
    std::string text;
    while (text.size() < 3'000'000) text += "Bản đồ quy hoạch tỉnh Nghệ An ① ";
    std::vector<Feature> fs(1, Feature(Kind::text, "CHU", {{0, 0}}));
    fs[0].text = text;
    const std::string folded = detail::_fold(text);

    Feedback cancelled;
    cancelled.cancel();
    std::string out;
    EXPECT_THROW(detail::_fold_append(out, text, &cancelled), Cancelled);
    EXPECT_THROW(detail::_scan_folded(folded, &cancelled), Cancelled);
    EXPECT_THROW(scan_provinces(std::span<const Feature>(fs), nullptr, &cancelled), Cancelled);

    // A feedback that is not cancelled changes nothing.
    Feedback running;
    const ProvinceScan with = scan_provinces(std::span<const Feature>(fs), nullptr, &running);
    const ProvinceScan without = scan_provinces(std::span<const Feature>(fs));
    EXPECT_EQ(with.hits, without.hits);
    EXPECT_GT(*std::max_element(with.hits.begin(), with.hits.end()), 0);
}

TEST(ProvinceTables, JoinEveryOldProvinceToOneUnitAndFlagTheMixedOnes) {
    std::array<int, 63> seen{};
    int mixed = 0;
    for (const Unit2025& u : UNITS_2025) {
        SCOPED_TRACE(std::string(u.name));
        std::set<std::string_view> meridians;
        for (auto id : u.members()) {
            ASSERT_TRUE(id >= 0 && id < 63);
            ++seen[static_cast<std::size_t>(id)];
            meridians.insert(PROVINCE_MERIDIANS[static_cast<std::size_t>(id)].meridian);
        }
        EXPECT_EQ(u.mixed, meridians.size() > 1);
        mixed += u.mixed ? 1 : 0;
        // Every unit but Huế reuses a member's name.
        if (u.name != "Huế") {
            const auto own = province_index(u.name);
            ASSERT_TRUE(own);
            EXPECT_NE(std::find(u.members().begin(), u.members().end(), static_cast<std::int8_t>(*own)),
                      u.members().end());
        }
    }
    EXPECT_EQ(mixed, 17);
    for (std::size_t i = 0; i < 63; ++i) {
        SCOPED_TRACE(std::string(PROVINCE_MERIDIANS[i].name));
        EXPECT_EQ(seen[i], 1);
        // Each box lies in Vietnam, and the province's 3° zone is centred near it.
        const Box& b = PROVINCE_BOXES[i];
        EXPECT_TRUE(102.0 < b.xmin && b.xmin < b.xmax && b.xmax < 110.0);
        EXPECT_TRUE(8.0 < b.ymin && b.ymin < b.ymax && b.ymax < 23.5);
        const double m = parse_degrees(PROVINCE_MERIDIANS[i].meridian);
        EXPECT_TRUE(m > b.xmin - 1.5 && m < b.xmax + 1.5) << m;
    }
}

TEST(MeridianProblem, RefusesMeridiansOutsideVietnamsZones) {
    const struct {
        double deg;
        const char* text;
        std::optional<std::string> problem;
    } cases[] = {
        {105.0, "105", std::nullopt},
        {99.0, "99", std::nullopt},
        {117.0, "117°00'", std::nullopt},
        {98.99, "98.99", "Kinh tuyến trục 98.99 nằm ngoài các múi của Việt Nam (99°–117°)."},
        {1000.65, "999°99'", "Kinh tuyến trục 999°99' nằm ngoài các múi của Việt Nam (99°–117°)."},
        {-105.0, "-105", "Kinh tuyến trục -105 nằm ngoài các múi của Việt Nam (99°–117°)."},
        {std::numeric_limits<double>::infinity(), "1e999", "Kinh tuyến trục không hợp lệ: '1e999'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(meridian_problem(c.deg, c.text), c.problem);
    }
}

}  // namespace
}  // namespace dovivi
