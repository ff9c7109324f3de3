// The coordinate decision for a freshly loaded drawing and the applying of stored records.

#include "core/app/crs_decision.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/geo/crs_guess.hpp"
#include "core/imagery/basemap.hpp"
#include "core/imagery/synthetic_world.hpp"
#include "core/imagery/tile_server.hpp"
#include "core/model/error.hpp"
#include "core/readers/tcvn3.hpp"

namespace dovivi {
namespace {

using json = CrsRecord;

// Builds one line from (x, y) to (x + 3000, y + 2000) plus a text feature per string, 100 units
// inside the corner. The corner picks the branch under test: (550000, 2300000) reads as VN-2000
// with X = East, (2300000, 550000) as the same with the axes exchanged, (0, 0) as no known system.
std::vector<Feature> drawing_at(double x, double y, std::vector<std::string> texts = {}) {
    std::vector<Feature> fs;
    fs.emplace_back(Kind::line, "0", Ring{{x, y}, {x + 3000, y + 2000}});
    // The strings are a by-value parameter, so they can be moved into the features; a caller's own
    // list stays whole.
    for (auto& t : texts) {
        Feature f(Kind::text, "0", {{x + 100, y + 100}});
        f.text = std::move(t);
        fs.push_back(std::move(f));
    }
    return fs;
}

// A default state with a shift and the checked flag set. Starting from 12 / -7 / true, a test can
// tell a field that was reset from one that was left alone, which an all-default state would hide.
CrsState state_with_shift() {
    CrsState s;
    s.dx = 12;
    s.dy = -7;
    s.checked = true;
    return s;
}

// Apart from the unknown mode, which returns before touching anything, a record replaces the whole
// state: fields it lacks go back to their defaults (no province, 105°00', no swap, shift 0,
// unchecked) and do not keep the earlier values.
TEST(SetCrs, AppliesRecordsByTheWindowsRules) {
    const struct {
        const char* what;
        json record;
        // Positional order in the rows: mode, province, meridian, swap_xy, dx, dy, checked. The
        // shift is taken as a pair: dx 5 with dy "abc" gives 0 / 0, while dx "" with dy 4 gives 0
        // / 4, as an empty text is readable.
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
        // A fresh shifted state for each row, so that a row expecting 0 / 0 / false shows the 12 /
        // -7 / true being cleared and not a leftover of the row before.
        CrsState s = state_with_shift();
        _set_crs(s, c.record);
        EXPECT_EQ(s, c.expected);
    }
}

// The record is what gets stored, the converter what gets computed with; both are derived from the
// fields at the time of the call, so changing a field afterwards changes the next converter.
TEST(CrsState, RecordRoundsTheShiftAndConverterFollowsTheMode) {
    CrsState s{"VN-2000 múi 3°", "Hà Nội", "105°00'", false, 1.23456, -0.0004, true};
    const json r = s.to_record();
    // Compared as dumped text, so the order of the keys counts too. The shift is rounded to three
    // decimals: 1.23456 becomes 1.235, and -0.0004 becomes a zero that keeps its minus sign.
    EXPECT_EQ(r.dump(), R"({"mode":"VN-2000 múi 3°","province":"Hà Nội","meridian":"105°00'","swap_xy":false,)"
                        R"("dx":1.235,"dy":-0.0,"checked":true})");
    // The meridian text is parsed here, 105°00' giving exactly 105, and the 3° mode brings the
    // scale factor 0.9999 with it.
    EXPECT_EQ(s.converter().meridian(), 105.0);
    EXPECT_EQ(s.converter().k0(), 0.9999);

    s.meridian = "abc";
    // The field accepts any text; an unreadable meridian shows up as an exception when a converter
    // is asked for. Code that lets a user type a meridian has to expect ValueError at this point.
    EXPECT_THROW(s.converter(), ValueError);
    s.mode = "WGS84 (độ)";  // the meridian field is not read in degrees
    EXPECT_TRUE(s.converter().is_wgs84());
    EXPECT_EQ(s.converter().meridian(), 0.0);
}

// An empty province drops out together with its comma, and the meridian is printed as it is
// stored: "105" stays "105" and is not turned into 105°00'.
TEST(CrsState, LineNamesModeProvinceAndMeridianAsPagesPrintIt) {
    CrsState s{"VN-2000 múi 3°", "Hà Nội", "105°00'"};
    EXPECT_EQ(s.line(), "VN-2000 múi 3°, Hà Nội, KTT 105°00'");
    s.province.clear();
    s.meridian = "105";
    EXPECT_EQ(s.line(), "VN-2000 múi 3°, KTT 105");
    s.mode = "WGS84 (độ)";  // degrees have no central meridian
    EXPECT_EQ(s.line(), "WGS84 (độ)");
}

// With no project record, no remembered choice and no last province, the texts decide. The
// capitals of the title still match, the log counts one find, and the meridian comes from the
// province list.
TEST(ApplyCrs, RecognisesTheProvinceNamedInTheTexts) {
    const auto fs = drawing_at(550000, 2300000, {"TỈNH NGHỆ AN"});
    const CrsDecision d = _apply_crs({.features = fs});
    EXPECT_EQ(d.state, (CrsState{"VN-2000 múi 3°", "Nghệ An", "104°45'", false, 0, 0, false}));
    EXPECT_EQ(d.guess.text, "✔ Tự nhận tỉnh từ chữ trong bản vẽ: Nghệ An (kinh tuyến trục 104°45'). Sai thì chọn lại.");
    EXPECT_EQ(d.guess.kind, "ok");
    ASSERT_EQ(d.log.size(), 1u);
    EXPECT_EQ(d.log[0].text, "Tự nhận tỉnh Nghệ An (thấy 1 lần chữ \"tỉnh Nghệ An\" trong bản vẽ).");
    EXPECT_EQ(d.log[0].kind, "ok");
    // settled says there is nothing left to ask the user; remember says the choice is new and
    // should be stored for this file. A province recognised from the texts sets both.
    EXPECT_TRUE(d.settled);
    EXPECT_TRUE(d.remember);
}

// The scanner folds every text as the cleaning hands it on and learns only at the end which
// were duplicates: its scan must be that of the kept texts alone, whichever were dropped.
TEST(DrawingScanner, ScansTheKeptTextsAsScanProvincesDoes) {
    // Prefixes and names are spread over neighbouring texts ("TP." then "Hồ Chí Minh", "giáp tỉnh"
    // then "Hà Tĩnh"), so dropping a text changes which ones stand next to each other. Dropping
    // position 1, for example, puts "Tỉnh" directly before "Nghệ An".
    const std::vector<std::string> texts = {"Tỉnh",      "",      "Nghệ An",       "giáp tỉnh", "Hà Tĩnh",
                                            "ONT",       "TP.",   "Hồ Chí Minh",   "Bình Định", "(cũ)",
                                            "999/123.4", "TỈNH:", "Thừa Thiên Huế"};
    const struct {
        // Serves as the trace text, so a failing row says which pattern of dropped texts it was.
        std::string what;
        std::vector<std::size_t> dropped;  // positions in texts
    } cases[] = {
        {"none", {}},
        {"the first", {0}},
        {"the last", {12}},
        {"one between two that match across it", {1, 3}},
        {"runs of them, the empty text among them", {1, 2, 6, 9, 10}},
        {"all", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every other feature is not a text, as in a drawing.
        std::vector<bool> keep(2 * texts.size() + 1, true);
        std::vector<std::string> kept;
        DrawingScanner scanner;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // Text i is feature 2i + 1: the 13 texts take the odd positions 1 to 25 of 27
            // features. The even ones are never passed to the scanner and keep their true flag, so
            // the flags are indexed by feature and not by text.
            scanner.text(2 * i + 1, texts[i]);
            const bool dropped = std::ranges::find(c.dropped, i) != c.dropped.end();
            keep[2 * i + 1] = !dropped;
            if (!dropped) kept.push_back(texts[i]);
        }
        // The order is fixed: all text() calls, then done() with one flag per feature, then
        // finish(), which is called on an rvalue and uses the scanner up.
        scanner.done(keep);
        const ProvinceScan got = std::move(scanner).finish(std::nullopt).provinces;
        // The reference result comes from the plain function over the kept texts alone, so the
        // test needs no hand-written hits; it holds the two ways of scanning to the same answer.
        const ProvinceScan want = scan_provinces(kept);
        EXPECT_EQ(got.hits, want.hits);
        EXPECT_EQ(got.bordering, want.bordering);
        EXPECT_EQ(got.marked_old, want.marked_old);
    }
}

// The window's cancel reaches a load while its cleaning folds the texts and while the scan
// runs, inside a long text: the worker does not keep a core busy until the stage ends.
TEST(DrawingScanner, StopsInsideALongTextOnceTheLoadIsCancelled) {
    // size() counts UTF-8 bytes, so this is some 3 MB in a single text. Being one feature, it
    // leaves no boundary between texts at which a cancel could be noticed.
    std::string text;
    while (text.size() < 3'000'000) text += "Bản đồ quy hoạch tỉnh Nghệ An ① ";
    // Both scanners take this object by pointer, so it has to outlive them; the cancel set further
    // down is therefore also seen by the second scanner.
    Feedback feedback;
    DrawingScanner scanner(&feedback);
    scanner.text(0, text);
    scanner.done({true});
    // Cancelled after text() and done() have returned, so the exception below can come only from
    // the scan inside finish().
    feedback.cancel();
    EXPECT_THROW(std::move(scanner).finish(std::nullopt), Cancelled);

    // The feedback is still cancelled, so here the folding in text() itself has to throw, before
    // done() or finish() is reached.
    DrawingScanner folding(&feedback);
    EXPECT_THROW(folding.text(0, text), Cancelled);
}

TEST(ApplyCrs, FallsBackToTheLastProvinceProvisionally) {
    const auto fs = drawing_at(2300000, 550000);  // axes exchanged
    // The shift 40 / 50 must not carry over to another drawing, nor may swap_xy false: the first
    // coordinate here is the northing of 2300000, so the decision sets the swap to true. Both this
    // record and the current state have checked set, and the result keeps it.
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
    // Not settled, so the question stays open, and not remembered, so a guess is not stored as if
    // the user had chosen it.
    EXPECT_FALSE(d.settled);
    EXPECT_FALSE(d.remember);
}

// A choice remembered for the file comes before the texts: the drawing names Nghệ An, the record
// Hà Tĩnh, and Hà Tĩnh wins together with its shift of 1.5. Nothing is logged or stored again,
// since the choice is already on record.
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
    // The record has no meridian, so the default 105°00' is what the message prints, even though
    // degrees do not use it.
    EXPECT_EQ(d.guess.text, "✔ Dùng lại hệ tọa độ đã chọn cho file này: WGS84 (độ) · 105°00'");
    // vn2000_3 is the name the Converter takes, not one of the mode labels a record holds, so the
    // record is passed over and the texts decide.
    d = _apply_crs({.features = fs, .remembered = json{{"mode", "vn2000_3"}}});
    EXPECT_EQ(d.state.province, "Nghệ An");
}

// A project record without a province is repaired from the texts when its meridian differs from
// the named province's. Mode, swap and shift are kept from the record: 2.5 / -1 survives while
// "105" becomes 105°00'.
TEST(ApplyCrs, RepairsAProjectSavedWithoutAProvince) {
    const auto fs = drawing_at(586000, 2318000, {"UBND tỉnh Hà Nội"});
    // A project record carries more than the coordinate choice; the extra keys source and version
    // must not stop it from being applied.
    const json project = {{"source", "a.dwg"}, {"mode", "VN-2000 múi 3°"},
                          {"province", ""},    {"meridian", "105"},
                          {"swap_xy", false},  {"dx", 2.5},
                          {"dy", -1},          {"version", 6}};
    const CrsDecision d = _apply_crs({.file_record = project, .features = fs});
    EXPECT_EQ(d.state, (CrsState{"VN-2000 múi 3°", "Hà Nội", "105°00'", false, 2.5, -1, false}));
    // The meridians are compared as texts: "105" and 105°00' are the same angle, yet they differ
    // here and the repair message appears. The next test has the equal text and gets no repair.
    EXPECT_EQ(
        d.guess.text,
        "⚠ File lưu khi chưa chọn tỉnh (kinh tuyến 105). Bản vẽ ghi Hà Nội → đã đổi sang 105°00'. Sai thì chọn lại.");
    EXPECT_EQ(d.guess.kind, "warn");
    ASSERT_EQ(d.log.size(), 1u);
    EXPECT_EQ(d.log[0].text, "Đã sửa kinh tuyến trục theo tỉnh ghi trong bản vẽ: Hà Nội (105°00').");
    EXPECT_EQ(d.log[0].kind, "warn");
    EXPECT_TRUE(d.settled);
    // The repair makes a choice the saved file did not hold, so it is to be remembered, unlike a
    // record restored as saved.
    EXPECT_TRUE(d.remember);
}

// A restored record counts as settled when it has a province or is in degrees; the VN-2000 modes
// without one stay open, even if the texts name a province.
TEST(ApplyCrs, RestoresAProjectRecordAsSaved) {
    const auto fs = drawing_at(586000, 2318000, {"tỉnh Hà Nội"});
    // The second row shows the province overruling the stored meridian: Thái Bình with "105" comes
    // back as 105°30'. In the last row "105" differs from Hà Nội's text, but the repair does not
    // apply in the 6° mode, whose choices are zones and not provinces.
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
        // Restoring adds nothing new, so in each row there is nothing to store and nothing to log.
        EXPECT_FALSE(d.remember);
        EXPECT_TRUE(d.log.empty());
    }
}

