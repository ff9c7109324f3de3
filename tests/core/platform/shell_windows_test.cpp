// The shell's verbs on Windows: they answer false, without waiting and without a dialog, when
// there is nothing to open or nothing to open it with.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"
#include "support/scoped_env.hpp"

namespace dovivi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::path_from_utf8;
using platform::path_to_utf8;

// A file kind of its own, opened by the stand-in child, while the object lives. Registered in
// HKEY_CLASSES_ROOT, the one place Wine's shell looks (it ignores the per-user classes); on
// Windows that takes an administrator.
class RegisteredKind {
  public:
    RegisteredKind(const std::wstring& ext, const fs::path& program) : m_ext(ext) {
        const std::wstring command = L"\"" + program.wstring() + L"\" \"%1\"";
        set(ext, PROG_ID);
        set(std::wstring(PROG_ID) + L"\\shell\\open\\command", command);
    }
    ~RegisteredKind() {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, m_ext.c_str());
        RegDeleteTreeW(HKEY_CLASSES_ROOT, PROG_ID);
    }
    RegisteredKind(const RegisteredKind&) = delete;
    RegisteredKind& operator=(const RegisteredKind&) = delete;

  private:
    static constexpr const wchar_t* PROG_ID = L"DoviviTest.File";
    static void set(const std::wstring& key, const std::wstring& value) {
        const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
        ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(), bytes),
                  ERROR_SUCCESS);
    }
    std::wstring m_ext;
};

TEST(Shell, OpensAFileWithTheProgramRegisteredForItsKind) {
    testing::ScopedDataDir tmp;
    const fs::path out = tmp.root() / "received.bin";
    testing::ScopedEnv child_out("DOVIVI_CHILD_OUT", path_to_utf8(out));  // the opened program inherits it
    RegisteredKind kind(L".dovivithu", fs::path(DOVIVI_CHILD_STANDIN));
    const fs::path file = tmp.root() / path_from_utf8("bản đồ đã xuất.dovivithu");
    std::ofstream(file) << "x";

    ASSERT_TRUE(platform::shell_open(file));
    for (int i = 0; i < 200; ++i) {  // the shell starts it and returns; give it up to ten seconds
        std::error_code ec;
        if (const auto size = fs::file_size(out, ec); !ec && size > 0) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(read_file(out), path_to_utf8(file) + std::string(1, '\0'));
}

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
