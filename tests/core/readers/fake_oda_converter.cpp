// A stand-in for ODA File Converter, started by the DWG tests as a real child process. It takes
// the converter's seven arguments (input folder, output folder, version, type, recursion, audit,
// file filter) and writes "<name>.dxf" into the output folder. Its environment says how to behave:
//   FAKE_ODA_LOG         file to which each run appends its arguments, QT_QPA_PLATFORM and the
//                        permission bits of its input folder
//   FAKE_ODA_MODE        copy (default) | nothing | truncated (half a DXF, exit 0) | hang |
//                        crash (half a DXF, then abort) | late (half a DXF and exit; a helper it
//                        leaves behind writes the rest 300 ms later)
//   FAKE_ODA_SOURCE      DXF file to write out (default: a tiny drawing of one line)
//   FAKE_ODA_GRANDCHILD  when set, it first starts a helper that sleeps for an hour in its group
//   FAKE_ODA_PIDS        file to which it appends its own process id and its helper's, a line each
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[maybe_unused]] std::string utf8(const fs::path& p) {
    const auto u = p.u8string();
    return std::string(u.begin(), u.end());
}

fs::path u8path(const std::string& s) {
    return fs::path(std::u8string(s.begin(), s.end()));
}

std::string env(const char* name) {
#ifdef _WIN32
    const wchar_t* v = _wgetenv(u8path(name).c_str());
    return v != nullptr ? utf8(fs::path(v)) : "";
#else
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
#endif
}

const char* TINY_DXF =
    "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n0.0\n20\n0.0\n11\n10.0\n21\n5.0\n0\nENDSEC\n0\nEOF\n";

void note_pid(long pid) {
    if (std::string pids = env("FAKE_ODA_PIDS"); !pids.empty())
        std::ofstream(u8path(pids), std::ios::app) << pid << "\n";
}

void sleep_an_hour() {
    std::this_thread::sleep_for(std::chrono::hours(1));
}

// Writes rest at the end of output 300 ms from now.
void finish_late(const fs::path& output, const std::string& rest) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream(output, std::ios::binary | std::ios::app) << rest;
}

long own_pid() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
}

// A helper process in the converter's group (its job on Windows), as real converters'
// launchers leave behind: it sleeps for an hour, or finishes a late output. On Linux a fork;
// on Windows this program again, told what to do by its arguments.
void start_helper([[maybe_unused]] const std::string& program, const fs::path& output = {},
                  const std::string& rest = {}) {
#ifdef _WIN32
    std::wstring cmd = L"\"" + u8path(program).wstring() + L"\" --helper";
    if (!output.empty()) {
        const fs::path rest_file = fs::path(output).concat(".rest");
        std::ofstream(rest_file, std::ios::binary) << rest;
        cmd += L" \"" + output.wstring() + L"\"";
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        note_pid(static_cast<long>(pi.dwProcessId));
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
#else
    const pid_t pid = fork();
    if (pid != 0) {
        if (pid > 0) note_pid(pid);
        return;
    }
    if (output.empty()) {
        sleep_an_hour();
    } else {
        finish_late(output, rest);
    }
    _exit(0);
#endif
}

int run(const std::vector<std::string>& argv) {
    const int argc = static_cast<int>(argv.size());
    if (argc >= 2 && argv[1] == "--helper") {  // see start_helper
        if (argc == 2) {
            sleep_an_hour();
        } else {
            const fs::path output = u8path(argv[2]);
            std::ifstream in(fs::path(output).concat(".rest"), std::ios::binary);
            finish_late(output, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
        return 0;
    }
    std::string log = env("FAKE_ODA_LOG");
    if (!log.empty()) {
        std::ofstream out(u8path(log), std::ios::app | std::ios::binary);
        out << "argc=" << argc - 1 << "\n";
        for (int i = 1; i < argc; ++i) out << "arg=" << argv[i] << "\n";
#ifndef _WIN32
        struct stat st {};
        if (argc > 1 && ::stat(argv[1].c_str(), &st) == 0)
            out << "inmode=" << std::oct << (st.st_mode & 0777) << std::dec << "\n";
#endif
        out << "qt=" << env("QT_QPA_PLATFORM") << "\n---\n";
    }
    if (argc != 8) return 2;
    note_pid(own_pid());
    if (!env("FAKE_ODA_GRANDCHILD").empty()) start_helper(argv[0]);
    std::string mode = env("FAKE_ODA_MODE");
    if (mode == "hang") {
        sleep_an_hour();
        return 0;
    }
    if (mode == "nothing") return 1;

    fs::path input = u8path(argv[1]) / u8path(argv[7]);
    if (!fs::exists(input)) return 3;
    std::string content = TINY_DXF;
    if (std::string src = env("FAKE_ODA_SOURCE"); !src.empty()) {
        std::ifstream in(u8path(src), std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string rest = content.substr(content.size() / 2);
    if (mode == "truncated" || mode == "crash" || mode == "late") content = content.substr(0, content.size() / 2);
    fs::path output = u8path(argv[2]) / u8path(argv[7]);
    output.replace_extension(".dxf");
    std::ofstream(output, std::ios::binary) << content;
    if (mode == "crash") std::abort();
    if (mode == "late") start_helper(argv[0], output, rest);
    return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(utf8(fs::path(argv[i])));
    // The program's own full path, for starting its helpers.
    wchar_t self[32768];
    const DWORD n = GetModuleFileNameW(nullptr, self, 32768);
    if (n > 0 && n < 32768) args[0] = utf8(fs::path(std::wstring(self, n)));
    return run(args);
}
#else
int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv, argv + argc));
}
#endif