// Degrees need no province, so the drawing is settled at once. The shift 12 / -7 and the checked
// flag of the current state belong to another choice and are cleared.
TEST(ApplyCrs, DegreesOpenInWgs84WithTheRecognisedSwapAndNoShift) {
    // The first values run from 20.9 to 21.4 and the second from 105.2 to 105.9. Vietnam lies near
    // 21° north and 105° east here, so the latitude comes first and the axes have to be swapped.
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

// Where nothing is recognised the state is handed back whole, including its shift and its checked
// flag, unlike the branches that recognise a system and clear them.
TEST(ApplyCrs, UnrecognisedOrEmptyDrawingsChangeNothingAndAskNothing) {
    const CrsState before = state_with_shift();
    const auto local = drawing_at(0, 0);
    CrsDecision d = _apply_crs({.features = local, .current = before});
    EXPECT_EQ(d.state, before);
    EXPECT_FALSE(d.record);
    EXPECT_EQ(d.guess.text,
              "Không nhận ra hệ tọa độ: tọa độ có thể là hệ giả định/cục bộ hoặc đơn vị mm. Cần kiểm tra lại bản vẽ.");
    EXPECT_EQ(d.guess.kind, "warn");
    // Settled although the message is a warning: choosing a province would not help with local
    // coordinates, so no question follows. The flag means that nothing is left to ask, not that
    // the system is known.
    EXPECT_TRUE(d.settled);

    // A feature without points gives no extent to judge by. That is not the same as an
    // unrecognised one: the state is unchanged too, but the message stays empty.
    const std::vector<Feature> empty = {Feature(Kind::line, "0", {})};
    d = _apply_crs({.features = empty, .current = before});
    EXPECT_EQ(d.state, before);
    EXPECT_TRUE(d.guess.text.empty());
    EXPECT_TRUE(d.settled);
}

// The text contains the name of a province, but after the word for a road and not for a province,
// so it must not count as a find.
TEST(ApplyCrs, UnknownProvinceKeepsTheModeAndMeridianAndAsks) {
    const auto fs = drawing_at(550000, 2300000, {"đường Thái Nguyên"});
    // Metre coordinates fit either VN-2000 mode, so the first row keeps its 6° mode; degrees
    // cannot be right for them, so the second row changes to the 3° mode. The meridian text
    // survives in both, while province, swap, shift and checked are cleared.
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

// Parcels around (lon, lat) drawn in the VN-2000 zone of that old province: the grid position
// comes from the inverse converter with the province's own meridian, as its surveyors drew it.
std::vector<Feature> drawing_in(std::string_view province, double lon, double lat, std::vector<std::string> texts = {},
                                int parcels = 4) {
    // The meridian is dereferenced without a check, so the province has to be in the list; a
    // misspelt name in a test row would be undefined behaviour and not a failed expectation.
    const Converter conv("vn2000_3", parse_degrees(*province_meridian(province)));
    const Point c = conv.inverse(lon, lat);
    std::vector<Feature> fs;
    for (int i = 0; i < parcels; ++i) {
        // Ten parcels to a row, 60 m apart each way: parcel 13 starts at c.x + 180, c.y + 60. The
        // four of the default stand in one row, 230 m long and 40 m high, with (lon, lat) at its
        // lower left corner.
        const double x = c.x + 60.0 * (i % 10), y = c.y + 60.0 * (i / 10);
        // The first corner is repeated at the end to close the ring.
        fs.emplace_back(Kind::polygon, "QH", Ring{{x, y}, {x + 50, y}, {x + 50, y + 40}, {x, y + 40}, {x, y}});
    }
    for (auto& t : texts) {
        Feature f(Kind::text, "CHU", {{c.x + 10, c.y + 10}});
        f.text = std::move(t);
        fs.push_back(std::move(f));
    }
    return fs;
}

// The name must be a listed one, as the result is dereferenced unchecked. A copy is returned so
// that it can be compared with the state's text.
std::string meridian_of(const std::string& province) {
    return std::string(*province_meridian(province));
}

// A merged unit's title over a drawing lying at the chief town of each of its members.
// Expected outcomes follow from the mainland boxes of provinces_2025.json: converting with a
// member's meridian moves the drawing by the meridian difference in longitude, and the members
// whose boxes (0.02° margin) still hold it remain. One province: settled from the boxes; more:
// the dialog. Rows whose member is the unit's namesake are old-name titles that are also new names.
TEST(ApplyCrs, SettlesAMergedUnitsTitleOverADrawingInEachMember) {
    // An example from the first rows: Tuyên Quang uses 106°00' and Hà Giang 105°30'. A sheet drawn
    // at 105.22 in Tuyên Quang reads 104.72 with Hà Giang's meridian, outside that box, so one
    // name is expected. The order within expected matters: it is the order of the dialog.
    const struct {
        const char* title;
        std::string truth;
        double lon, lat;
        std::vector<std::string> expected;
    } cases[] = {
        {"TỈNH TUYÊN QUANG", "Tuyên Quang", 105.22, 21.82, {"Tuyên Quang"}},
        {"TỈNH TUYÊN QUANG", "Hà Giang", 104.98, 22.82, {"Hà Giang"}},
        {"TỈNH PHÚ THỌ", "Phú Thọ", 105.40, 21.32, {"Phú Thọ", "Vĩnh Phúc"}},
        {"TỈNH PHÚ THỌ", "Vĩnh Phúc", 105.60, 21.31, {"Phú Thọ", "Vĩnh Phúc"}},
        {"TỈNH PHÚ THỌ", "Hòa Bình", 105.34, 20.81, {"Hòa Bình"}},
        {"TỈNH BẮC NINH", "Bắc Ninh", 106.07, 21.18, {"Bắc Ninh"}},
        {"TỈNH BẮC NINH", "Bắc Giang", 106.19, 21.27, {"Bắc Giang"}},
        {"THÀNH PHỐ HẢI PHÒNG", "Hải Phòng", 106.68, 20.86, {"Hải Phòng", "Hải Dương"}},
        {"THÀNH PHỐ HẢI PHÒNG", "Hải Dương", 106.33, 20.94, {"Hải Phòng", "Hải Dương"}},
        {"TỈNH NINH BÌNH", "Ninh Bình", 105.97, 20.25, {"Ninh Bình", "Nam Định"}},
        {"TỈNH NINH BÌNH", "Hà Nam", 105.91, 20.54, {"Hà Nam"}},
        {"TỈNH NINH BÌNH", "Nam Định", 106.17, 20.42, {"Ninh Bình", "Nam Định"}},
        {"TỈNH QUẢNG TRỊ", "Quảng Trị", 107.10, 16.82, {"Quảng Trị"}},
        {"TỈNH QUẢNG TRỊ", "Quảng Bình", 106.60, 17.47, {"Quảng Bình"}},
        {"TỈNH QUẢNG NGÃI", "Quảng Ngãi", 108.80, 15.12, {"Quảng Ngãi", "Kon Tum"}},
        {"TỈNH QUẢNG NGÃI", "Kon Tum", 108.00, 14.35, {"Kon Tum"}},
        {"TỈNH GIA LAI", "Gia Lai", 108.00, 13.98, {"Gia Lai"}},
        {"TỈNH GIA LAI", "Bình Định", 109.22, 13.77, {"Bình Định"}},
        {"TỈNH LÂM ĐỒNG", "Lâm Đồng", 108.44, 11.94, {"Lâm Đồng"}},
        {"TỈNH LÂM ĐỒNG", "Đắk Nông", 107.69, 12.00, {"Đắk Nông"}},
        {"TỈNH LÂM ĐỒNG", "Bình Thuận", 108.10, 10.93, {"Bình Thuận"}},
        {"THÀNH PHỐ HỒ CHÍ MINH", "TP. Hồ Chí Minh", 106.70, 10.78, {"TP. Hồ Chí Minh"}},
        {"THÀNH PHỐ HỒ CHÍ MINH", "Bình Dương", 106.65, 10.98, {"TP. Hồ Chí Minh"}},
        {"THÀNH PHỐ HỒ CHÍ MINH", "Bà Rịa - Vũng Tàu", 107.17, 10.50, {"Bà Rịa - Vũng Tàu"}},
        {"TỈNH ĐỒNG NAI", "Đồng Nai", 106.82, 10.95, {"Đồng Nai"}},
        {"TỈNH ĐỒNG NAI", "Bình Phước", 106.90, 11.54, {"Bình Phước"}},
        {"TỈNH TÂY NINH", "Tây Ninh", 106.10, 11.31, {"Tây Ninh"}},
        {"TỈNH TÂY NINH", "Long An", 106.41, 10.54, {"Long An"}},
        {"THÀNH PHỐ CẦN THƠ", "Cần Thơ", 105.78, 10.03, {"Cần Thơ"}},
        {"THÀNH PHỐ CẦN THƠ", "Sóc Trăng", 105.97, 9.60, {"Sóc Trăng", "Hậu Giang"}},
        {"THÀNH PHỐ CẦN THƠ", "Hậu Giang", 105.47, 9.78, {"Sóc Trăng", "Hậu Giang"}},
        {"TỈNH VĨNH LONG", "Vĩnh Long", 105.97, 10.25, {"Vĩnh Long", "Bến Tre"}},
        {"TỈNH VĨNH LONG", "Bến Tre", 106.38, 10.24, {"Vĩnh Long", "Bến Tre"}},
        {"TỈNH VĨNH LONG", "Trà Vinh", 106.34, 9.93, {"Bến Tre", "Trà Vinh"}},
        {"TỈNH ĐỒNG THÁP", "Đồng Tháp", 105.63, 10.46, {"Đồng Tháp", "Tiền Giang"}},
        {"TỈNH ĐỒNG THÁP", "Tiền Giang", 106.36, 10.36, {"Đồng Tháp", "Tiền Giang"}},
        {"TỈNH CÀ MAU", "Cà Mau", 105.15, 9.18, {"Cà Mau", "Bạc Liêu"}},
        {"TỈNH CÀ MAU", "Bạc Liêu", 105.72, 9.29, {"Cà Mau", "Bạc Liêu"}},
        {"TỈNH AN GIANG", "An Giang", 105.43, 10.38, {"An Giang", "Kiên Giang"}},
        {"TỈNH AN GIANG", "Kiên Giang", 105.08, 10.01, {"Kiên Giang"}},
    };
    // Gathers the distinct titles as strings, so that the count of 17 after the loop fails if the
    // rows of a merged unit are lost from the table.
    std::set<std::string> units;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.truth + " under " + c.title);
        const auto fs = drawing_in(c.truth, c.lon, c.lat, {std::string("QUY HOẠCH SỬ DỤNG ĐẤT ") + c.title});
        const CrsDecision d = _apply_crs({.features = fs});
        units.insert(c.title);
        // Holds for both outcomes: the title alone does not fix the meridian. What resolved it, or
        // failed to, is told by the step.
        EXPECT_TRUE(d.settling.ambiguous);
        EXPECT_EQ(d.state.mode, "VN-2000 múi 3°");
        if (c.expected.size() == 1) {
            EXPECT_TRUE(d.settled);
            EXPECT_TRUE(d.remember);
            EXPECT_EQ(d.settling.step, SettleStep::boxes);
            EXPECT_EQ(d.state.province, c.expected.front());
            // Never a wrong meridian: a shared one may name the other member.
            EXPECT_EQ(d.state.meridian, meridian_of(c.truth));
        } else {
            EXPECT_FALSE(d.settled);
            EXPECT_FALSE(d.remember);
            EXPECT_EQ(d.settling.step, SettleStep::ask);
            // Compared as lists, so both the members left by the boxes and their order are held;
            // the first of them is what the dialog preselects.
            EXPECT_EQ(d.dialog.offered, c.expected);
            EXPECT_EQ(d.dialog.preselect, c.expected.front());
            EXPECT_EQ(d.state.province, c.expected.front());  // provisional until the user chooses
            // Checks the row itself: as the offer equals expected, this makes sure the true
            // province is among those the user can pick.
            EXPECT_NE(std::find(c.expected.begin(), c.expected.end(), c.truth), c.expected.end());
            // The prefix stops after the t because the unit may follow as tỉnh or as thành phố.
            EXPECT_TRUE(d.dialog.note.starts_with("Bản vẽ ghi t")) << d.dialog.note;
            EXPECT_FALSE(d.settling.imagery_pending);  // four parcels are too few lines to compare
        }
    }
    EXPECT_EQ(units.size(), 17u);
}

