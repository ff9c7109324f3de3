// The runner of the window's tests: GoogleTest inside the program's own application object on Qt's offscreen platform
// (unless the environment names another), with a private per-user data folder and home for
// the whole process, so that settings.json and loi.log written by one test never reach
// another's or the user's.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "desktop/app/crash.hpp"
#include "support/scoped_env.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!dovivi::testing::get_env("QT_QPA_PLATFORM")) dovivi::testing::set_env("QT_QPA_PLATFORM", "offscreen");

    std::random_device rd;
    const auto root =
        std::filesystem::temp_directory_path() / ("dovivi_desktop_test_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "runtime");
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
    dovivi::testing::set_env("LOCALAPPDATA", root.string());
    dovivi::testing::set_env("HOME", (root / "home").string());
    dovivi::testing::set_env("XDG_RUNTIME_DIR", (root / "runtime").string());

    int rc = 0;
    {
        dovivi::desktop::GuardedApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return rc;
}
