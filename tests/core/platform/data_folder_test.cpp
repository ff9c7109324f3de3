#include "core/platform/data_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/platform/platform.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* HOME_VARIABLE = "USERPROFILE";
#else
constexpr const char* HOME_VARIABLE = "HOME";
#endif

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
        testing::ScopedDataDir tmp;
        const std::string root = platform::path_to_utf8(tmp.root());
        testing::ScopedEnv home(HOME_VARIABLE, root + "/nhà riêng");
        std::optional<std::string> local;
        if (c.local_app_data) local = c.local_app_data->empty() ? "" : root + "/" + *c.local_app_data;
        testing::ScopedEnv env("LOCALAPPDATA", local);

        const fs::path expected = tmp.root() / platform::path_from_utf8(c.expected_base) / "do2vur";
        EXPECT_EQ(data_dir_path().lexically_normal(), expected.lexically_normal());
        EXPECT_FALSE(fs::exists(expected));
        EXPECT_EQ(data_dir().lexically_normal(), expected.lexically_normal());
        EXPECT_TRUE(fs::is_directory(expected));
    }
}

}  // namespace
}  // namespace dovivi