TEST(ApplyCrs, ExplainsAMergedUnitInTheLogAndInTheDialogNote) {
    // Quy Nhơn lies only in Bình Định's box: settled, and the log says why.
    CrsDecision d = _apply_crs({.features = drawing_in("Bình Định", 109.22, 13.77, {"TỈNH GIA LAI"})});
    EXPECT_EQ(d.state, (CrsState{"VN-2000 múi 3°", "Bình Định", "108°15'", false, 0, 0, false}));
    ASSERT_EQ(d.log.size(), 1u);
    EXPECT_EQ(d.log[0].text,
              "Tự nhận tỉnh Bình Định (kinh tuyến trục 108°15'): bản vẽ ghi tỉnh Gia Lai (từ 1/7/2025) gồm Gia Lai cũ "
              "(108°30') và Bình Định cũ (108°15'). Theo tọa độ, tâm bản vẽ chỉ nằm trong khung tỉnh Bình Định cũ.");
    EXPECT_EQ(d.log[0].kind, "ok");
    ASSERT_EQ(d.settling.candidates.size(), 2u);
    // Candidates come in the order in which the unit lists its members, Gia Lai first. Both are
    // kept with their verdict, including the one left out by its box.
    EXPECT_FALSE(d.settling.candidates[0].in_box);
    EXPECT_TRUE(d.settling.candidates[1].in_box);
    // The row of four parcels is 230 m long, so its centre lies about 115 m, or 0.001°, east of
    // the corner placed at 109.22; the tolerance covers that.
    EXPECT_NEAR(d.settling.candidates[1].centre->x, 109.22, 0.005);  // the parcels' centre, not their corner
    // With Gia Lai's meridian the same sheet lies a quarter of a degree further east.
    EXPECT_NEAR(d.settling.candidates[0].centre->x - d.settling.candidates[1].centre->x, 0.25, 1e-3);

    // The west edge of Bình Định also lies in Gia Lai's box when moved by the meridian difference.
    d = _apply_crs({.features = drawing_in("Bình Định", 108.62, 14.3, {"TỈNH GIA LAI"})});
    // Drawn at 108.62 with 108°15', the sheet reads 108.87 with Gia Lai's 108°30'. Both boxes hold
    // their own reading, so the place cannot decide and the user is asked.
    EXPECT_FALSE(d.settled);
    EXPECT_EQ(d.dialog.note,
              "Bản vẽ ghi tỉnh Gia Lai (từ 1/7/2025) gồm Gia Lai cũ (108°30') và Bình Định cũ (108°15'). Mỗi tỉnh cũ "
              "có kinh tuyến trục riêng – hãy chọn tỉnh cũ chứa bản vẽ.");
    EXPECT_EQ(d.dialog.preselect, "Gia Lai");
    EXPECT_EQ(d.guess.text,
              "⚠ Bản vẽ ghi tỉnh Gia Lai (từ 1/7/2025) gồm Gia Lai cũ (108°30') và Bình Định cũ (108°15') – chưa rõ "
              "thuộc tỉnh cũ nào, tạm dùng Gia Lai (108°30'). Chọn tỉnh ở trên.");
    EXPECT_EQ(d.guess.kind, "warn");
    ASSERT_EQ(d.log.size(), 1u);
    EXPECT_EQ(d.log[0].text,
              "Chưa rõ tỉnh: Chưa đủ căn cứ để chọn giữa Gia Lai cũ và Bình Định cũ. Hãy chọn tỉnh, nếu không bản đồ "
              "có thể lệch vài chục km.");
    EXPECT_EQ(d.log[0].kind, "warn");
}

