// Text search (tokens, substrings, case and Vietnamese diacritics, TCVN3-repaired texts),
// area search from parcel labels and polygons, the result list and going to a result.

#include "core/viewer/search.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/model/error.hpp"
#include "core/readers/dxf_rivovu.hpp"
#include "core/readers/dxf_writer.hpp"
#include "viewer_fixtures.hpp"

namespace dovivi::viewer {
namespace {

using namespace testing;

// Checks finding things in a drawing and moving to them. Text searches run through text_search
// with a TextIndex that the caller holds and passes in again, while area searches combine numbers
// read from parcel labels with polygon areas. Both give a ResultList, whose order and texts the
// tests compare, and goto_result turns one of its results into a placement. Small helpers build
// the scenes and reduce a list to its texts.
std::vector<std::string> texts_of(const ResultList& l) {
    std::vector<std::string> out;
    for (const auto& r : l.results) out.push_back(r.text);
    return out;
}

// Runs a text search with a fresh lazily built index; an empty vector when nothing happens.
std::vector<std::string> find(const Scene& sc, std::string_view q, bool contains = false) {
    // Starts out null, so the search has to build its index on each call; reuse is tested
    // separately.
    std::shared_ptr<const TextIndex> ix;
    const auto l = text_search(sc, ix, q, contains);
    // A missing list becomes this one marker text, so that a query that does nothing can be told
    // from a search that finds nothing, which gives an empty vector.
    return l ? texts_of(*l) : std::vector<std::string>{"<nothing happens>"};
}

Scene parcels() {
    // Only layer A is visible, so the 145 on layer B must not turn up unless a test switches that
    // layer on. The first label holds a line break, which the result list shows as a space.
    return scene_of({text("A", {1, 1}, "LUK\n145/499"), text("A", {2, 2}, "1450"), text("A", {3, 3}, "145"),
                     text("A", {4, 4}, "Thửa 145/499,5 CLN"), text("B", {5, 5}, "145")},
                    std::set<std::string>{"A"});
}

struct QueryCase {
    const char* query;
    bool contains;
    std::vector<std::string> expect;
};

TEST(TextSearch, TokensSubstringsAndOrder) {
    // Order is part of what is compared: for 145 the exact text leads, and LUK 145/499 comes
    // before the longer Thửa label. The query 14 finds nothing because it is only the start of a
    // token.
    const QueryCase cases[] = {
        // Token mode: whole tokens only ("1450" is not "145"); the exact text first, then by length.
        {"145", false, {"145", "LUK 145/499", "Thửa 145/499,5 CLN"}},
        {"145", true, {"145", "1450", "LUK 145/499", "Thửa 145/499,5 CLN"}},
        // A slash is no token character: substring mode on its own.
        {"145/499", false, {"LUK 145/499", "Thửa 145/499,5 CLN"}},
        {"  LUK ", false, {"LUK 145/499"}},
        {"cln", false, {"Thửa 145/499,5 CLN"}},
        {"14", false, {}},
    };
    const Scene sc = parcels();
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(find(sc, c.query, c.contains), c.expect);
    }
}

TEST(TextSearch, ResultsCarryLayerPointAndTheLabelsArea) {
    const Scene sc = parcels();
    // Held outside the call because text_search stores the index it builds here for the next
    // search.
    std::shared_ptr<const TextIndex> ix;
    const auto l = text_search(sc, ix, "LUK");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->heading, "“LUK”");  // as typed, trimmed
    ASSERT_EQ(l->results.size(), 1u);
    // The area 499 is read from the label itself. The last field is empty because a text result
    // points to no polygon.
    EXPECT_EQ(l->results[0], (SearchResult{"LUK 145/499", "A", 499.0, {1, 1}, std::nullopt}));
    EXPECT_EQ(count_label(*l), "“LUK”: 1 kết quả");
    EXPECT_EQ(area_cell(l->results[0]), "499.0");
}

