#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

ProcessOutcome outcome_of(int status) {
    ProcessOutcome out;
    if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
    return out;
}

}  // namespace

ProcessOutcome run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const ProcessOptions& options) {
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
    // Its own process group, so that a time-out stops whatever the program started as well
    // (launchers of the converter are often scripts that start the real binary).
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, prog.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw Error("Không chạy được chương trình: " + path_to_utf8(program) + " (" + std::strerror(rc) + ")");

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + options.timeout;
    auto pause = std::chrono::milliseconds(2);
    int status = 0;
    while (true) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return outcome_of(status);
        if (r < 0 && errno != EINTR) return ProcessOutcome{};
        if (options.timeout.count() > 0 && clock::now() >= deadline) break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);  // in case it left its group
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ProcessOutcome out;
    out.timed_out = true;
    return out;
}

bool has_display() {
    return env("DISPLAY").has_value() || env("WAYLAND_DISPLAY").has_value();
}

}  // namespace dovivi::platform
