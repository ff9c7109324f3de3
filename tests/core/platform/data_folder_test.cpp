/*
 * Checks where the data folder is placed and what the cleanup of stale temporaries deletes. The
 * first test redirects the environment, then compares data_dir_path, which only works out the
 * location, with data_dir, which also creates the folder. The second fills a temporary tree with
 * old and fresh entries, runs the cleanup once and looks at what is left.
 */
#include "core/platform/data_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/platform/platform.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef _WIN32
constexpr const char* HOME_VARIABLE = "USERPROFILE";
#else
constexpr const char* HOME_VARIABLE = "HOME";
#endif

// Expected paths end in do2vur under either base, so only the choice of base differs between the
// cases.
TEST(DataFolder, IsInLocalAppDataOrInTheHomeFolderWhenThatIsUnsetOrEmpty) {
    struct Case {
        const char* name;
        std::optional<std::string> local_app_data;  // below the test's folder; nullopt: unset
        const char* expected_base;                  // below the test's folder
    };
    const Case cases[] = {
        {"LOCALAPPDATA with Vietnamese letters and spaces", "Dữ liệu cục bộ/Người dùng", "Dữ liệu cục bộ/Người dùng"},
        {"LOCALAPPDATA unset", std::nullopt, "nhà riêng"},
        {"LOCALAPPDATA empty", "", "nhà riêng"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Constructed before the two ScopedEnv guards, so those are undone first and the
        // environment unwinds in reverse order.
        testing::ScopedDataDir tmp;
        const std::string root = platform::path_to_utf8(tmp.root());
        testing::ScopedEnv home(HOME_VARIABLE, root + "/nhà riêng");
        std::optional<std::string> local;
        // An empty value has to stay empty: prefixing it would give root + "/", a usable path, and
        // the fallback to the home folder would go untested. nullopt leaves the variable unset.
        if (c.local_app_data) local = c.local_app_data->empty() ? "" : root + "/" + *c.local_app_data;
        testing::ScopedEnv env("LOCALAPPDATA", local);

        const fs::path expected = tmp.root() / platform::path_from_utf8(c.expected_base) / "do2vur";
        EXPECT_EQ(data_dir_path().lexically_normal(), expected.lexically_normal());
        // Must come before the data_dir call below, which creates the folder.
        EXPECT_FALSE(fs::exists(expected));
        EXPECT_EQ(data_dir().lexically_normal(), expected.lexically_normal());
        EXPECT_TRUE(fs::is_directory(expected));
    }
}

// A writer killed midway (or cut off by a power failure) leaves its temporary file behind; the
// next start removes those that carry a temporary file's name and that nobody has written to
// for an hour, and nothing else.
TEST(DataFolder, StaleTemporaryFilesGoAndEverythingElseStays) {
    testing::ScopedDataDir tmp;
    const fs::path data = data_dir();
    const fs::path cache = data / "cache";
    struct Row {
        const char* why;
        fs::path path;
        bool old;
        bool folder;
        bool removed;
    };
    // The names to be removed end in a dot, 16 lower-case hex digits and .tmp. The rows that stay
    // each miss one condition: age, name, kind or place.
    const Row rows[] = {
        {"a killed cache write", cache / "0123abcd_1_2_v6.ztd.0123456789abcdef.tmp", true, false, true},
        {"a killed conversion", cache / "dwg" / "9f_1_2.dxf.fedcba9876543210.tmp", true, false, true},
        {"a killed settings write", data / "settings.json.00000000deadbeef.tmp", true, false, true},
        {"a live writer's", cache / "0123abcd_1_2_v6.ztd.1111111111111111.tmp", false, false, false},
        {"not a name of ours", cache / "ghi_chu.tmp", true, false, false},
        {"upper-case digits are not ours", cache / "x.ztd.0123456789ABCDEF.tmp", true, false, false},
        {"a cache file", cache / "0123abcd_1_2_v6.ztd", true, false, false},
        {"a folder", cache / "y.ztd.0123456789abcdef.tmp", true, true, false},
        {"the tile tree", data / "tiles" / "ve_tinh" / "1.png.0123456789abcdef.tmp", true, false, false},
        {"outside the data folder", tmp.root() / "k.ztd.0123456789abcdef.tmp", true, false, false},
    };
    // Twice the one-hour limit, so a slow test run cannot blur the line between old rows and those
    // just written.
    const auto two_hours_ago = fs::file_time_type::clock::now() - 2h;
    for (const Row& r : rows) {
        fs::create_directories(r.path.parent_path());
        if (r.folder)
            fs::create_directory(r.path);
        else
            std::ofstream(r.path) << "một phần";
        // The error_code overload keeps a folder that cannot be dated from throwing; for files the
        // error is still asserted below, since an undated file would look fresh and prove nothing.
        std::error_code ec;
        if (r.old) fs::last_write_time(r.path, two_hours_ago, ec);
        // Windows' C runtime cannot date a folder; the folder stays for what it is, not its age.
        if (!r.folder) {
            ASSERT_FALSE(ec) << r.why << ": " << ec.message();
        }
    }

    remove_stale_temporaries();
    for (const Row& r : rows) EXPECT_EQ(fs::exists(r.path), !r.removed) << r.why;
}

}  // namespace
}  // namespace dovivi
