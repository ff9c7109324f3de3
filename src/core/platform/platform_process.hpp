#pragma once
// Child processes: started from an argument list (never through a shell), with no console
// window, waited for with a time-out and stopped, with everything they started, when it runs out.

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace dovivi::platform {

struct ProcessOptions {
    // How long to wait for the child; zero or less waits as long as it runs.
    std::chrono::milliseconds timeout{0};
    // Variables set (or replaced) in the child's environment on top of ours, UTF-8.
    std::vector<std::pair<std::string, std::string>> extra_env;
};

struct ProcessOutcome {
    bool timed_out = false;  // it ran over the time-out and was stopped
    int exit_code = -1;      // its exit status when it ended by itself; -1 when a signal ended it
};

// Runs program with args, its standard streams on the null device, and waits for it. Throws
// Error (Vietnamese) when it cannot be started.
ProcessOutcome run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const ProcessOptions& options = {});

// True when programs with a window can show one: always on Windows, DISPLAY or
// WAYLAND_DISPLAY set elsewhere.
bool has_display();

}  // namespace dovivi::platform
