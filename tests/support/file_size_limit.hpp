#pragma once
// Writes that fail on demand, even for root: a per-process file size limit (ulimit -f) with
// SIGXFSZ ignored, so that a write past the limit fails with EFBIG instead of killing the
// test. Restores the limit and the signal's disposition after.

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

namespace dovivi::testing {

// Windows has no per-process file size limit: tests of a full disk run on Linux only.
#ifndef _WIN32
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit lim = m_old;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_old_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit m_old{};
    void (*m_old_handler)(int) = SIG_DFL;
};
#endif

// Names in dir ending in ".tmp": what a writer left behind.
inline std::vector<std::string> temp_files_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().extension() == ".tmp") out.push_back(e.path().filename().string());
    return out;
}

}  // namespace dovivi::testing
