// Recognition of the coordinate system from an extent and of the province from texts.

#include "core/geo/crs_guess.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/geo/vn2000.hpp"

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
        // Texts are joined with a space, so a name split over two texts still reads.
        {{"tỉnh", "Cà Mau"}, "Cà Mau", 1},
        {{}, std::nullopt, 0},
        {{"", ""}, std::nullopt, 0},
        {{"\xff\xfe tỉnh Sơn La"}, "Sơn La", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texts.empty() ? std::string("(none)") : c.texts.front());
        const ProvinceGuess g = guess_province(c.texts);
        EXPECT_EQ(g.province, c.province);
        EXPECT_EQ(g.hits, c.hits);
    }
}

}  // namespace
}  // namespace dovivi