TEST(ApplyCrs, OtherTextsNamingAnOldProvinceSettleWhatThePlaceCannot) {
    // Việt Trì and Vĩnh Yên both fit old Phú Thọ and old Vĩnh Phúc once moved by 0.25°.
    const struct {
        // settled is the province the decision has to reach; nullopt means the user is asked. A
        // vote comes from a text that names an old member as the drawing's own or marks it as old
        // (cũ). A text saying that it borders (giáp) a member, or naming a province outside the
        // unit, leaves the question open.
        const char* what;
        std::string truth;
        double lon, lat;
        std::vector<std::string> texts;
        std::optional<std::string> settled;
    } cases[] = {
        {"new title, old legend", "Vĩnh Phúc", 105.60, 21.31, {"TỈNH PHÚ THỌ", "UBND TỈNH VĨNH PHÚC"}, "Vĩnh Phúc"},
        {"the old unit named as such",
         "Phú Thọ",
         105.40,
         21.32,
         {"TỈNH PHÚ THỌ", "(địa bàn tỉnh Phú Thọ cũ)"},
         "Phú Thọ"},
        // A legend describing the borders names neighbours, not the drawing's province.
        {"an old unit named as such outweighs neighbours",
         "Phú Thọ",
         105.40,
         21.32,
         {"TỈNH PHÚ THỌ", "tỉnh Phú Thọ (cũ)", "Phía Đông giáp tỉnh Vĩnh Phúc", "tiếp giáp tỉnh Vĩnh Phúc"},
         "Phú Thọ"},
        {"a bordering member does not vote",
         "Phú Thọ",
         105.40,
         21.32,
         {"TỈNH PHÚ THỌ", "giáp tỉnh Vĩnh Phúc"},
         std::nullopt},
        {"a neighbour outside the unit does not vote",
         "Vĩnh Phúc",
         105.60,
         21.31,
         {"TỈNH PHÚ THỌ", "UBND tỉnh Tuyên Quang"},
         std::nullopt},
        // Two units tie: the place and the texts settle among all their members.
        {"two new units, the place decides", "Đắk Lắk", 108.05, 12.67, {"TỈNH GIA LAI", "TỈNH ĐẮK LẮK"}, "Đắk Lắk"},
        {"two new units, still two old ones",
         "Phú Thọ",
         105.40,
         21.32,
         {"TỈNH PHÚ THỌ", "TỈNH TUYÊN QUANG"},
         std::nullopt},
        // Two old names tie (the old rule took the earlier row).
        {"two old names, different meridians", "Nam Định", 106.17, 20.42, {"tỉnh Hà Nam", "tỉnh Nam Định"}, "Nam Định"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CrsDecision d = _apply_crs({.features = drawing_in(c.truth, c.lon, c.lat, c.texts)});
        EXPECT_EQ(d.settled, c.settled.has_value());
        if (c.settled) {
            EXPECT_EQ(d.state.province, *c.settled);
            // Either the boxes or the texts may have settled it, depending on the row, so the test
            // rules out the question and does not fix the step.
            EXPECT_NE(d.settling.step, SettleStep::ask);
        } else {
            EXPECT_EQ(d.settling.step, SettleStep::ask);
            // When the user has to choose, the true province must be on offer, otherwise no choice
            // would be right.
            EXPECT_NE(std::find(d.dialog.offered.begin(), d.dialog.offered.end(), c.truth), d.dialog.offered.end());
        }
    }
    // Two units tie here. The note explains all five of their members with their meridians, while
    // the dialog offers just the two whose boxes hold the drawing.
    const CrsDecision d =
        _apply_crs({.features = drawing_in("Phú Thọ", 105.40, 21.32, {"TỈNH PHÚ THỌ", "TỈNH TUYÊN QUANG"})});
    EXPECT_EQ(d.dialog.note,
              "Bản vẽ ghi tỉnh Phú Thọ (từ 1/7/2025) gồm Phú Thọ cũ (104°45'), Vĩnh Phúc cũ (105°00') và Hòa Bình cũ "
              "(106°00'); tỉnh Tuyên Quang (từ 1/7/2025) gồm Tuyên Quang cũ (106°00') và Hà Giang cũ (105°30'). Mỗi "
              "tỉnh cũ có kinh tuyến trục riêng – hãy chọn tỉnh cũ chứa bản vẽ.");
    EXPECT_EQ(d.dialog.offered, (std::vector<std::string>{"Phú Thọ", "Vĩnh Phúc"}));
}

// No boxes are consulted when the name leaves a single meridian, be it a new name for one old
// province or a unit whose members share theirs.
TEST(ApplyCrs, NamesThatFixTheMeridianNeedNoSettling) {
    const struct {
        std::string truth;
        double lon, lat;
        std::string text, province, log;
    } cases[] = {
        {"Thừa Thiên Huế", 107.58, 16.46, "UBND THÀNH PHỐ HUẾ", "Thừa Thiên Huế",
         "Tự nhận tỉnh Thừa Thiên Huế (thấy 1 lần tên \"Huế\" trong bản vẽ)."},
        // A merged unit whose members share a meridian: the namesake is recorded.
        {"Ninh Thuận", 108.99, 11.57, "TỈNH KHÁNH HÒA", "Khánh Hòa",
         "Tự nhận tỉnh Khánh Hòa (thấy 1 lần chữ \"tỉnh Khánh Hòa\" trong bản vẽ)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CrsDecision d = _apply_crs({.features = drawing_in(c.truth, c.lon, c.lat, {c.text})});
        EXPECT_TRUE(d.settled);
        EXPECT_EQ(d.state.province, c.province);
        // The meridian is checked against the true province and the name against the table. For
        // the Ninh Thuận sheet they differ: Khánh Hòa is recorded, and its meridian is the right
        // one all the same.
        EXPECT_EQ(d.state.meridian, meridian_of(c.truth));
        EXPECT_EQ(d.settling.step, SettleStep::name);
        ASSERT_EQ(d.log.size(), 1u);
        EXPECT_EQ(d.log[0].text, c.log);
    }
}

TEST(ApplyCrs, DamagedNamesGiveADecisionOrTheDialogNeverAWrongOne) {
    // Texts as a TCVN3 drawing delivers them, through the same repair the readers run.
    const struct {
        // named tells whether the text still yields the province after the repair. If so, the
        // decision must be settled; if not, it must go to the dialog without a name.
        const char* what;
        std::string raw;
        bool named;
    } cases[] = {
        {"TCVN3 capitals, repaired", "UBND T\u00d8NH B\u00d7NH \u00a7\u00deNH", true},
        {"TCVN3 lower case, repaired", "t\u00d8nh B\u00d7nh \u00a7\u00deNH", true},
        {"marks lost on the way", "TINH BINH DINH", true},
        {"letters lost to a code page", "T?NH B?NH ??NH", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // convert_all takes and returns a list. The result is const, so drawing_in gets a copy and
        // repaired[0] can still be printed when an expectation fails.
        const auto repaired = tcvn3::convert_all({c.raw});
        const CrsDecision d = _apply_crs({.features = drawing_in("Bình Định", 109.22, 13.77, repaired)});
        if (c.named) {
            EXPECT_TRUE(d.settled) << repaired[0];
            EXPECT_EQ(d.state.province, "Bình Định");
        } else {
            EXPECT_FALSE(d.settled);
            // Nothing was recognised at all, which is not the same as an ambiguous name. The
            // preselection below therefore rests on the place alone.
            EXPECT_TRUE(d.settling.named.empty());
            EXPECT_EQ(d.dialog.preselect, "Bình Định");
        }
    }
}

// A large sheet (21,000 parcels, 9 × 8.4 km) with stray symbols 40 km off in every two-hundredth
// place: its place is weighed from a sample of the features, and agrees with the whole.
TEST(ApplyCrs, PlacesALargeDrawingAsItsWholeExtentWould) {
    const Converter conv("vn2000_3", parse_degrees(meridian_of("Bình Định")));
    const Point c = conv.inverse(109.05, 13.85);
    std::vector<Feature> fs;
    for (int i = 0; i < 21000; ++i) {
        // The strays are 105 of the 21,000 parcels. A plain bounding box would take them in and
        // run to c.x + 40050, putting the centre 20,025 m east of c where the sheet's own is at
        // 4,495 m, so the extent has to discount them.
        const double x = i % 200 == 7 ? c.x + 40000 : c.x + 60.0 * (i % 150);
        const double y = i % 200 == 7 ? c.y - 40000 : c.y + 60.0 * (i / 150);
        fs.emplace_back(Kind::polygon, "QH", Ring{{x, y}, {x + 50, y}, {x + 50, y + 40}, {x, y + 40}, {x, y}});
    }
    Feature title(Kind::text, "CHU", {c});
    title.text = "QUY HOẠCH TỈNH GIA LAI";
    fs.push_back(title);

    const CrsDecision d = _apply_crs({.features = fs});
    EXPECT_TRUE(d.settled);
    EXPECT_EQ(d.state.province, "Bình Định");
    // The reference is worked out from all the features and converted with Bình Định's meridian,
    // the same way the decision places its sample.
    const Box whole = *robust_extent(fs);
    const Point exact = conv((whole.xmin + whole.xmax) / 2, (whole.ymin + whole.ymax) / 2);
    for (const ProvinceCandidate& cand : d.settling.candidates) {
        // The other member reads the sheet with its own meridian, a quarter of a degree away, so
        // its centre cannot be compared with this one.
        if (cand.province != "Bình Định") continue;
        ASSERT_TRUE(cand.centre);
        // A few hundred metres at most: the boxes' margin alone is 0.02°, a wrong meridian 0.25°.
        EXPECT_NEAR(cand.centre->x, exact.x, 0.003);
        EXPECT_NEAR(cand.centre->y, exact.y, 0.003);
    }
}

// Without a name the boxes can only propose. The proposal goes to the dialog, and the state does
// not take it over as a choice.
TEST(ApplyCrs, PreselectsTheDialogByPlaceWhenNoProvinceIsNamed) {
    // The middle of Nghệ An: its own box holds it best.
    const auto fs = drawing_in("Nghệ An", 104.9, 19.2);
    CrsDecision d = _apply_crs({.features = fs});
    EXPECT_FALSE(d.settled);
    // Stays empty although the dialog has a preselection: the place alone is not enough to set a
    // province, not even provisionally.
    EXPECT_EQ(d.state.province, "");
    EXPECT_EQ(d.dialog.preselect, "Nghệ An");
    ASSERT_FALSE(d.dialog.offered.empty());
    EXPECT_EQ(d.dialog.offered.front(), "Nghệ An");
    EXPECT_TRUE(d.dialog.note.starts_with("Bản vẽ không ghi tên tỉnh. Theo tọa độ, bản vẽ có thể thuộc: Nghệ An"))
        << d.dialog.note;

    // The last province still stands in; the dialog proposes the place's.
    const json last = {{"mode", "VN-2000 múi 3°"}, {"province", "Hà Nội"}, {"meridian", "105°00'"}};
    d = _apply_crs({.features = fs, .last = last});
    // Two suggestions side by side: the state shows the last province until the user answers, and
    // the dialog preselects the one the place points to.
    EXPECT_EQ(d.state.province, "Hà Nội");
    EXPECT_FALSE(d.settled);
    EXPECT_EQ(d.dialog.preselect, "Nghệ An");

    // Out at sea no box holds it: nothing to propose beyond the last province.
    d = _apply_crs({.features = drawing_in("Khánh Hòa", 110.5, 11.0), .last = last});
    // The numbers still look like VN-2000, so the drawing is not local; it merely lies in no
    // province's box, and the last province is all that is left to preselect.
    EXPECT_FALSE(d.local);
    EXPECT_TRUE(d.dialog.offered.empty());
    EXPECT_EQ(d.dialog.preselect, "Hà Nội");
    EXPECT_TRUE(d.dialog.note.empty());
}

TEST(ApplyCrs, AnExtentOutsideEveryCandidatesBoxAsksWithoutImagery) {
    // VN-2000-looking numbers far off the coast with any member's meridian.
    std::vector<Feature> fs;
    for (int i = 0; i < 80; ++i)
        fs.emplace_back(Kind::line, "QH", Ring{{800000.0 + 30 * i, 1000000}, {800000.0 + 30 * i, 1000500}});
    Feature t(Kind::text, "CHU", {{800000, 1000000}});
    t.text = "TỈNH GIA LAI";
    fs.push_back(t);
    const CrsDecision d = _apply_crs({.features = fs});
    EXPECT_FALSE(d.settled);
    EXPECT_EQ(d.settling.step, SettleStep::ask);
    EXPECT_FALSE(d.settling.imagery_pending);
    // No box holds the sheet, so none can rule a member out: both are offered, in the order of the
    // unit, and the reason says why the place did not help.
    EXPECT_EQ(d.dialog.offered, (std::vector<std::string>{"Gia Lai", "Bình Định"}));
    EXPECT_NE(d.settling.reason.find("Tâm bản vẽ không nằm trong khung tỉnh cũ nào"), std::string::npos);
}

// A record is checked before it is applied, and one bad value drops all of it. This is stricter
// than _set_crs, which would discard the unknown province and go on with the rest of the record.
TEST(ApplyCrs, RecordsWithValuesOffTheListOrTheEarthCountAsAbsent) {
    const auto fs = drawing_at(550000, 2300000, {"TỈNH NGHỆ AN"});
    // 999°30' can be read but lies outside 99° to 117°, whereas 104°75' cannot be read, as minutes
    // end below 60. The first row has both a bad province and a bad meridian, and the province is
    // what gets reported. A meridian text containing an apostrophe is quoted with double quotes.
    const struct {
        const char* what;
        json record;
        std::string warning;
    } cases[] = {
        {"unlisted province", json{{"mode", "VN-2000 múi 3°"}, {"province", "Atlantis"}, {"meridian", "999°99'"}},
         "Không có tỉnh \"Atlantis\" trong danh sách."},
        {"meridian beyond the zones", json{{"mode", "VN-2000 múi 3°"}, {"province", ""}, {"meridian", "999°30'"}},
         "Kinh tuyến trục 999°30' nằm ngoài các múi của Việt Nam (99°–117°)."},
        {"unreadable meridian", json{{"mode", "VN-2000 múi 3°"}, {"meridian", "abc"}},
         "Không đọc được kinh tuyến: 'abc'" + std::string(MERIDIAN_FORMS_NOTE) + "."},
        {"meridian read loosely before", json{{"mode", "VN-2000 múi 3°"}, {"meridian", "104°75'"}},
         "Không đọc được kinh tuyến: \"104°75'\"" + std::string(MERIDIAN_FORMS_NOTE) + "."},
        {"unlisted zone", json{{"mode", "VN-2000 múi 6°"}, {"province", "Múi 51 (123°)"}},
         "Không có múi \"Múi 51 (123°)\" trong danh sách."},
        {"shift beyond the earth", json{{"mode", "VN-2000 múi 3°"}, {"province", "Nghệ An"}, {"dx", 1e12}},
         "Độ dời vị trí vượt quá kích thước Trái Đất."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A remembered choice and a project record go through the same check; the outcome is the
        // same and only the opening of the warning tells the source.
        for (bool remembered : {true, false}) {
            const CrsDecision d = remembered ? _apply_crs({.features = fs, .remembered = c.record})
                                             : _apply_crs({.file_record = c.record, .features = fs});
            // Decided anew, from the texts.
            EXPECT_EQ(d.state, (CrsState{"VN-2000 múi 3°", "Nghệ An", "104°45'", false, 0, 0, false}));
            EXPECT_TRUE(d.settled);
            // The warning about the dropped record comes first, then the entry for the province
            // recognised from the texts.
            ASSERT_EQ(d.log.size(), 2u);
            EXPECT_EQ(d.log[0].text,
                      std::string("Bỏ qua ") +
                          (remembered ? "hệ tọa độ đã nhớ cho file này" : "hệ tọa độ lưu trong file .ztd") + ": " +
                          c.warning);
            EXPECT_EQ(d.log[0].kind, "warn");
        }
    }
    // A sound record with a listed province keeps its stored meridian out of the question.
    const CrsDecision d = _apply_crs(
        {.features = fs, .remembered = json{{"mode", "VN-2000 múi 3°"}, {"province", "Hà Tĩnh"}, {"meridian", "999"}}});
    // The listed province brings its own meridian, so the stored 999 is not used and is no ground
    // for refusing the record.
    EXPECT_EQ(d.state.province, "Hà Tĩnh");
    EXPECT_TRUE(d.log.empty());
}

TEST(ApplyCrs, LocalCoordinatesAreSaidToHaveNoMeridian) {
    const CrsDecision d = _apply_crs({.features = drawing_at(0, 0)});
    EXPECT_TRUE(d.local);
    EXPECT_TRUE(d.settled);
    // The state alone does not know that the coordinates are local; the flag has to be passed in,
    // and it replaces the usual line of mode and meridian.
    EXPECT_EQ(d.state.line(d.local), "cục bộ, không có kinh tuyến trục");
    // An unknown province does not make a drawing local: these numbers are recognised as VN-2000,
    // and just the province is missing.
    EXPECT_FALSE(_apply_crs({.features = drawing_at(550000, 2300000)}).local);
}

// Imagery: a loopback tile server shows the synthetic countryside placed with one member's
// meridian; the drawing's title names the merged unit and its place fits both members.
class ImageryStep : public testing::Test {
  protected:
    // A fresh tile cache each time: two synthetic worlds must not share tiles.
    std::vector<std::unique_ptr<test::TempDir>> dirs;

    Basemap basemap(const std::string& server) {
        // The fixture owns the directories, so a cache path stays valid while the test body uses
        // its Basemap. The new entry has to be added before back() is read below.
        dirs.push_back(std::make_unique<test::TempDir>());
        return Basemap("Vệ tinh",
                       BasemapConfig{server, dirs.back()->path() / "tiles", std::chrono::milliseconds(3000)});
    }
};

TEST_F(ImageryStep, PicksTheMemberWhoseMeridianPutsTheDrawingOnTheImagery) {
    const struct {
        std::string truth;
        double lon, lat;
    } cases[] = {{"Vĩnh Phúc", 105.60, 21.31}, {"Phú Thọ", 105.40, 21.32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.truth);
        // The world is built with the true province's converter, so the imagery and the drawing
        // agree with that meridian and not with the other member's.
        const Converter truth("vn2000_3", parse_degrees(meridian_of(c.truth)));
        const test::SyntheticWorld world(truth, truth.inverse(c.lon, c.lat));
        // The handler reads world by reference. The server is declared after it and is therefore
        // destroyed first, so no request can meet a world that is gone.
        test::TileServer server([&](const test::TileRequest& t, httplib::Response& res) {
            res.set_content(encode_jpeg(world.tile(t.z, t.x, t.y)), "image/jpeg");
        });
        std::vector<Feature> fs = world.drawing(700, {0, 0});
        Feature title(Kind::text, "CHU", {world.origin()});
        title.text = "BẢN ĐỒ QUY HOẠCH TỈNH PHÚ THỌ";
        fs.push_back(title);

        const CrsDecisionInput in{.features = fs};
        // The first pass works without the network. It leaves the question open, marks imagery as
        // pending and lists the members still possible; settle_by_imagery then goes on from that
        // result with the same input.
        const CrsDecision first = _apply_crs(in);
        EXPECT_FALSE(first.settled);
        ASSERT_TRUE(first.settling.imagery_pending);
        EXPECT_EQ(first.settling.remaining, (std::vector<std::string>{"Phú Thọ", "Vĩnh Phúc"}));

        Basemap tiles = basemap(server.url());
        std::vector<std::string> progress;
        const CrsDecision d = settle_by_imagery(in, first, tiles, [&](const std::string& m) { progress.push_back(m); });
        EXPECT_TRUE(d.settled);
        EXPECT_TRUE(d.remember);
        EXPECT_EQ(d.settling.step, SettleStep::imagery);
        EXPECT_EQ(d.state.province, c.truth);
        EXPECT_FALSE(d.settling.imagery_pending);
        // Two messages for the two members left in question; Hòa Bình was ruled out earlier and
        // causes none.
        EXPECT_EQ(progress.size(), 2u);
        for (const auto& cand : d.settling.candidates) {
            if (cand.province == "Hòa Bình") continue;  // left out by its box
            ASSERT_TRUE(cand.imagery) << cand.province;
            // Exactly the true member may match. The two meridians are 0.25° apart, which at this
            // latitude puts the drawing some 26 km off with the wrong one.
            EXPECT_EQ(cand.imagery->ok, cand.province == c.truth)
                << cand.province << " " << cand.imagery->score << " " << cand.imagery->ratio;
        }
        // at() throws if the log is empty, before the message after it reads the first entry
        // unchecked.
        EXPECT_NE(d.log.at(0).text.find("Ảnh vệ tinh khớp với " + c.truth + " cũ"), std::string::npos) << d.log[0].text;
    }
}

TEST_F(ImageryStep, UnreachableOrBlankImageryLeavesTheQuestionToTheUser) {
    // 105.0 is Vĩnh Phúc's meridian; the place near 105.60, 21.31 also fits Phú Thọ, so the first
    // pass has to leave the question to the imagery.
    const Converter truth("vn2000_3", 105.0);
    const test::SyntheticWorld world(truth, truth.inverse(105.60, 21.31));
    std::vector<Feature> fs = world.drawing(700, {0, 0});
    Feature title(Kind::text, "CHU", {world.origin()});
    title.text = "TỈNH PHÚ THỌ";
    fs.push_back(title);
    const CrsDecisionInput in{.features = fs};
    const CrsDecision first = _apply_crs(in);
    ASSERT_TRUE(first.settling.imagery_pending);

    // Nothing listens on the port: refused at once.
    std::string closed;
    {
        // The server lives just for this block. Its address is copied out, and once the block ends
        // the port is closed, which gives an address that is well formed but refuses connections.
        test::TileServer gone([](const test::TileRequest&, httplib::Response& res) { res.status = 404; });
        closed = gone.url();
    }
    Basemap unreachable = basemap(closed);
    // The progress callback can be left out. Failed downloads must not throw or pick a member: the
    // result is the same question with the same two offers, and the reason adds that the imagery
    // could not be loaded.
    CrsDecision d = settle_by_imagery(in, first, unreachable);
    EXPECT_FALSE(d.settled);
    EXPECT_EQ(d.settling.step, SettleStep::ask);
    EXPECT_EQ(d.dialog.offered, (std::vector<std::string>{"Phú Thọ", "Vĩnh Phúc"}));
    EXPECT_EQ(
        d.settling.reason,
        "Chưa đủ căn cứ để chọn giữa Phú Thọ cũ và Vĩnh Phúc cũ. Không tải được ảnh vệ tinh (kiểm tra Internet).");

    // Tiles of one plain colour: no candidate is reliable.
    const std::string plain = encode_jpeg(test::solid(256, 256, 90, 110, 80));
    test::TileServer server(
        [&](const test::TileRequest&, httplib::Response& res) { res.set_content(plain, "image/jpeg"); });
    Basemap blank = basemap(server.url());
    // Starts again from the same first result, which the failed attempt above has left unchanged.
    // The tiles do load this time, so the reason must speak of imagery that does not tell the
    // members apart and not of a missing connection.
    d = settle_by_imagery(in, first, blank);
    EXPECT_FALSE(d.settled);
    EXPECT_EQ(d.settling.step, SettleStep::ask);
    EXPECT_NE(d.settling.reason.find("Ảnh vệ tinh không phân biệt rõ"), std::string::npos) << d.settling.reason;
}

}  // namespace
}  // namespace dovivi
