#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/model/error.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/platform_process.hpp"

extern char** environ;

namespace dovivi::platform {

namespace {

std::vector<std::string> child_environment(const ProcessOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [k, v] : options.extra_env) replaced |= (k == name);
        if (!replaced) env.push_back(std::move(entry));
    }
    for (const auto& [k, v] : options.extra_env) env.push_back(k + "=" + v);
    return env;
}

// The longest pause between two looks at the child, the clock and the cancel check.
constexpr std::chrono::milliseconds MAX_POLL{50};

}  // namespace

struct ChildProcess::Impl {
    pid_t pid = 0;
    ProcessOptions options;
    std::chrono::steady_clock::time_point started;
    std::optional<ProcessOutcome> outcome;
    bool reaped = false;

    // Kills the group (its id is the child's pid, reserved until the child is reaped, so the
    // signal cannot reach an unrelated group), then reaps the child.
    void stop() noexcept {
        if (reaped) return;
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);  // in case it left its group
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
    }
};

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const ProcessOptions& options)
    : m(std::make_unique<Impl>()) {
    std::string prog = program.string();
    std::vector<std::string> argv_s;
    argv_s.push_back(prog);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = child_environment(options);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that stopping it stops whatever the program started as well
    // (launchers of the converter are often scripts that start the real binary). A terminal's
    // Ctrl+C therefore does not reach it: whoever waits for it stops it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    int rc = posix_spawn(&m->pid, prog.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw Error("Không chạy được chương trình: " + path_to_utf8(program) + " (" + std::strerror(rc) + ")");
    m->options = options;
    m->started = std::chrono::steady_clock::now();
}

ChildProcess::~ChildProcess() {
    m->stop();
}

ProcessOutcome ChildProcess::wait() {
    if (m->outcome) return *m->outcome;
    using clock = std::chrono::steady_clock;
    const auto deadline = m->started + m->options.timeout;
    auto pause = std::chrono::milliseconds(2);
    ProcessOutcome out;
    while (true) {
        // WNOWAIT: the child stays unreaped, so its group id cannot be given to anyone else
        // while something it started may still run under it.
        siginfo_t info{};
        const int r = waitid(P_PID, static_cast<id_t>(m->pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r == 0 && info.si_pid == m->pid) {
            if (info.si_code == CLD_EXITED) out.exit_code = info.si_status;
            break;
        }
        if (r < 0 && errno != EINTR) break;  // not our child any more: nothing left to wait for
        if (m->options.cancelled && m->options.cancelled()) {
            m->stop();
            out.cancelled = true;
            break;
        }
        if (m->options.timeout.count() > 0 && clock::now() >= deadline) {
            m->stop();
            out.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, MAX_POLL);
    }
    m->outcome = out;
    return out;
}

void ChildProcess::stop_group() noexcept {
    m->stop();
}

bool has_display() {
    return env("DISPLAY").has_value() || env("WAYLAND_DISPLAY").has_value();
}

}  // namespace dovivi::platform
