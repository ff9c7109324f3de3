#pragma once
// A fresh temporary folder per test, with LOCALAPPDATA pointed into it so that the per-user
// data folder (settings, log, cache) of the test is its own. Restores the variable after.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace dovivi::testing {

class ScopedDataDir {
  public:
    ScopedDataDir() {
        std::random_device rd;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "dovivi_";
        if (info != nullptr) name += std::string(info->name()).substr(0, 40) + "_";
        name += std::to_string(rd()) + std::to_string(rd());
        // Lower case, so that a path under it is its own settings key.
        for (char& c : name) {
            if (c == '/') c = '_';
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        m_root = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(m_root);
        if (const char* old = std::getenv("LOCALAPPDATA")) m_old = old;
        ::setenv("LOCALAPPDATA", m_root.c_str(), 1);
    }
    ~ScopedDataDir() {
        if (m_old) {
            ::setenv("LOCALAPPDATA", m_old->c_str(), 1);
        } else {
            ::unsetenv("LOCALAPPDATA");
        }
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    ScopedDataDir(const ScopedDataDir&) = delete;
    ScopedDataDir& operator=(const ScopedDataDir&) = delete;

    // The test's own folder (LOCALAPPDATA).
    const std::filesystem::path& root() const { return m_root; }
    // root()/"do2vur", the data folder the code under test uses.
    std::filesystem::path data() const { return m_root / "do2vur"; }

  private:
    std::filesystem::path m_root;
    std::optional<std::string> m_old;
};

}  // namespace dovivi::testing