TEST(TextSearch, FoldsCaseAndVietnameseDiacritics) {
    // "Nguyễn" stored decomposed (e + circumflex + tilde as combining marks), as some drawings do.
    const std::string nfd_nguyen = "Nguye\u0302\u0303n Văn A";
    const Scene sc = scene_of({text("A", {0, 0}, "Trần Thị B"), text("A", {1, 0}, "Trấn"),
                               text("A", {2, 0}, "ĐƯỜNG LÊ LỢI"), text("A", {3, 0}, nfd_nguyen)});
    // A query without diacritics is compared with the marks removed on both sides; as soon as it
    // has one, the marks must agree. So tran finds both names, shorter one first, but lê loi does
    // not find LÊ LỢI.
    const QueryCase cases[] = {
        {"tran", false, {"Trấn", "Trần Thị B"}},  // no diacritics typed: both
        {"trần", false, {"Trần Thị B"}},          // diacritics typed: exactly these
        {"TRẦN", false, {"Trần Thị B"}},         {"đường", false, {"ĐƯỜNG LÊ LỢI"}},
        {"duong", false, {"ĐƯỜNG LÊ LỢI"}},      {"lê lợi", false, {"ĐƯỜNG LÊ LỢI"}},
        {"le loi", false, {"ĐƯỜNG LÊ LỢI"}},     {"lê loi", false, {}},  // half with diacritics: matched exactly, so no
        {"nguyễn", false, {nfd_nguyen}},         {"Nguye\u0302\u0303n", false, {nfd_nguyen}},
        {"nguyen van", false, {nfd_nguyen}},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(find(sc, c.query, c.contains), c.expect);
    }
}

TEST(TextSearch, FindsTcvn3TextsAsTheDxfReaderRepairsThem) {
    // TCVN3 bytes: "x\xB7 Nghi Tr\xAD\xEAng" = "xã Nghi Trường", "C\xF6a L\xDF" = "Cửa Lò",
    // "\xA7\xAD\xEAng" = "Đường" (a capital-letter font's word, upper-cased by the repair).
    dxf::Writer w("ANSI_1258");
    dxf::Props on;
    on.layer = "A";
    w.layer("A", 7);
    w.text({0, 0}, 1, "x\xB7 Nghi Tr\xAD\xEAng", on);
    // The literal is split after \xF6 because a hex escape takes in as many hex digits as follow:
    // \xF6a would be read as one value, too large for a char.
    w.text({5, 0}, 1,
           "Th\xDE x\xB7 C\xF6"
           "a L\xDF",
           on);
    w.text({9, 0}, 1, "\xA7\xAD\xEANG 3/2", on);
    // The drawing is written and read back in memory, so the search sees the texts as the reader
    // repairs them and not the raw bytes.
    std::vector<Feature> fs = detail::_read_dxf_bytes(w.str());
    // Stops the test if a text was lost on the way, before the features are moved into the scene.
    ASSERT_EQ(fs.size(), 3u);
    const Scene sc = scene_of(std::move(fs));
    EXPECT_EQ(find(sc, "trường"), (std::vector<std::string>{"xã Nghi Trường"}));
    EXPECT_EQ(find(sc, "Truong"), (std::vector<std::string>{"xã Nghi Trường"}));
    EXPECT_EQ(find(sc, "cửa lò"), (std::vector<std::string>{"Thị xã Cửa Lò"}));
    // Typed without marks, xa matches xã in both texts. The one with 13 characters comes before
    // the one with 14.
    EXPECT_EQ(find(sc, "xa"), (std::vector<std::string>{"Thị xã Cửa Lò", "xã Nghi Trường"}));
    EXPECT_EQ(find(sc, "đường"), (std::vector<std::string>{"ĐƯỜNG 3/2"}));
}

TEST(TextSearch, ListsAThousandRowsButCountsAndKeepsEveryMatch) {
    std::vector<Feature> fs;
    // The second number runs from 100 to 1333, so the token 7 comes just from the part before the
    // slash and every label matches once.
    for (int i = 0; i < 1234; ++i) fs.push_back(text("A", {double(i), 0}, "LUK 7/" + std::to_string(100 + i)));
    const Scene sc = scene_of(std::move(fs));
    std::shared_ptr<const TextIndex> ix;
    const auto l = text_search(sc, ix, "7");
    ASSERT_TRUE(l);
    // The list itself is not cut; the limit of 1000 shows only in the label's wording.
    EXPECT_EQ(l->results.size(), 1234u);
    EXPECT_EQ(count_label(*l), "“7”: 1,234 kết quả · hiện 1000 đầu tiên");
    // Exactly 1000 results is the edge: they all fit, so the note about the first thousand must be
    // absent.
    ResultList thousand{"h", std::vector<SearchResult>(1000)};
    EXPECT_EQ(count_label(thousand), "h: 1,000 kết quả");
}

