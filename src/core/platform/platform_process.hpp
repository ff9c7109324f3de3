#pragma once
// Child processes: started from an argument list (never through a shell), with no console
// window, in a group of their own (a process group on Linux, a job object on Windows) so that
// whatever they start can be stopped with them; waited for with a time-out and a cancel check.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dovivi::platform {

struct ProcessOptions {
    // How long to wait for the child; zero or less waits as long as it runs.
    std::chrono::milliseconds timeout{0};
    // Variables set (or replaced) in the child's environment on top of ours, UTF-8.
    std::vector<std::pair<std::string, std::string>> extra_env;
    // Asked every few tens of milliseconds while waiting; true stops the child and its group.
    std::function<bool()> cancelled;
};

struct ProcessOutcome {
    bool timed_out = false;  // it ran over the time-out and was stopped
    bool cancelled = false;  // the cancel check said so and it was stopped
    int exit_code = -1;      // its exit status when it ended by itself; -1 when a signal ended it
};

// A running child, its standard streams on the null device. Whatever is left of its group
// when the object goes (the child itself, or what it started and left running) is stopped
// then, so no program outlives the operation that started it.
class ChildProcess {
  public:
    // Starts program with args. Throws Error (Vietnamese) when it cannot be started.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const ProcessOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until the child ends by itself, the time-out runs out or the cancel check holds;
    // in the last two cases the whole group is stopped first. What the child started stays
    // running after a normal end (a converter may leave a helper finishing its output) until
    // stop_group or the destructor. Calling it again returns the same outcome.
    ProcessOutcome wait();

    // Stops the child and everything left in its group now. Never throws.
    void stop_group() noexcept;

    struct Impl;

  private:
    std::unique_ptr<Impl> m;
};

// Runs program with args and waits for it (ChildProcess, then wait); when it returns, nothing
// the program started is left running. Throws Error (Vietnamese) when it cannot be started.
ProcessOutcome run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const ProcessOptions& options = {});

#ifdef _WIN32
namespace detail {
// program and args as one command line that CommandLineToArgvW and the C runtime split back
// into exactly these.
std::wstring windows_command_line(const std::filesystem::path& program, const std::vector<std::string>& args);
}  // namespace detail
#endif

// True when programs with a window can show one: always on Windows, DISPLAY or
// WAYLAND_DISPLAY set elsewhere.
bool has_display();

}  // namespace dovivi::platform
