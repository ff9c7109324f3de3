#pragma once
// A fresh temporary folder per test, with LOCALAPPDATA pointed into it so that the per-user
// data folder (settings, log, cache) of the test is its own. Restores the variable after.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>

namespace dovivi::testing {

#ifdef _WIN32
inline std::wstring wide_env_text(const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end())).wstring();
}
#endif

// An environment variable's value (UTF-8), or no value when it is unset.
inline std::optional<std::string> get_env(const std::string& name) {
#ifdef _WIN32
    const wchar_t* v = _wgetenv(wide_env_text(name).c_str());
    if (v == nullptr) return std::nullopt;
    auto u = std::filesystem::path(v).u8string();
    return std::string(u.begin(), u.end());
#else
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
#endif
}

// Sets or removes an environment variable (UTF-8) in this process, seen by getenv and, on
// Windows, by GetEnvironmentVariableW and the children it starts.
inline void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
    _wputenv_s(wide_env_text(name).c_str(), wide_env_text(value).c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unset_env(const std::string& name) {
#ifdef _WIN32
    set_env(name, "");  // an empty value removes the variable on Windows
#else
    ::unsetenv(name.c_str());
#endif
}

// The variable's value while this object lives; the old value (or its absence) after.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
        m_old = get_env(m_name);
        if (value) {
            set_env(m_name, *value);
        } else {
            unset_env(m_name);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            set_env(m_name, *m_old);
        } else {
            unset_env(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string m_name;
    std::optional<std::string> m_old;
};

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
        auto root = m_root.u8string();
        m_env.emplace("LOCALAPPDATA", std::string(root.begin(), root.end()));
    }
    ~ScopedDataDir() {
        m_env.reset();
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
    std::optional<ScopedEnv> m_env;
};

}  // namespace dovivi::testing