TEST(TextSearch, BuildsTheIndexOnceAndFollowsVisibility) {
    const Scene sc = parcels();
    std::shared_ptr<const TextIndex> ix;
    ASSERT_TRUE(text_search(sc, ix, "145"));
    // The address is kept to tell reuse from a rebuild, since an equal index built again would
    // pass a comparison of results.
    const TextIndex* first = ix.get();
    ASSERT_NE(first, nullptr);
    // A visibility change shares the texts: the same index serves, and the B text now counts.
    const Scene all = sc.with_visible({"A", "B"});
    const auto l = text_search(all, ix, "145");
    EXPECT_EQ(ix.get(), first);
    // The two equal texts both stay in the list, as they are different places in the drawing.
    EXPECT_EQ(texts_of(*l), (std::vector<std::string>{"145", "145", "LUK 145/499", "Thửa 145/499,5 CLN"}));
    // Another drawing's texts: rebuilt.
    const Scene other = scene_of({text("A", {0, 0}, "145")});
    EXPECT_EQ(texts_of(*text_search(other, ix, "145")), (std::vector<std::string>{"145"}));
    EXPECT_NE(ix.get(), first);
}

TEST(TextSearch, AnyQueryGivesAResultOrNothingFound) {
    const Scene sc = scene_of(
        {text("A", {0, 0}, "Nhà 🏠 số 5"), text("A", {1, 0}, "a\u0301b"), text("A", {2, 0}, std::string(5000, 'a'))});
    // The explicit length keeps all three bytes; built from the pointer alone, the string would
    // end at the NUL.
    const std::string nul_query("a\0b", 3);
    const QueryCase cases[] = {
        {"🏠", false, {"Nhà 🏠 số 5"}},
        {"\u0301", false, {}},  // a lone combining mark: composes with nothing, matches no text
        {"!!!???...", false, {}},
        {"\xff\xfe\xfd", false, {}},
        {"áb", false, {"a\u0301b"}},  // typed composed, stored decomposed, listed as stored
        {nul_query.c_str(), false, {}},
    };
    // Odd input such as a lone combining mark or bytes that are not valid UTF-8 must end in an
    // ordinary result list, with no exception.
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(find(sc, c.query), c.expect);
    }
    // Long queries, as substrings: longer than every text, almost matching, and matching.
    const std::vector<std::string> long_text = {std::string(5000, 'a')};
    EXPECT_EQ(find(sc, std::string(10000, 'a'), true), (std::vector<std::string>{}));
    // Against a text of 5000 equal letters, each of the first starting places matches for
    // thousands of characters before the b fails, which is the slow case for a simple substring
    // search.
    EXPECT_EQ(find(sc, std::string(4000, 'a') + "b", true), (std::vector<std::string>{}));
    // The odd letter at the front does the same to a search that compares from the end.
    EXPECT_EQ(find(sc, "b" + std::string(4000, 'a'), true), (std::vector<std::string>{}));
    EXPECT_EQ(find(sc, std::string(3000, 'a'), true), long_text);
    // The text is a single token of 5000 letters, so 3000 of them match only in substring mode.
    EXPECT_EQ(find(sc, std::string(3000, 'a'), false), (std::vector<std::string>{}));  // not a whole token
    // Passed as a std::string, the query carries the NUL and the letter after it.
    EXPECT_EQ(find(sc, nul_query), (std::vector<std::string>{}));
    // A blank query and an empty scene give no list at all, which leaves the caller free to keep
    // what it shows.
    EXPECT_EQ(find(sc, "   "), (std::vector<std::string>{"<nothing happens>"}));
    EXPECT_EQ(find(Scene(), "145"), (std::vector<std::string>{"<nothing happens>"}));
}

