// A stand-in for an outside program such as the DWG converter, started by process_test as a real
// child process. Its environment says what to do:
//   DOVIVI_CHILD_OUT    file to which it writes its arguments as UTF-8, each ended by a NUL byte;
//                       on Windows also "{file}.crt" with the C runtime's own reading of them
//   DOVIVI_CHILD_SLEEP  milliseconds to wait before ending
//   DOVIVI_CHILD_DONE   file it creates once the wait is over
//   DOVIVI_CHILD_EXIT   its exit code (default 0)
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/platform.hpp"

namespace {

namespace platform = dovivi::platform;

void write_args(const std::string& file, const std::vector<std::string>& args) {
    std::ofstream out(platform::path_from_utf8(file), std::ios::binary);
    for (std::size_t i = 1; i < args.size(); ++i) out << args[i] << '\0';
}

int number(const char* name, int fallback) {
    auto v = platform::env(name);
    return v ? std::stoi(*v) : fallback;
}

int run(const std::vector<std::string>& args, const std::vector<std::string>& crt_args) {
    if (auto out = platform::env("DOVIVI_CHILD_OUT")) {
        write_args(*out, args);
        if (!crt_args.empty()) write_args(*out + ".crt", crt_args);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(number("DOVIVI_CHILD_SLEEP", 0)));
    if (auto done = platform::env("DOVIVI_CHILD_DONE")) std::ofstream(platform::path_from_utf8(*done)) << "done";
    return number("DOVIVI_CHILD_EXIT", 0);
}

}  // namespace

#ifdef _WIN32
// wmain: the C runtime splits the wide command line itself, a second reading beside
// CommandLineToArgvW's (utf8_args); a converter may use either.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> crt;
    for (int i = 0; i < argc; ++i) {
        auto u = std::filesystem::path(argv[i]).u8string();
        crt.emplace_back(u.begin(), u.end());
    }
    return run(platform::utf8_args(0, nullptr), crt);
}
#else
int main(int argc, char** argv) {
    return run(platform::utf8_args(argc, argv), {});
}
#endif
