#pragma once
// didovivi-cli as a real child process: arguments without a shell, its output captured in
// files, an optional file size limit (ulimit -f) and the signal dispositions a fresh shell
// would give it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace dovivi::testing {

struct CliResult {
    int code = -1;    // the exit code, or -1 when a signal ended the tool
    int signal = 0;   // the signal that ended it, if one did
    std::string out;  // standard output
    std::string err;  // standard error
};

struct CliOptions {
    std::optional<rlim_t> file_size_limit;  // bytes
};

inline std::string slurp_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs DOVIVI_CLI with args; its standard streams go to files under dir, stdin is /dev/null.
inline CliResult run_cli(const std::filesystem::path& dir, const std::vector<std::string>& args,
                         const CliOptions& opts = {}) {
    std::vector<std::string> all{DOVIVI_CLI};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::filesystem::path out = dir / "cli.out", err = dir / "cli.err";
    const pid_t pid = fork();
    if (pid == 0) {
        // What a login shell hands a program: default dispositions, even where the test
        // process ignores a signal for its own sake.
        std::signal(SIGXFSZ, SIG_DFL);
        if (opts.file_size_limit) {
            rlimit lim{};
            getrlimit(RLIMIT_FSIZE, &lim);
            lim.rlim_cur = *opts.file_size_limit;
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        const int in_fd = open("/dev/null", O_RDONLY);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    CliResult r;
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << DOVIVI_CLI;
        return r;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = slurp_file(out);
    r.err = slurp_file(err);
    std::error_code ec;
    std::filesystem::remove(out, ec);
    std::filesystem::remove(err, ec);
    return r;
}

}  // namespace dovivi::testing
