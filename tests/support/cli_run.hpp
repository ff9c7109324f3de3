#pragma once
// didovivi-cli as a real child process: arguments without a shell, its output captured in
// files, standard input from a file, variables added to its environment, and on Linux an
// optional file size limit (ulimit -f) and the signal dispositions a fresh shell would give it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "core/platform/platform_process.hpp"
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#endif

namespace dovivi::testing {

struct CliResult {
    int code = -1;    // the exit code, or -1 when a signal ended the tool
    int signal = 0;   // the signal that ended it, if one did (never on Windows)
    std::string out;  // standard output (with standard error when merged)
    std::string err;  // standard error
};

struct CliOptions {
    std::optional<unsigned long long> file_size_limit;     // bytes; Linux only
    std::string stdin_text;                                // what the tool reads on standard input
    std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing) ours
    bool merged = false;                                   // standard error into `out`, interleaved as written

    CliOptions& limit_file_size(unsigned long long bytes) {
        file_size_limit = bytes;
        return *this;
    }
    CliOptions& input(std::string text) {
        stdin_text = std::move(text);
        return *this;
    }
    CliOptions& with_env(std::string name, std::string value) {
        env.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    CliOptions& merge_output() {
        merged = true;
        return *this;
    }
};

inline std::string slurp_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

#ifdef _WIN32
namespace detail {
inline HANDLE inheritable_file(const std::filesystem::path& p, bool write) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(p.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace detail
#endif

// Removes the files, waiting (up to 10 s) where the system still holds one open for a child
// that has ended: Wine lets go of an ended process's handles a little after it reports the end.
inline void remove_when_free(const std::vector<std::filesystem::path>& files) {
    for (const auto& f : files) {
        std::error_code ec;
        for (int i = 0; i < 1000 && std::filesystem::exists(f, ec); ++i)
            if (!std::filesystem::remove(f, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs program with args; its standard streams go to files under dir, named for this process
// and run, so that runs at once in one folder keep apart.
inline CliResult run_program(const std::filesystem::path& program, const std::filesystem::path& dir,
                             const std::vector<std::string>& args, const CliOptions& opts = {}) {
    static std::atomic<int> runs{0};
#ifdef _WIN32
    const unsigned long self = GetCurrentProcessId();
#else
    const unsigned long self = static_cast<unsigned long>(getpid());
#endif
    const std::string stem = "cli." + std::to_string(self) + "." + std::to_string(runs++);
    const std::filesystem::path in = dir / (stem + ".in"), out = dir / (stem + ".out"), err = dir / (stem + ".err");
    std::ofstream(in, std::ios::binary) << opts.stdin_text;
    CliResult r;
#ifdef _WIN32
    HANDLE in_h = detail::inheritable_file(in, false);
    HANDLE out_h = detail::inheritable_file(out, true);
    HANDLE err_h = opts.merged ? out_h : detail::inheritable_file(err, true);
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved;
    for (const auto& [name, value] : opts.env) {
        const std::wstring n = std::filesystem::path(std::u8string(name.begin(), name.end())).wstring();
        wchar_t buf[32768];
        const DWORD len = GetEnvironmentVariableW(n.c_str(), buf, 32768);
        saved.emplace_back(n, len > 0 ? std::optional<std::wstring>(std::wstring(buf, len)) : std::nullopt);
        SetEnvironmentVariableW(n.c_str(),
                                std::filesystem::path(std::u8string(value.begin(), value.end())).wstring().c_str());
    }
    std::wstring cmd = platform::detail::windows_command_line(program, args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_h;
    si.hStdOutput = out_h;
    si.hStdError = err_h;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &si, &pi);
    for (const auto& [n, v] : saved) SetEnvironmentVariableW(n.c_str(), v ? v->c_str() : nullptr);
    CloseHandle(in_h);
    CloseHandle(out_h);
    if (!opts.merged) CloseHandle(err_h);
    if (!started) {
        ADD_FAILURE() << "cannot start " << program.string() << " (error " << GetLastError() << ")";
        return r;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    r.code = static_cast<int>(code);
#else
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // What a login shell hands a program: default dispositions, even where the test
        // process ignores a signal for its own sake.
        std::signal(SIGXFSZ, SIG_DFL);
        if (opts.file_size_limit) {
            rlimit lim{};
            getrlimit(RLIMIT_FSIZE, &lim);
            lim.rlim_cur = static_cast<rlim_t>(*opts.file_size_limit);
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        for (const auto& [name, value] : opts.env) ::setenv(name.c_str(), value.c_str(), 1);
        const int in_fd = open(in.c_str(), O_RDONLY);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = opts.merged ? out_fd : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << program;
        return r;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
#endif
    r.out = slurp_file(out);
    if (!opts.merged) r.err = slurp_file(err);
    remove_when_free({in, out, err});
    return r;
}

#ifdef DOVIVI_CLI
// Runs DOVIVI_CLI with args; its standard streams go to files under dir.
inline CliResult run_cli(const std::filesystem::path& dir, const std::vector<std::string>& args,
                         const CliOptions& opts = {}) {
    return run_program(DOVIVI_CLI, dir, args, opts);
}
#endif

// Words of a command written as a shell would take them, for tests that write their
// arguments as one line: blanks separate words, '...' or "..." keeps blanks (and everything
// else) inside one word, and a backslash keeps the next character as sh would.
inline std::vector<std::string> shell_words(const std::string& line) {
    std::vector<std::string> words;
    std::string cur;
    bool in_word = false;
    bool escaped = false;
    char quote = 0;
    for (char c : line) {
        if (escaped) {  // a backslash's character, as sh takes it: outside quotes any, in "…" only these
            if (quote == '"' && c != '"' && c != '\\' && c != '$' && c != '`') cur += '\\';
            cur += c;
            escaped = false;
        } else if (c == '\\' && quote != '\'') {
            escaped = true;
            in_word = true;
        } else if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else {
                cur += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == ' ') {
            if (in_word) words.push_back(cur);
            cur.clear();
            in_word = false;
        } else {
            cur += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(cur);
    return words;
}

// Runs one of poppler's tools (pdftotext, pdfinfo, pdftoppm) with args, where "{0}", "{1}", …
// stand for the files given, and gives back its standard output; no value when the tool cannot
// be run here or printed nothing. A Windows build under Wine starts the Linux program from its
// Unix path, which Wine runs as it is, and hands it the files' Unix paths.
inline std::optional<std::string> poppler(const std::string& tool, const std::filesystem::path& dir,
                                          std::vector<std::string> args,
                                          const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> names;
#ifdef _WIN32
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_name == nullptr) return std::nullopt;  // a real Windows
    for (const auto& f : files) {
        char* name = unix_name(std::filesystem::absolute(f).c_str());
        if (name == nullptr) return std::nullopt;
        names.emplace_back(name);
        HeapFree(GetProcessHeap(), 0, name);
    }
    const std::filesystem::path program = "Z:/usr/bin/" + tool;
#else
    for (const auto& f : files) names.push_back(f.string());
    const std::filesystem::path program = "/usr/bin/" + tool;
#endif
    std::error_code ec;
    if (!std::filesystem::exists(program, ec)) return std::nullopt;
    for (auto& a : args)
        for (std::size_t i = 0; i < names.size(); ++i)
            if (a == "{" + std::to_string(i) + "}") a = names[i];
#ifdef _WIN32
    // Wine hands a Linux program neither the redirected standard output nor its end: a shell
    // writes the output into a file and then makes a second one, which says it is whole.
    const std::filesystem::path out = std::filesystem::absolute(dir / "poppler.out");
    const std::filesystem::path done = std::filesystem::absolute(dir / "poppler.done");
    remove_when_free({out, done});
    std::string out_name, done_name;
    for (auto [path, name] : {std::pair{&out, &out_name}, std::pair{&done, &done_name}}) {
        char* n = unix_name(path->c_str());
        if (n == nullptr) return std::nullopt;
        *name = n;
        HeapFree(GetProcessHeap(), 0, n);
    }
    std::string line = "/usr/bin/" + tool;
    for (const auto& a : args) line += " '" + a + "'";
    line += " >'" + out_name + "' 2>/dev/null; : >'" + done_name + "'";
    run_program("Z:/bin/sh", dir, {"-c", line});
    for (int i = 0; i < 3000 && !std::filesystem::exists(done, ec); ++i)  // up to a minute
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string text = slurp_file(out);
    remove_when_free({out, done});
#else
    const std::string text = run_program(program, dir, args).out;
#endif
    if (text.empty()) return std::nullopt;
    return text;
}

// The text of a PDF as pdftotext reads it, with options such as "-layout" before the file.
inline std::optional<std::string> pdftotext(const std::filesystem::path& dir, const std::filesystem::path& pdf,
                                            std::vector<std::string> options = {}) {
    options.push_back("{0}");
    options.push_back("-");
    return poppler("pdftotext", dir, options, {pdf});
}

}  // namespace dovivi::testing
