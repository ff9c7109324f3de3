/*
 * Runs read_any over projects, drawings, unsupported and unreadable paths, and checks where each
 * answer came from: "ztd", "file" or "cache". Each test has its own ScopedDataDir, whose root()
 * holds the inputs and whose data()/cache folder is listed to see what a call left behind. The
 * plain tests cover endings and refusals. The fixture tests copy a DXF drawing into the root and
 * open it repeatedly, so the state carried from one open to the next is the cache file at
 * cache_path_for(m_drawing).
 */
#include "core/app/loading.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/model/error.hpp"
#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"
#include "core/store/feature_json.hpp"
#include "core/store/project_file.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;
using testing::ScopedDataDir;

const fs::path DATA = fs::path(DOVIVI_TEST_DATA) / "app";

// With the error code overload, a cache folder that does not exist yields an empty range instead
// of throwing, so "nothing was ever cached" and "the folder is empty" both come back as an empty
// list. The order is whatever the directory iteration gives.
std::vector<fs::path> cache_files(const ScopedDataDir& env) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(env.data() / "cache", ec)) out.push_back(e.path());
    return out;
}

// Puts one JSON line per feature in list order, so comparing two dumps checks content and order
// together.
std::string dump(const std::vector<Feature>& features) {
    std::string out;
    for (const auto& f : features) out += feature_json(f) + "\n";
    return out;
}

// Expects read_any to fail with exactly this message.
void expect_failure(const fs::path& path, std::string_view message, bool use_cache = true) {
    try {
        read_any(path, use_cache);
        // ADD_FAILURE records the failure without leaving the test, so later expectations still
        // run.
        ADD_FAILURE() << "no failure for " << path;
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// Leading dots are skipped before the last dot is looked for: "..ztd" has none left and gives "",
// while ".hidden.dxf" still has its second dot and gives ".dxf". A dot in a folder name does not
// count, and "a." keeps the bare dot.
TEST(Extension, IsTheLowerCasedEndingFromTheLastDotNotCountingLeadingDots) {
    struct Case {
        const char* path;
        const char* ext;
    } cases[] = {
        {"A.DXF", ".dxf"}, {"bản vẽ.Ztd", ".ztd"},  {"a.b.DgN", ".dgn"}, {"dir.x/plan", ""},    {".ztd", ""},
        {"..ztd", ""},     {".hidden.dxf", ".dxf"}, {"a.", "."},         {"notes.txt", ".txt"}, {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(detail::extension_of(fs::path(c.path)), c.ext);
    }
}

TEST(ReadAny, OpensAProjectByItsExtensionInAnyCaseWithoutTouchingTheCache) {
    ScopedDataDir env;
    fs::copy_file(DATA / "sample_sheet.ztd", env.root() / "A.ZTD");
    LoadResult r = read_any(env.root() / "A.ZTD");
    EXPECT_EQ(r.source, "ztd");
    EXPECT_EQ(r.features.size(), 33U);
    // The fallbacks "" and 0 differ from the expected values, so a missing key shows up as an
    // ordinary mismatch.
    EXPECT_EQ(r.record.value("province", ""), "Hà Nội");
    EXPECT_EQ(r.record.value("version", 0), 6);
    EXPECT_TRUE(cache_files(env).empty());

    // A damaged project reaches the caller as the project reader's own error.
    std::ofstream(env.root() / "bad.ztd") << "not a zip archive";
    EXPECT_THROW(read_any(env.root() / "bad.ztd"), Error);
}

TEST(ReadAny, RefusesAnUnsupportedExtensionAndWritesNoCache) {
    ScopedDataDir env;
    // The content starts like a DXF file, so the refusal has to come from the ending and not from
    // the bytes.
    std::ofstream(env.root() / "notes.txt") << "0\nSECTION\n";
    expect_failure(env.root() / "notes.txt", MSG_UNSUPPORTED);
    expect_failure(env.root() / "notes.txt", MSG_UNSUPPORTED, false);
    EXPECT_THROW(detail::read_source(env.root() / "notes.txt", ".ztd"), Error);
    EXPECT_TRUE(cache_files(env).empty());
}

// The cache tests need a real drawing reader in the table.
class SourceCache : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping inside SetUp also keeps the test body from running, so no test meets an empty
        // m_drawing.
        if (detail::reader_for(".dxf") == nullptr) GTEST_SKIP() << "no DXF reader in the table yet";
        // The name has an upper-case ending, a space and a non-ASCII letter, so every cache test
        // also covers those in paths.
        m_drawing = m_env.root() / platform::path_from_utf8("Hai Thửa.DXF");
        fs::copy_file(DATA / "two_parcels.dxf", m_drawing);
    }

    // Clears the log first, so m_logged holds the messages of the latest open only.
    LoadResult open(bool use_cache = true) {
        m_logged.clear();
        return read_any(m_drawing, use_cache, [this](const std::string& t) { m_logged.push_back(t); });
    }

    ScopedDataDir m_env;
    fs::path m_drawing;
    std::vector<std::string> m_logged;
};

TEST_F(SourceCache, SecondOpenOfAnUnchangedDrawingComesFromTheCache) {
    LoadResult first = open();
    EXPECT_EQ(first.source, "file");
    // A drawing read from its file has an empty record. The cached answer further down carries one
    // with the source path and version, which tells the two apart beyond the source field.
    EXPECT_EQ(first.record, nlohmann::ordered_json::object());
    EXPECT_EQ(m_logged, std::vector<std::string>{std::string(MSG_SAVING_CACHE)});
    ASSERT_FALSE(first.features.empty());
    auto files = cache_files(m_env);
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0], cache_path_for(m_drawing));

    LoadResult second = open();
    EXPECT_EQ(second.source, "cache");
    EXPECT_TRUE(m_logged.empty());
    EXPECT_EQ(dump(second.features), dump(first.features));
    // Dumping the path through nlohmann::json quotes and escapes it, so any path fits into the
    // surrounding JSON text.
    EXPECT_EQ(second.record, ZtdRecord::parse("{\"source\": " +
                                              nlohmann::json(platform::path_to_utf8(fs::absolute(m_drawing))).dump() +
                                              ", \"version\": 6}"));
}