TEST(ParcelLabel, TakesTheFirstNumberSlashAreaAnywhere) {
    struct Case {
        const char* text;
        std::optional<std::pair<std::string, double>> expect;
    };
    // The number is the run of digits right before the slash, so 12 34/5 gives 34. The area ends
    // where it stops being one decimal number: 499.5.6 gives 499.5, and a trailing comma is
    // dropped. The number stays text, which keeps the zero in 0145.
    const Case cases[] = {
        {"LUK 145/499", std::pair<std::string, double>{"145", 499}},
        {"LUK\n145 / 499,5", std::pair<std::string, double>{"145", 499.5}},
        {"Thửa 7/\u00a080.25 m2", std::pair<std::string, double>{"7", 80.25}},  // NBSP is white space
        {"1/2/3", std::pair<std::string, double>{"1", 2}},
        {"12 34/5", std::pair<std::string, double>{"34", 5}},
        {"145/499.5.6", std::pair<std::string, double>{"145", 499.5}},
        {"0145/80,", std::pair<std::string, double>{"0145", 80}},
        {"x/5", std::nullopt},
        {"145/ha", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto p = parse_parcel(c.text);
        // An assertion and not an expectation, because the checks below read through both
        // optionals.
        ASSERT_EQ(p.has_value(), c.expect.has_value());
        if (!p) continue;
        EXPECT_EQ(p->number, c.expect->first);
        EXPECT_DOUBLE_EQ(p->area, c.expect->second);
    }
}

// An empty or blank bound is no error but an absent one; area searches use that for a range open
// at one end.
TEST(AreaBounds, ReadCommaAsPointAndIgnoreSpaces) {
    EXPECT_EQ(parse_num("1,5"), 1.5);
    EXPECT_EQ(parse_num("1.5"), 1.5);
    // Spaces go even between digits, so a thousands gap is read as 1500.
    EXPECT_EQ(parse_num(" 1 500 "), 1500.0);
    EXPECT_EQ(parse_num("+2e3"), 2000.0);
    EXPECT_EQ(parse_num(""), std::nullopt);
    EXPECT_EQ(parse_num("   "), std::nullopt);
    // Since a comma counts as a decimal point, 1,500.5 has two of them and is refused, not read as
    // 1500.5.
    for (const char* bad : {"1,500.5", "abc", "1.2.3", "--1", "1e"}) {
        SCOPED_TRACE(bad);
        try {
            parse_num(bad);
            ADD_FAILURE() << "read as a number";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "Diện tích phải là số, ví dụ 200 hoặc 1500.5");
        }
    }
}

// Labels LUK 145/499 and 12 / 250,5; squares of 400 and 900 m² and a 499 m² one; a hidden
// 300 m² square; a frame that is big.
Scene areas() {
    // 49.9 × 10 gives 499 m², the same area as the first label, to test how equal areas are
    // ordered. The ring repeats its first point to close.
    Ring r499 = {{300, 300}, {349.9, 300}, {349.9, 310}, {300, 310}, {300, 300}};
    return scene_of({text("A", {10, 10}, "LUK 145/499"), text("A", {50, 50}, " 12 / 250,5 "),
                     poly("A", square(100, 100, 20)), poly("A", square(200, 200, 30)), poly("B", r499),
                     poly("C", square(400, 400, 10 * std::sqrt(3.0))), poly("A", square(-10, -10, 1000))},
                    std::set<std::string>{"A", "B"});
}

