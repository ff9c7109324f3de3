/*
 * Checks how CRS choices per drawing and other settings survive a round trip through
 * settings.json, and what comes back when that file is damaged, oversized or cannot be written.
 * Tests fill the file through remember_crs and save_setting, or with hand-written bytes through
 * put, then look at it through load_settings, remembered_crs or the raw text. A ScopedDataDir has
 * to exist before the first settings call and stay alive until the last, because it decides which
 * folder those calls use.
 */
#include "core/store/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"
#include "support/file_size_limit.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;
using testing::ScopedDataDir;

std::string slurp(const fs::path& p) {
    return read_file(p);
}

void put(const fs::path& p, const std::string& bytes) {
    // An ofstream does not create folders, so the parent must exist first. The temporary stream
    // closes at the end of its statement, so the bytes are in the file before the next read, and
    // binary mode keeps Windows from changing the line ends.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The fields go in as mode, province, dx, checked, and SettingsJson keeps insertion order, so
// reordering these lines breaks the exact text expected by the first test.
SettingsJson crs(const std::string& province, double dx) {
    SettingsJson r = SettingsJson::object();
    r["mode"] = "VN-2000 múi 3°";
    r["province"] = province;
    r["dx"] = dx;
    r["checked"] = false;
    return r;
}

TEST(Settings, FirstRememberCreatesTheFolderAndWritesTheExactLayout) {
    ScopedDataDir env;
    auto drawing = env.root() / platform::path_from_utf8("Bản Vẽ.DXF");
    // Nothing has been remembered yet; a lookup then reports both choices as absent instead of
    // failing.
    EXPECT_EQ(remembered_crs(drawing).for_file, std::nullopt);
    EXPECT_EQ(remembered_crs(drawing).last, std::nullopt);

    remember_crs(drawing, crs("Hà Nội", 1.5));

    const std::string key = detail::file_key(drawing);
    // Folding turns "Bản Vẽ.DXF" into "bản vẽ.dxf"; outside Windows the folder part is expected
    // unchanged.
    std::string expected_key = platform::path_to_utf8(env.root() / platform::path_from_utf8("bản vẽ.dxf"));
#ifdef _WIN32
    // Windows' file names match whatever their case, so the whole path is one key, lower-cased
    // ("C:\Users\…\Temp" included).
    for (char& c : expected_key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
    EXPECT_EQ(key, expected_key);
    // The layout indents one space per level. This record sits two levels down, so its fields get
    // three spaces and its closing brace two; the copy under last_crs is one level higher, which
    // is why it is spelled out again below.
    const std::string record =
        "{\n"
        "   \"mode\": \"VN-2000 múi 3°\",\n"
        "   \"province\": \"Hà Nội\",\n"
        "   \"dx\": 1.5,\n"
        "   \"checked\": false\n"
        "  }";
    // Dumping the key adds the quotes and any escapes, such as the doubled backslashes of a
    // Windows path.
    const std::string expected = "{\n \"files\": {\n  " + SettingsJson(key).dump() + ": " + record +
                                 "\n },\n \"last_crs\": " + std::string("{\n") +
                                 "  \"mode\": \"VN-2000 múi 3°\",\n"
                                 "  \"province\": \"Hà Nội\",\n"
                                 "  \"dx\": 1.5,\n"
                                 "  \"checked\": false\n"
                                 " }\n}";
    EXPECT_EQ(slurp(env.data() / "settings.json"), expected);
    EXPECT_EQ(testing::temp_files_in(env.data()), std::vector<std::string>{});

    auto got = remembered_crs(drawing);
    ASSERT_TRUE(got.for_file.has_value());
    EXPECT_EQ(*got.for_file, crs("Hà Nội", 1.5));
    // A single remember_crs call stores the record twice, under the drawing and as the last
    // choice.
    EXPECT_EQ(got.last, got.for_file);
}

TEST(Settings, DamagedFileReadsAsEmptyAndIsReplacedByTheNextWrite) {
    // Damage means more than broken syntax: an array, a string or null is valid JSON, yet the top
    // value must be an object. One case has sound syntax around bytes that are not UTF-8.
    const char* cases[] = {"[1, 2]", "{\"files\": ", "", "\"text\"", "{\"a\": \"\xff\xfe\"}", "null"};
    for (const char* bytes : cases) {
        SCOPED_TRACE(bytes);
        ScopedDataDir env;
        put(env.data() / "settings.json", bytes);
        EXPECT_EQ(load_settings(), SettingsJson::object());
        EXPECT_EQ(remembered_crs("a.dxf").last, std::nullopt);

        remember_crs("a.dxf", crs("Huế", 0));
        // Parsed straight from the raw bytes, because load_settings would answer with an empty
        // object, not an error, if the file were still damaged.
        SettingsJson s = SettingsJson::parse(slurp(env.data() / "settings.json"));
        EXPECT_EQ(s["last_crs"], crs("Huế", 0));
        EXPECT_EQ(s["files"].size(), 1U);
    }
}

TEST(Settings, DeeplyNestedValuesReadAsAFirstRun) {
    // Deep enough to overflow the stack of anything that copies or writes the value back
    // recursively; the "files" entry is what a lookup of that drawing copies.
    constexpr int DEPTH = 60000;
    // The brackets balance, so this is well-formed JSON and depth is the one reason to refuse it.
    const std::string deep = std::string(DEPTH, '[') + std::string(DEPTH, ']');
    ScopedDataDir env;
    const fs::path drawing = env.root() / "a.dxf";
    put(env.data() / "settings.json", "{\"files\": {" + SettingsJson(detail::file_key(drawing)).dump() +
                                          ": {\"mode\": " + deep + "}}, \"last_crs\": " + deep + "}");
    // One value nested too deep discards the whole file, not just the entry that holds it.
    EXPECT_EQ(load_settings(), SettingsJson::object());
    const RememberedCrs got = remembered_crs(drawing);
    EXPECT_EQ(got.for_file, std::nullopt);
    EXPECT_EQ(got.last, std::nullopt);

    // Nesting as deep as any record of ours still reads.
    put(env.data() / "settings.json", "{\"x\": [[[[[[[[1]]]]]]]]}");
    EXPECT_EQ(load_settings()["x"][0][0][0][0][0][0][0][0], 1);
}

TEST(Settings, PathsDifferingOnlyInCaseShareOneEntryThatKeepsItsPlace) {
    ScopedDataDir env;
    // The first and third paths fold to one key, including the letters outside ASCII (Đ, Ồ, Á), so
    // the third call overwrites the first entry in place instead of adding one after other.dxf.
    remember_crs(env.root() / platform::path_from_utf8("Đồ Án.dxf"), crs("A", 1));
    remember_crs(env.root() / "other.dxf", crs("B", 2));
    remember_crs(env.root() / platform::path_from_utf8("đồ án.DXF"), crs("C", 3));

    SettingsJson files = load_settings()["files"];
    ASSERT_EQ(files.size(), 2U);
    EXPECT_EQ(files.begin().key(), detail::file_key(env.root() / platform::path_from_utf8("ĐỒ ÁN.dxf")));
    EXPECT_EQ(files.begin().value()["province"], "C");
    EXPECT_EQ(remembered_crs(env.root() / platform::path_from_utf8("ĐỒ ÁN.Dxf")).for_file, crs("C", 3));
    // The last choice follows the order of calls, not the order of entries: record C is the latest
    // although its entry stands first.
    EXPECT_EQ(remembered_crs("").last, crs("C", 3));
}

// A settings file remembering drawings 0 .. count-1 of drawing(), in that order, with the
// record crs("P", i) for drawing i, as another version or another program may have left it.
template <class Drawing>
void put_remembered(const fs::path& file, int count, Drawing drawing) {
    // The text is built by hand because remember_crs trims the list to MAX_REMEMBERED_FILES, so it
    // could not produce a longer file.
    std::string text = "{\"files\": {";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ", ";
        text += SettingsJson(detail::file_key(drawing(i))).dump() + ": " + crs("P", i).dump();
    }
    text += "}}";
    put(file, text);
}

TEST(Settings, KeepsTheNewestDrawingsInFirstInsertionOrder) {
    ScopedDataDir env;
    auto drawing = [&](int i) { return env.root() / ("d" + std::to_string(i) + ".dxf"); };
    const int n = static_cast<int>(MAX_REMEMBERED_FILES);
    // The file starts exactly full with drawings 0 to n-1. Adding drawing n makes one too many,
    // and drawing 0, the first inserted, is dropped.
    put_remembered(env.data() / "settings.json", n, drawing);
    remember_crs(drawing(n), crs("P", n));

    EXPECT_EQ(remembered_crs(drawing(0)).for_file, std::nullopt);
    EXPECT_EQ(remembered_crs(drawing(1)).for_file, crs("P", 1));
    EXPECT_EQ(remembered_crs(drawing(n)).for_file, crs("P", n));
    EXPECT_EQ(load_settings()["files"].size(), MAX_REMEMBERED_FILES);

    // Updating an entry keeps its (early) place, so it is still the next to go.
    remember_crs(drawing(1), crs("Q", 1));
    // The entries are now 1 to n, so this addition pushes out drawing 1 despite its fresh update,
    // and drawing 2 becomes the oldest.
    remember_crs(drawing(n + 1), crs("P", n + 1));
    EXPECT_EQ(remembered_crs(drawing(1)).for_file, std::nullopt);
    EXPECT_EQ(remembered_crs(drawing(2)).for_file, crs("P", 2));
    EXPECT_EQ(load_settings()["files"].size(), MAX_REMEMBERED_FILES);
}

TEST(Settings, AFileRememberingFarMoreDrawingsReadsWholeAndKeepsThousandsOfTheNewestWhenWritten) {
    ScopedDataDir env;
    auto drawing = [&](int i) { return env.root() / ("d" + std::to_string(i) + ".dxf"); };
    const int n = 20000;
    put_remembered(env.data() / "settings.json", n, drawing);

    // The limit applies when writing, not when reading: all 20,000 entries are visible until the
    // next remember_crs.
    EXPECT_EQ(load_settings()["files"].size(), static_cast<std::size_t>(n));
    EXPECT_EQ(remembered_crs(drawing(0)).for_file, crs("P", 0));
    EXPECT_EQ(remembered_crs(drawing(n - 1)).for_file, crs("P", n - 1));

    remember_crs(drawing(n), crs("P", n));
    const SettingsJson files = load_settings()["files"];
    ASSERT_EQ(files.size(), MAX_REMEMBERED_FILES);
    // After the addition there are n + 1 drawings, 0 to n, and the newest MAX_REMEMBERED_FILES
    // stay. With a limit of 5,000, for instance, the first kept would be 20,001 - 5,000 = 15,001.
    // The last check of this test needs a limit of at least 2,001.
    const int first_kept = n + 1 - static_cast<int>(MAX_REMEMBERED_FILES);
    EXPECT_EQ(files.begin().key(), detail::file_key(drawing(first_kept)));
    EXPECT_EQ(remembered_crs(drawing(first_kept - 1)).for_file, std::nullopt);
    EXPECT_EQ(remembered_crs(drawing(first_kept)).for_file, crs("P", first_kept));
    EXPECT_EQ(remembered_crs(drawing(n)).for_file, crs("P", n));
    // A busy office opens thousands of drawings: the choices for the last two thousand stay.
    EXPECT_EQ(remembered_crs(drawing(n - 2000)).for_file, crs("P", n - 2000));
}

TEST(Settings, ARepeatedKeyKeepsItsFirstPlaceAndItsLastValueInSmallAndLargeObjects) {
    for (int count : {3, 3000}) {
        SCOPED_TRACE(count);
        ScopedDataDir env;
        std::string text = "{\"files\": {";
        // Each entry can end with a comma because the repeated k1 always follows the loop.
        for (int i = 0; i < count; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
        text += "\"k1\": \"again\"}, \"last_crs\": 1, \"last_crs\": {\"mode\": \"x\"}}";
        put(env.data() / "settings.json", text);
        // What the library's own reader makes of the same text.
        EXPECT_EQ(load_settings(), SettingsJson::parse(text));
        const SettingsJson files = load_settings()["files"];
        ASSERT_EQ(files.size(), static_cast<std::size_t>(count));
        // For count 3 the keys arrive as k0, k1, k2, k1. The repeat adds no entry, so the size
        // stays 3, and k1 keeps second place while its value changes from 1 to "again".
        EXPECT_EQ(std::next(files.begin()).key(), "k1");
        EXPECT_EQ(files["k1"], "again");
    }
}

TEST(Settings, EmptyPathChangesOnlyTheLastChoice) {
    ScopedDataDir env;
    remember_crs("x.dxf", crs("A", 1));
    // An empty path names no drawing, so no entry is made for it and the one for x.dxf keeps
    // record A.
    remember_crs("", crs("B", 2));
    auto got = remembered_crs("x.dxf");
    EXPECT_EQ(got.for_file, crs("A", 1));
    EXPECT_EQ(got.last, crs("B", 2));
    EXPECT_EQ(load_settings()["files"].size(), 1U);
    EXPECT_EQ(remembered_crs("").for_file, std::nullopt);
}

TEST(Settings, SaveSettingKeepsOtherKeysAndTheirOrderAndAppendsNewOnes) {
    ScopedDataDir env;
    // The keys are deliberately not in alphabetical order, so sorting them on write would show up
    // in the exact text below.
    put(env.data() / "settings.json",
        "{\"zeta\": {\"keep\": [1, 2.50, \"é\"]}, \"files\": {\"/a.dxf\": {\"mode\": \"x\"}}, "
        "\"last_crs\": {\"mode\": \"x\"}, \"alpha\": 1}");
    save_setting("terms_accepted", "1.1");
    // The new value replaces the old one whole, without merging: "keep" is gone afterwards, but
    // zeta stays first.
    save_setting("zeta", SettingsJson::object());

    EXPECT_EQ(slurp(env.data() / "settings.json"),
              "{\n \"zeta\": {},\n \"files\": {\n  \"/a.dxf\": {\n   \"mode\": \"x\"\n  }\n },\n"
              " \"last_crs\": {\n  \"mode\": \"x\"\n },\n \"alpha\": 1,\n \"terms_accepted\": \"1.1\"\n}");
}

TEST(Settings, FilesThatIsNotAnObjectIsReplacedAndOddRecordsCountAsAbsent) {
    ScopedDataDir env;
    put(env.data() / "settings.json", "{\"files\": [1], \"last_crs\": \"3°\"}");
    EXPECT_EQ(remembered_crs("x.dxf").last, std::nullopt);

    // The array under "files" cannot hold entries by key, so it gives way to a new object with
    // this one record.
    remember_crs("y.dxf", crs("A", 1));
    SettingsJson files = load_settings()["files"];
    ASSERT_TRUE(files.is_object());
    EXPECT_EQ(files.size(), 1U);

    // A record counts as soon as it is an object. The 7 is therefore absent, while last_crs comes
    // back as it stands even though its mode is a number.
    put(env.data() / "settings.json",
        "{\"files\": {" + SettingsJson(detail::file_key("y.dxf")).dump() + ": 7}, \"last_crs\": {\"mode\": 1}}");
    auto got = remembered_crs("y.dxf");
    EXPECT_EQ(got.for_file, std::nullopt);
    EXPECT_EQ(got.last, SettingsJson::parse("{\"mode\": 1}"));
}

TEST(Settings, AFailedWriteNeitherRaisesNorTouchesTheExistingFile) {
    ScopedDataDir env;
    remember_crs("x.dxf", crs("A", 1));
    const std::string before = slurp(env.data() / "settings.json");
#ifndef _WIN32  // Windows has no file size limit to stand in for a full disk
    {
        // A file size limit below what the new settings need makes every write fail.
        testing::FileSizeLimit limit(16);
        // A failed write is swallowed: the caller gets no exception, and the new choice is simply
        // not stored.
        EXPECT_NO_THROW(remember_crs("x.dxf", crs("B", 2)));
        EXPECT_NO_THROW(save_setting("terms_accepted", "1.1"));
    }
#endif
    // Read after the limit's scope has ended. The old bytes must survive in full and no
    // half-written temporary file may stay beside them.
    EXPECT_EQ(slurp(env.data() / "settings.json"), before);
    EXPECT_EQ(testing::temp_files_in(env.data()), std::vector<std::string>{});

    // And with no place for the data folder at all.
    ScopedDataDir blocked;
    // A plain file occupies the folder's name, so the folder cannot be created. The settings calls
    // now follow this second ScopedDataDir, so the load below finds nothing although the first
    // folder still holds a file.
    put(blocked.root() / "do2vur", "a file, not a folder");
    EXPECT_NO_THROW(remember_crs("x.dxf", crs("A", 1)));
    EXPECT_EQ(load_settings(), SettingsJson::object());
}

}  // namespace
}  // namespace dovivi