TEST_F(SourceCache, ATouchedDrawingIsReadAgainAndCachedUnderANewName) {
    open();
    // Only the modification time changes, so it alone must make the old entry miss. Ten seconds is
    // well above the coarseness of file timestamps.
    fs::last_write_time(m_drawing, fs::last_write_time(m_drawing) + std::chrono::seconds(10));
    EXPECT_EQ(open().source, "file");
    // The entry for the earlier time stays beside the new one; a miss does not remove it.
    EXPECT_EQ(cache_files(m_env).size(), 2U);
    EXPECT_EQ(open().source, "cache");
}

TEST_F(SourceCache, ReadingWithoutTheCacheNeitherUsesNorFillsIt) {
    EXPECT_EQ(open(false).source, "file");
    EXPECT_TRUE(m_logged.empty());
    EXPECT_TRUE(cache_files(m_env).empty());

    // Fills the cache, so the second half can show that an existing entry is neither answered from
    // nor rewritten.
    open();
    auto before = fs::last_write_time(cache_path_for(m_drawing));
    EXPECT_EQ(open(false).source, "file");
    EXPECT_EQ(cache_files(m_env).size(), 1U);
    EXPECT_EQ(fs::last_write_time(cache_path_for(m_drawing)), before);
}

// Each case plants bad bytes at the exact path the next open will look up. That open must fall
// back to the drawing and replace the bytes with a valid project, which the following open then
// uses.
TEST_F(SourceCache, UnusableCacheFilesAreIgnoredAndOverwritten) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"zero bytes", ""},
        {"garbage", "PK\x03\x04 this is not really a zip archive"},
        {"a valid project without features", ztd_bytes({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No open has created the cache folder yet in the first case, and the write needs it to
        // exist.
        fs::create_directories(m_env.data() / "cache");
        write_file_atomic(cache_path_for(m_drawing), c.bytes);
        EXPECT_EQ(open().source, "file");
        EXPECT_TRUE(is_valid_ztd(cache_path_for(m_drawing)));
        EXPECT_EQ(open().source, "cache");
        fs::remove(cache_path_for(m_drawing));
    }
}

TEST_F(SourceCache, AFailedCacheWriteStillReturnsTheFeatures) {
    // A folder under the cache file's name: nothing can be renamed over it.
    fs::create_directories(cache_path_for(m_drawing) / "blocker");
    // The write error stays inside read_any: the caller still gets the features that were read.
    LoadResult r = open();
    EXPECT_EQ(r.source, "file");
    EXPECT_FALSE(r.features.empty());
    EXPECT_TRUE(fs::is_directory(cache_path_for(m_drawing)));
}

TEST_F(SourceCache, AnEmptyDrawingFailsAndLeavesNoCacheFile) {
    fs::copy_file(DATA / "no_entities.dxf", m_env.root() / "empty.dxf");
    expect_failure(m_env.root() / "empty.dxf", MSG_EMPTY_DRAWING);
    EXPECT_TRUE(cache_files(m_env).empty());
}

TEST_F(SourceCache, AReadersOwnFailurePassesUnchanged) {
    auto broken = m_env.root() / "broken.dxf";
    std::ofstream(broken) << "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\nnot-a-number";
    // The loop over a single path gives the continue below something to leave, so the checks after
    // it run even when the reader accepts the file.
    for (const auto& p : {broken}) {
        SCOPED_TRACE(p.string());
        std::string own;
        try {
            // Calls the reader directly to learn its own message, which read_any must then repeat
            // word for word.
            detail::reader_for(".dxf")(p, {});
            continue;  // the reader recovers this one: nothing to compare
        } catch (const std::exception& e) {
            own = e.what();
        }
        expect_failure(p, own);
    }
    // What is not a regular file that can be read never reaches a reader; the pipeline
    // says why, for a project as for a drawing.
    auto missing = m_env.root() / "missing.dxf";
    expect_failure(missing, "Không đọc được file " + missing.string() + ": không tìm thấy file.");
    fs::create_directory(m_env.root() / "folder.ztd");
    expect_failure(m_env.root() / "folder.ztd", "Không đọc được file " + (m_env.root() / "folder.ztd").string() +
                                                    ": đây là một thư mục, không phải file.");
    EXPECT_TRUE(cache_files(m_env).empty());
}

TEST_F(SourceCache, ACancelAtTheFirstProgressReportStopsEveryReaderAndWritesNoCache) {
    const fs::path dgn = m_env.root() / "plan.dgn";
    fs::copy_file(fs::path(DOVIVI_TEST_DATA) / "dgn" / "gdal_smalltest_2d.dgn", dgn);
    const fs::path ztd = m_env.root() / "project.ztd";
    fs::copy_file(DATA / "sample_sheet.ztd", ztd);
    const struct Case {
        const char* name;
        fs::path path;
        bool cached_first;  // answered from the source cache
    } cases[] = {
        {"dxf", m_drawing, false},
        {"dgn", dgn, false},
        {"ztd", ztd, false},
        {"cache", m_drawing, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first read stores the entry, so the cancelled read below is answered from the cache
        // and not from the DXF reader.
        if (c.cached_first) read_any(c.path);
        const auto before = cache_files(m_env);
        std::string first;
        // The callback refers to the very object being constructed. That works because it runs
        // only later, when read_any reports progress.
        Feedback stop([&](double, const std::string& message) {
            if (first.empty()) first = message;
            stop.cancel();
        });
        EXPECT_THROW(read_any(c.path, true, {}, &stop), Cancelled);
        EXPECT_FALSE(first.empty()) << "the reader reports before it polls";
        // For the "cache" case the list holds one entry, so this also checks that cancelling does
        // not delete it; for the others it is empty.
        EXPECT_EQ(cache_files(m_env), before);
        fs::remove_all(m_env.data() / "cache");
    }
}

}  // namespace
}  // namespace dovivi
