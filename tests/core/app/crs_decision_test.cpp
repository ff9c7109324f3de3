// The coordinate decision for a freshly loaded drawing and the applying of stored records.

#include "core/app/crs_decision.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/error.hpp"

namespace dovivi {
namespace {

using json = CrsRecord;

std::vector<Feature> drawing_at(double x, double y, std::vector<std::string> texts = {}) {
    std::vector<Feature> fs;
    fs.emplace_back(Kind::line, "0", Ring{{x, y}, {x + 3000, y + 2000}});
    for (auto& t : texts) {
        Feature f(Kind::text, "0", {{x + 100, y + 100}});
        f.text = std::move(t);
        fs.push_back(std::move(f));
    }
    return fs;
}

CrsState state_with_shift() {
    CrsState s;
    s.dx = 12;
    s.dy = -7;
    s.checked = true;
    return s;
}

TEST(SetCrs, AppliesRecordsByTheWindowsRules) {
    const struct {
        const char* what;
        json record;
        CrsState expected;
    } cases[] = {
        {"unknown mode changes nothing", json{{"mode", "UTM"}, {"province", "Hà Nội"}}, state_with_shift()},
        {"listed province wins over the stored meridian",
         json{{"mode", "VN-2000 múi 3°"},
              {"province", "Nghệ An"},
              {"meridian", "105"},
              {"swap_xy", true},
              {"dx", 1.5},
              {"dy", "-2"},
              {"checked", true}},
         CrsState{"VN-2000 múi 3°", "Nghệ An", "104°45'", true, 1.5, -2, true}},
        {"unlisted province dropped, stored meridian kept",
         json{{"mode", "VN-2000 múi 3°"}, {"province", "Atlantis"}, {"meridian", "106 30"}},
         CrsState{"VN-2000 múi 3°", "", "106 30", false, 0, 0, false}},
        {"a zone is listed only outside the 3° mode", json{{"mode", "VN-2000 múi 3°"}, {"province", "Múi 49 (111°)"}},
         CrsState{"VN-2000 múi 3°", "", "105°00'", false, 0, 0, false}},
        {"zone in the 6° mode", json{{"mode", "VN-2000 múi 6°"}, {"province", "Múi 49 (111°)"}},
         CrsState{"VN-2000 múi 6°", "Múi 49 (111°)", "111", false, 0, 0, false}},
        {"province is not a zone in the 6° mode", json{{"mode", "VN-2000 múi 6°"}, {"province", "Hà Nội"}},
         CrsState{"VN-2000 múi 6°", "", "105°00'", false, 0, 0, false}},
        {"unreadable dy gives no shift at all", json{{"mode", "WGS84 (độ)"}, {"dx", 5}, {"dy", "abc"}},
         CrsState{"WGS84 (độ)", "", "105°00'", false, 0, 0, false}},
        {"non-finite shift counts as unreadable", json{{"mode", "WGS84 (độ)"}, {"dx", "nan"}, {"dy", 3}},
         CrsState{"WGS84 (độ)", "", "105°00'", false, 0, 0, false}},
        {"empty shift texts count as 0", json{{"mode", "WGS84 (độ)"}, {"dx", ""}, {"dy", 4}},
         CrsState{"WGS84 (độ)", "", "105°00'", false, 0, 4, false}},
        {"numeric meridian shown as typed", json{{"mode", "VN-2000 múi 3°"}, {"meridian", 104.5}},
         CrsState{"VN-2000 múi 3°", "", "104.5", false, 0, 0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CrsState s = state_with_shift();
        _set_crs(s, c.record);
        EXPECT_EQ(s, c.expected);
    }
}

TEST(CrsState, RecordRoundsTheShiftAndConverterFollowsTheMode) {
    CrsState s{"VN-2000 múi 3°", "Hà Nội", "105°00'", false, 1.23456, -0.0004, true};
    const json r = s.to_record();
    EXPECT_EQ(r.dump(), R"({"mode":"VN-2000 múi 3°","province":"Hà Nội","meridian":"105°00'","swap_xy":false,)"
                        R"("dx":1.235,"dy":-0.0,"checked":true})");
    EXPECT_EQ(s.converter().meridian(), 105.0);
    EXPECT_EQ(s.converter().k0(), 0.9999);

    s.meridian = "abc";
    EXPECT_THROW(s.converter(), ValueError);
    s.mode = "WGS84 (độ)";  // the meridian field is not read in degrees
    EXPECT_TRUE(s.converter().is_wgs84());
    EXPECT_EQ(s.converter().meridian(), 0.0);
}

TEST(CrsState, LineNamesModeProvinceAndMeridianAsPagesPrintIt) {
    CrsState s{"VN-2000 múi 3°", "Hà Nội", "105°00'"};
    EXPECT_EQ(s.line(), "VN-2000 múi 3°, Hà Nội, KTT 105°00'");
    s.province.clear();
    s.meridian = "105";
    EXPECT_EQ(s.line(), "VN-2000 múi 3°, KTT 105");
    s.mode = "WGS84 (độ)";  // degrees have no central meridian
    EXPECT_EQ(s.line(), "WGS84 (độ)");
}

TEST(ApplyCrs, RecognisesTheProvinceNamedInTheTexts) {
    const auto fs = drawing_at(550000, 2300000, {"TỈNH NGHỆ AN"});
    const CrsDecision d = _apply_crs({.features = fs});
    EXPECT_EQ(d.state, (CrsState{"VN-2000 múi 3°", "Nghệ An", "104°45'", false, 0, 0, false}));
    EXPECT_EQ(d.guess.text, "✔ Tự nhận tỉnh từ chữ trong bản vẽ: Nghệ An (kinh tuyến trục 104°45'). Sai thì chọn lại.");
    EXPECT_EQ(d.guess.kind, "ok");
    ASSERT_EQ(d.log.size(), 1u);
    EXPECT_EQ(d.log[0].text, "Tự nhận tỉnh Nghệ An (thấy 1 lần chữ \"tỉnh Nghệ An\" trong bản vẽ).");
    EXPECT_EQ(d.log[0].kind, "ok");
    EXPECT_TRUE(d.settled);
    EXPECT_TRUE(d.remember);
}

TEST(ApplyCrs, FallsBackToTheLastProvinceProvisionally) {
    const auto fs = drawing_at(2300000, 550000);  // axes exchanged
    const json last = {{"mode", "VN-2000 múi 3°"},
                       {"province", "Hà Nội"},
                       {"meridian", "105°00'"},
                       {"swap_xy", false},
                       {"dx", 40},
                       {"dy", 50},
                       {"checked", true}};
    const CrsDecision d = _apply_crs({.features = fs, .last = last, .current = state_with_shift()});
    EXPECT_EQ(d.state, (CrsState{"VN-2000 múi 3°", "Hà Nội", "105°00'", true, 0, 0, true}));
    EXPECT_EQ(d.guess.text,
              "Không thấy tên tỉnh trong bản vẽ – tạm dùng tỉnh lần trước: Hà Nội (105°00'). Sai thì chọn lại.");
    EXPECT_EQ(d.guess.kind, "warn");
    ASSERT_EQ(d.log.size(), 1u);
    EXPECT_EQ(d.log[0].text, "Tạm dùng tỉnh lần trước: Hà Nội. Kiểm tra lại nếu bản đồ lệch.");
    EXPECT_FALSE(d.settled);
    EXPECT_FALSE(d.remember);
}

TEST(ApplyCrs, ReopeningRestoresTheRememberedChoiceOverTheTexts) {
    const auto fs = drawing_at(550000, 2300000, {"tỉnh Nghệ An"});
    const json remembered = {{"mode", "VN-2000 múi 3°"},
                             {"province", "Hà Tĩnh"},
                             {"meridian", "105°30'"},
                             {"swap_xy", false},
                             {"dx", 1.5},
                             {"dy", 0},
                             {"checked", true}};
    CrsDecision d = _apply_crs({.features = fs, .remembered = remembered});
    EXPECT_EQ(d.state, (CrsState{"VN-2000 múi 3°", "Hà Tĩnh", "105°30'", false, 1.5, 0, true}));
    EXPECT_EQ(d.guess.text, "✔ Dùng lại hệ tọa độ đã chọn cho file này: Hà Tĩnh · 105°30'");
    EXPECT_EQ(d.guess.kind, "ok");
    EXPECT_TRUE(d.log.empty());
    EXPECT_TRUE(d.settled);
    EXPECT_FALSE(d.remember);

    // Without a province the mode label stands in; a record with an unknown mode passes on.
    d = _apply_crs({.features = fs, .remembered = json{{"mode", "WGS84 (độ)"}}});
    EXPECT_EQ(d.guess.text, "✔ Dùng lại hệ tọa độ đã chọn cho file này: WGS84 (độ) · 105°00'");
    d = _apply_crs({.features = fs, .remembered = json{{"mode", "vn2000_3"}}});
    EXPECT_EQ(d.state.province, "Nghệ An");
}

TEST(ApplyCrs, RepairsAProjectSavedWithoutAProvince) {
    const auto fs = drawing_at(586000, 2318000, {"UBND tỉnh Hà Nội"});
    const json project = {{"source", "a.dwg"}, {"mode", "VN-2000 múi 3°"},
                          {"province", ""},    {"meridian", "105"},
                          {"swap_xy", false},  {"dx", 2.5},
                          {"dy", -1},          {"version", 6}};
    const CrsDecision d = _apply_crs({.file_record = project, .features = fs});
    EXPECT_EQ(d.state, (CrsState{"VN-2000 múi 3°", "Hà Nội", "105°00'", false, 2.5, -1, false}));
    EXPECT_EQ(
        d.guess.text,
        "⚠ File lưu khi chưa chọn tỉnh (kinh tuyến 105). Bản vẽ ghi Hà Nội → đã đổi sang 105°00'. Sai thì chọn lại.");
    EXPECT_EQ(d.guess.kind, "warn");
    ASSERT_EQ(d.log.size(), 1u);
    EXPECT_EQ(d.log[0].text, "Đã sửa kinh tuyến trục theo tỉnh ghi trong bản vẽ: Hà Nội (105°00').");
    EXPECT_EQ(d.log[0].kind, "warn");
    EXPECT_TRUE(d.settled);
    EXPECT_TRUE(d.remember);
}

TEST(ApplyCrs, RestoresAProjectRecordAsSaved) {
    const auto fs = drawing_at(586000, 2318000, {"tỉnh Hà Nội"});
    const struct {
        json record;
        std::string guess;
        bool settled;
    } cases[] = {
        // Same meridian text as the province's: nothing to repair, but the province stays unknown.
        {json{{"mode", "VN-2000 múi 3°"}, {"province", ""}, {"meridian", "105°00'"}},
         "✔ Đã khôi phục: VN-2000 múi 3° · 105°00'", false},
        {json{{"mode", "VN-2000 múi 3°"}, {"province", "Thái Bình"}, {"meridian", "105"}},
         "✔ Đã khôi phục: Thái Bình · 105°30'", true},
        {json{{"mode", "WGS84 (độ)"}, {"province", ""}}, "✔ Đã khôi phục: WGS84 (độ) · 105°00'", true},
        {json{{"mode", "VN-2000 múi 6°"}, {"province", ""}, {"meridian", "105"}},
         "✔ Đã khôi phục: VN-2000 múi 6° · 105", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guess);
        const CrsDecision d = _apply_crs({.file_record = c.record, .features = fs});
        EXPECT_EQ(d.guess.text, c.guess);
        EXPECT_EQ(d.guess.kind, "ok");
        EXPECT_EQ(d.settled, c.settled);
        EXPECT_FALSE(d.remember);
        EXPECT_TRUE(d.log.empty());
    }
}

TEST(ApplyCrs, DegreesOpenInWgs84WithTheRecognisedSwapAndNoShift) {
    std::vector<Feature> small = {Feature(Kind::line, "0", {{20.9, 105.2}, {21.4, 105.9}})};
    const CrsDecision d = _apply_crs({.features = small, .current = state_with_shift()});
    EXPECT_EQ(d.state.mode, "WGS84 (độ)");
    EXPECT_TRUE(d.state.swap_xy);
    EXPECT_EQ(d.state.dx, 0.0);
    EXPECT_EQ(d.state.dy, 0.0);
    EXPECT_FALSE(d.state.checked);
    EXPECT_EQ(d.guess.text, "Tọa độ dạng độ nhưng bị đảo (vĩ độ, kinh độ).");
    EXPECT_EQ(d.guess.kind, "ok");
    EXPECT_TRUE(d.settled);
}

TEST(ApplyCrs, UnrecognisedOrEmptyDrawingsChangeNothingAndAskNothing) {
    const CrsState before = state_with_shift();
    const auto local = drawing_at(0, 0);
    CrsDecision d = _apply_crs({.features = local, .current = before});
    EXPECT_EQ(d.state, before);
    EXPECT_FALSE(d.record);
    EXPECT_EQ(d.guess.text,
              "Không nhận ra hệ tọa độ: tọa độ có thể là hệ giả định/cục bộ hoặc đơn vị mm. Cần kiểm tra lại bản vẽ.");
    EXPECT_EQ(d.guess.kind, "warn");
    EXPECT_TRUE(d.settled);

    const std::vector<Feature> empty = {Feature(Kind::line, "0", {})};
    d = _apply_crs({.features = empty, .current = before});
    EXPECT_EQ(d.state, before);
    EXPECT_TRUE(d.guess.text.empty());
    EXPECT_TRUE(d.settled);
}

TEST(ApplyCrs, UnknownProvinceKeepsTheModeAndMeridianAndAsks) {
    const auto fs = drawing_at(550000, 2300000, {"đường Thái Nguyên"});
    const struct {
        CrsState current;
        std::string mode;
    } cases[] = {
        {CrsState{"VN-2000 múi 6°", "Múi 48 (105°)", "105", false, 5, 5, true}, "VN-2000 múi 6°"},
        {CrsState{"WGS84 (độ)", "", "106 15", true, 0, 0, false}, "VN-2000 múi 3°"},
    };
    // A last record that is not a VN-2000 choice with a province does not count.
    const json last = {{"mode", "WGS84 (độ)"}, {"province", "Hà Nội"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const CrsDecision d = _apply_crs({.features = fs, .last = last, .current = c.current});
        EXPECT_EQ(d.state, (CrsState{c.mode, "", c.current.meridian, false, 0, 0, false}));
        EXPECT_EQ(d.guess.text, "Có vẻ là VN-2000 (X = Đông, Y = Bắc). Hãy chọn đúng tỉnh. → Chọn tỉnh ở trên.");
        EXPECT_EQ(d.guess.kind, "warn");
        ASSERT_EQ(d.log.size(), 1u);
        EXPECT_EQ(d.log[0].text, "Chưa biết tỉnh – hãy chọn tỉnh, nếu không bản đồ sẽ lệch vị trí.");
        EXPECT_FALSE(d.settled);
        EXPECT_FALSE(d.remember);
    }
}

}  // namespace
}  // namespace dovivi
