// The shell's verbs on Windows: they answer false, without waiting and without a dialog, when
// there is nothing to open or nothing to open it with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/platform/platform.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;

TEST(Shell, OpeningAFileNoProgramIsRegisteredForFailsCleanly) {
    testing::ScopedDataDir tmp;
    const fs::path file = tmp.root() / path_from_utf8("bản đồ không chương trình.khongaimo");
    std::ofstream(file) << "x";
    EXPECT_FALSE(platform::shell_open(file));
    EXPECT_FALSE(platform::shell_print(file));
}

TEST(Shell, OpeningAMissingFileFailsCleanly) {
    testing::ScopedDataDir tmp;
    EXPECT_FALSE(platform::shell_open(tmp.root() / path_from_utf8("không có.kmz")));
}

TEST(Shell, OnlyWebAddressesAreOpened) {
    testing::ScopedDataDir tmp;
    const fs::path exe = tmp.root() / "calc.exe";
    for (const std::string& text :
         {std::string("file:///C:/Windows/notepad.exe"), std::string("C:\\Windows\\notepad.exe"),
          std::string("notepad"), fs::path(exe).string()}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(platform::open_url(text));
    }
}

}  // namespace
}  // namespace dovivi
