/*
 * Runs a child program without a console window and waits for it under an optional time limit and
 * cancel check. The constructor turns the arguments into one quoted command line, merges the extra
 * variables into a copy of this process's environment, and starts the child inside a job. wait()
 * then polls until the child exits, is cancelled or runs out of time, and keeps the outcome for
 * later calls. Cancel, timeout, stop_group() and the destructor all end the child through
 * Impl::stop().
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/model/error.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/platform_process.hpp"
#include "core/platform/wide_text.hpp"

namespace dovivi::platform {

namespace {

// One argument quoted so that CommandLineToArgvW and the C runtime give it back unchanged.
void append_quoted(std::wstring& cmd, const std::wstring& arg) {
    if (!cmd.empty()) cmd.push_back(L' ');
    // An empty argument must still be quoted, as "", or it would vanish from the child's argument
    // list. Backslashes alone need no quoting.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        cmd += arg;
        return;
    }
    cmd.push_back(L'"');
    // Backslashes are special only before a quote, so each run is counted first: a\"b has one
    // before its quote and gets 1 * 2 + 1 = 3, while a trailing run is doubled so that the closing
    // quote stays a delimiter.
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            cmd.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            cmd.append(backslashes * 2 + 1, L'\\');
        } else {
            cmd.append(backslashes, L'\\');
        }
        cmd.push_back(*it);
    }
    cmd.push_back(L'"');
}

}  // namespace

std::wstring detail::windows_command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::wstring cmd;
    append_quoted(cmd, program.wstring());
    for (const auto& a : args) append_quoted(cmd, widen(a));
    return cmd;
}

namespace {

bool same_name(const std::wstring& entry, const std::wstring& name) {
    // The '=' must stand right after the name, so PATH does not match PATHEXT=...; the size test
    // comes first to keep that index in range. Case is ignored, as Windows does for variable
    // names.
    return entry.size() > name.size() && entry[name.size()] == L'=' &&
           CompareStringOrdinal(entry.c_str(), static_cast<int>(name.size()), name.c_str(),
                                static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

std::wstring environment_block(const ProcessOptions& options) {
    std::vector<std::wstring> extra_names;
    for (const auto& kv : options.extra_env) extra_names.push_back(widen(kv.first));
    std::wstring block;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        // The strings lie end to end, each with its own null, and an empty one ends the list.
        for (const wchar_t* p = env; *p != L'\0'; p += wcslen(p) + 1) {
            std::wstring entry(p);
            bool replaced = false;
            for (const auto& n : extra_names) replaced |= same_name(entry, n);
            if (!replaced) {
                block += entry;
                block.push_back(L'\0');
            }
        }
        FreeEnvironmentStringsW(env);
    }
    for (const auto& [k, v] : options.extra_env) {
        block += widen(k + "=" + v);
        block.push_back(L'\0');
    }
    // A second null after the last entry ends the whole block.
    block.push_back(L'\0');
    return block;
}

}  // namespace

// The longest pause between two looks at the clock and the cancel check.
constexpr DWORD MAX_POLL_MS = 50;

struct ChildProcess::Impl {
    HANDLE job = nullptr;
    HANDLE process = nullptr;
    ProcessOptions options;
    ULONGLONG started = 0;
    std::optional<ProcessOutcome> outcome;
    bool stopped = false;

    // Does its work once. The job goes first and takes the descendants along; the child is also
    // ended directly, which covers a job that could not be created. Termination is asynchronous,
    // hence the wait.
    void stop() noexcept {
        if (stopped) return;
        if (job != nullptr) TerminateJobObject(job, 1);
        if (process != nullptr) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, INFINITE);
        }
        stopped = true;
    }
};

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const ProcessOptions& options)
    : m(std::make_unique<Impl>()) {
    std::wstring app = program.wstring();
    std::wstring cmd = detail::windows_command_line(program, args);
    std::wstring env = environment_block(options);

    // A job holds the child and whatever it starts, so that stopping it stops them all; closing
    // the job's last handle (the destructor, or this process ending) kills what is left.
    m->job = CreateJobObjectW(nullptr, nullptr);
    if (m->job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(m->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Suspended, so that the child cannot start anything of its own before it has joined the job.
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, flags, env.data(), nullptr, &si, &pi)) {
        // Read before CloseHandle, which may overwrite it. The destructor does not run when a
        // constructor throws, so the job is closed here.
        DWORD err = GetLastError();
        if (m->job != nullptr) CloseHandle(m->job);
        throw Error("Không chạy được chương trình: " + path_to_utf8(program) + " (mã lỗi " + std::to_string(err) + ")");
    }
    if (m->job != nullptr) AssignProcessToJobObject(m->job, pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    m->process = pi.hProcess;
    m->options = options;
    m->started = GetTickCount64();
}

ChildProcess::~ChildProcess() {
    // Also needed after a normal exit: descendants may still be running in the job.
    m->stop();
    if (m->process != nullptr) CloseHandle(m->process);
    if (m->job != nullptr) CloseHandle(m->job);
}

ProcessOutcome ChildProcess::wait() {
    if (m->outcome) return *m->outcome;
    const long long timeout = m->options.timeout.count();
    ProcessOutcome out;
    while (true) {
        DWORD slice = MAX_POLL_MS;
        // Zero or less means no limit. With a limit of 1000 and 980 elapsed the slice is 20, not
        // 50; past the limit it is 0, as the unsigned subtraction would wrap.
        if (timeout > 0) {
            const ULONGLONG elapsed = GetTickCount64() - m->started;
            const ULONGLONG limit = static_cast<ULONGLONG>(timeout);
            const ULONGLONG left = elapsed >= limit ? 0 : limit - elapsed;
            slice = static_cast<DWORD>(std::min<ULONGLONG>(slice, left));
        }
        // Exit is tested before cancel and timeout, so a child that ended during the slice counts
        // as finished.
        if (WaitForSingleObject(m->process, slice) != WAIT_TIMEOUT) {
            DWORD code = 0;
            if (GetExitCodeProcess(m->process, &code)) out.exit_code = static_cast<int>(code);
            break;
        }
        if (m->options.cancelled && m->options.cancelled()) {
            m->stop();
            out.cancelled = true;
            break;
        }
        if (timeout > 0 && GetTickCount64() - m->started >= static_cast<ULONGLONG>(timeout)) {
            m->stop();
            out.timed_out = true;
            break;
        }
    }
    m->outcome = out;
    return out;
}

void ChildProcess::stop_group() noexcept {
    m->stop();
}

bool has_display() {
    return true;
}

}  // namespace dovivi::platform
