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
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

const char* TINY_DXF =
    "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n0.0\n20\n0.0\n11\n10.0\n21\n5.0\n0\nENDSEC\n0\nEOF\n";

fs::path u8path(const std::string& s) {
    return fs::path(std::u8string(s.begin(), s.end()));
}

void note_pid(pid_t pid) {
    if (std::string pids = env("FAKE_ODA_PIDS"); !pids.empty())
        std::ofstream(u8path(pids), std::ios::app) << pid << "\n";
}

// A helper process in the converter's group, as real converters' launchers leave behind.
// It runs job (when given) and then ends, or sleeps for an hour.
template <class Job>
void start_helper(Job job) {
    const pid_t pid = fork();
    if (pid != 0) {
        if (pid > 0) note_pid(pid);
        return;
    }
    job();
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string log = env("FAKE_ODA_LOG");
    if (!log.empty()) {
        std::ofstream out(u8path(log), std::ios::app | std::ios::binary);
        out << "argc=" << argc - 1 << "\n";
        for (int i = 1; i < argc; ++i) out << "arg=" << argv[i] << "\n";
        struct stat st {};
        if (argc > 1 && ::stat(argv[1], &st) == 0)
            out << "inmode=" << std::oct << (st.st_mode & 0777) << std::dec << "\n";
        out << "qt=" << env("QT_QPA_PLATFORM") << "\n---\n";
    }
    if (argc != 8) return 2;
    note_pid(getpid());
    if (!env("FAKE_ODA_GRANDCHILD").empty()) start_helper([] { std::this_thread::sleep_for(std::chrono::hours(1)); });
    std::string mode = env("FAKE_ODA_MODE");
    if (mode == "hang") {
        std::this_thread::sleep_for(std::chrono::hours(1));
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
    if (mode == "late")
        start_helper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::ofstream(output, std::ios::binary | std::ios::app) << rest;
        });
    return 0;
}
