#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "core/platform/platform.hpp"
#include "core/platform/platform_process.hpp"

extern char** environ;

namespace dovivi::platform {

namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

std::filesystem::path home_dir() {
    if (auto h = env("HOME")) return path_from_utf8(*h);
    return std::filesystem::path("/");
}

std::filesystem::path temp_dir() {
    std::error_code ec;
    auto p = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : p;
}

namespace {

// Starts argv[0] (searched on PATH) with the given arguments, no shell in between, its
// standard streams on /dev/null and in its own process group, so that neither its chatter nor
// the terminal's Ctrl+C reaches across. A small thread reaps it so no zombie is left behind;
// the caller never waits.
bool spawn_detached(const std::vector<std::string>& argv) noexcept {
    try {
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0) return false;
        posix_spawnattr_t attr;
        if (posix_spawnattr_init(&attr) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return false;
        }
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);

        pid_t pid = 0;
        int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) return false;

        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    } catch (...) {
        return false;  // no thread to reap it, or no memory for the arguments: nothing started worth reporting
    }
}

// lp hands the file to the print spooler and ends; a scheduler that does not answer makes it
// hang, and the user is better served by the PDF opened for printing by hand.
constexpr std::chrono::seconds PRINT_TIMEOUT{60};

// The program of that name in an absolute folder of PATH (empty and relative entries would
// name the current folder, where anyone may have put a program of that name), or no value.
std::optional<fs::path> find_program(const char* name) {
    const std::optional<std::string> path = env("PATH");
    if (!path) return std::nullopt;
    std::size_t start = 0;
    while (start <= path->size()) {
        std::size_t end = path->find(':', start);
        if (end == std::string::npos) end = path->size();
        const fs::path dir = path->substr(start, end - start);
        start = end + 1;
        if (!dir.is_absolute()) continue;
        const fs::path candidate = dir / name;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// An absolute path never begins with "-", so the launched program cannot take it for an option.
std::string absolute_text(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return path_to_utf8(ec ? p : abs.lexically_normal());
}

}  // namespace

bool show_in_file_manager(const fs::path& file) noexcept {
    try {
        // Desktop file managers on Linux have no common "select this file" option, so the
        // folder opens and the user sees the file in it.
        std::error_code ec;
        fs::path abs = fs::absolute(file, ec);
        if (ec) return false;
        fs::path folder = fs::is_directory(abs, ec) ? abs : abs.parent_path();
        return spawn_detached({"xdg-open", absolute_text(folder)});
    } catch (...) {
        return false;
    }
}

bool shell_open(const fs::path& path) noexcept {
    try {
        return spawn_detached({"xdg-open", absolute_text(path)});
    } catch (...) {
        return false;
    }
}

bool shell_print(const fs::path& path) noexcept {
    try {
        const std::optional<fs::path> lp = find_program("lp");
        if (!lp) return false;
        ProcessOptions options;
        options.timeout = PRINT_TIMEOUT;
        const ProcessOutcome out = run_process(*lp, {absolute_text(path)}, options);
        return !out.timed_out && out.exit_code == 0;
    } catch (...) {
        return false;  // lp could not be started: the caller falls back to opening the file
    }
}

bool open_url(const std::string& url) noexcept {
    try {
        if (!detail::is_web_url(url)) return false;
        return spawn_detached({"xdg-open", url});
    } catch (...) {
        return false;
    }
}

std::string os_version() {
    std::string out = "Linux";
    struct utsname u {};
    if (uname(&u) == 0) out = std::string(u.sysname) + " " + u.release;
    // The distribution says more to a supporter than the kernel release alone.
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string v = line.substr(12);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        if (!v.empty()) out += " (" + v + ")";
        break;
    }
    return out;
}

fs::path program_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return fs::current_path(ec);
    return exe.parent_path();
}

void enable_hidpi() noexcept {}

void background_thread_priority() noexcept {
#ifdef __linux__
    // On Linux a nice value belongs to the thread, and the threads it starts inherit it.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::min(current + 5, 19));
#endif
}

void release_free_memory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void keep_large_blocks_apart() noexcept {
#if defined(__GLIBC__)
    // Above a scene's per-shape index arrays and a decoded tile, which the map view asks for
    // again with every frame, and below the buffers of a load and the rasters of an alignment,
    // which are made once and freed in between what stays. Setting it at all is what stops
    // glibc from moving it.
    constexpr int LARGE_BLOCK_BYTES = 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK_BYTES);
#endif
}

}  // namespace dovivi::platform

namespace dovivi::platform {

std::vector<std::string> utf8_args(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void prepare_console() noexcept {}

void fail_oversized_writes() noexcept {
    std::signal(SIGXFSZ, SIG_IGN);
}

void add_program_fonts() noexcept {}

bool font_family_installed(const std::string&) noexcept {
    return true;
}

}  // namespace dovivi::platform