TEST(AreaSearch, LabelsAndPolygonsBetweenTheBoundsSmallestFirst) {
    const Scene sc = areas();
    // The hidden 300 m² square and the 900 m² one must both be missing, which leaves two labels
    // and two polygons.
    const auto l = search_areas(sc, "200", "500");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->heading, "200 – 500 m²");
    ASSERT_EQ(l->results.size(), 4u);
    EXPECT_EQ(l->results[0], (SearchResult{"Thửa 12 · 12 / 250,5", "A", 250.5, {50, 50}, std::nullopt}));
    // The last field is the polygon's number among the shapes; texts do not count, so the first
    // square is 0 although two texts precede it in the scene.
    EXPECT_EQ(l->results[1], (SearchResult{"Vùng · A", "A", 400.0, {110, 110}, 0}));
    EXPECT_EQ(l->results[2].text, "Thửa 145 · LUK 145/499");  // a label precedes a polygon of equal area
    EXPECT_NEAR(*l->results[3].area, 499.0, 1e-9);
    // The 499 m² polygon follows the two squares, so its number is 2; its place in the result list
    // is a different thing.
    EXPECT_EQ(l->results[3].shape, std::optional<std::size_t>(2));

    EXPECT_EQ(texts_of(*search_areas(sc, "200", "500", AreaSource::label)),
              (std::vector<std::string>{"Thửa 12 · 12 / 250,5", "Thửa 145 · LUK 145/499"}));
    EXPECT_EQ(search_areas(sc, "200", "500", AreaSource::poly)->results.size(), 2u);
    // An empty upper bound means no limit. Only the 900 m² square is listed: the frame of
    // 1,000,000 m² is above the lower bound but is left out as big.
    const auto open = search_areas(sc, "850,5", "");
    EXPECT_EQ(open->heading, "850 – ∞ m²");  // {:,.0f} rounds half to even
    EXPECT_EQ(texts_of(*open), (std::vector<std::string>{"Vùng · A"}));
    // An empty lower bound is shown as 0, and the space typed in 1 000 comes back as a comma.
    EXPECT_EQ(search_areas(sc, "", "1 000")->heading, "0 – 1,000 m²");
}

TEST(AreaSearch, HintsForBoundsThatCannotBeUsed) {
    const Scene sc = areas();
    try {
        // One bound may be missing but not both; a blank one counts as missing, so this gives the
        // hint to enter a range and not the message about numbers.
        search_areas(sc, "", " ");
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Nhập diện tích từ – đến (m²).");
    }
    EXPECT_THROW(search_areas(sc, "1,500.5", ""), ValueError);
    // With no drawing loaded, usable bounds give no list instead of an error.
    EXPECT_FALSE(search_areas(Scene(), "1", "2"));
}

TEST(GotoResult, APolygonFillsTheViewAndATextCentresWithoutZoomingOut) {
    // The far text widens the extent so that the 20-unit square is not taken for a big frame.
    const Scene sc =
        scene_of({poly("A", square(100, 100, 20)), text("A", {110, 105}, "LUK 145/499"), text("A", {900, 900}, "far")});
    const View before(0, 0, 1.0, 400, 200);

    const Placement p =
        goto_result(sc, nullptr, SearchResult{"Vùng · A", "A", 400.0, {110, 110}, 0}, before, degrees());
    // pad = 20 × 0.6 + 10 = 22: the box 78…142 fills the 200-pixel height at margin 1.
    EXPECT_EQ(p.view, View(110, 110, 200.0 / 64.0, 400, 200));
    EXPECT_EQ(p.selected, std::optional<std::size_t>(0));
    // The selected polygon shows the place by itself, so no marker is set; the text result below
    // sets both.
    EXPECT_FALSE(p.marker);
    EXPECT_FALSE(p.show_info_tab);
    EXPECT_EQ(p.info[0], (InfoRun{InfoStyle::h, "LỚP\n"}));

    const SearchResult label{"LUK 145/499", "A", 499.0, {110, 105}, std::nullopt};
    const Placement t = goto_result(sc, nullptr, label, before, degrees());
    // A text has no size of its own, so the view spans 120 units over the 200-pixel height, about
    // 1.67 pixels per unit.
    EXPECT_EQ(t.view, View(110, 105, 200.0 / 120.0, 400, 200));
    EXPECT_EQ(t.marker, (Point{110, 105}));
    // The label's point (110, 105) lies inside the square from 100 to 120, so going to the text
    // also selects that polygon.
    EXPECT_EQ(t.selected, std::optional<std::size_t>(0));
    EXPECT_EQ(t.info[1], (InfoRun{InfoStyle::t, "LUK 145/499\n\n"}));
    // The view is already at 50 pixels per unit, closer than 1.67, so only the centre moves and
    // the scale stays.
    const Placement closer = goto_result(sc, nullptr, label, View(0, 0, 50.0, 400, 200), degrees());
    EXPECT_EQ(closer.view.s, 50.0);
}

}  // namespace
}  // namespace dovivi::viewer
