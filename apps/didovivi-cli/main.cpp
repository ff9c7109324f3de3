#include <cstdio>
#include <exception>
#include <string>

#include "cli.hpp"
#include "core/platform/platform.hpp"

namespace {

void print_usage() {
    std::fputs("Cách dùng: didovivi-cli LỆNH [tham số]\n", stderr);
    for (const auto& c : dovivi::cli::commands()) std::fprintf(stderr, "  %s\n", c.usage);
}

}  // namespace

int main(int argc, char** argv) {
    dovivi::platform::prepare_console();
    const auto all = dovivi::platform::utf8_args(argc, argv);
    if (all.size() < 2 || all[1] == "--help" || all[1] == "-h") {
        print_usage();
        return all.size() < 2 ? 1 : 0;
    }
    const std::string& name = all[1];
    dovivi::cli::Args args(all.begin() + 2, all.end());
    for (const auto& c : dovivi::cli::commands()) {
        if (name == c.name) {
            try {
                return c.run(args);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                return 1;
            } catch (...) {
                std::fputs("LỖI BẤT NGỜ\n", stderr);
                return 1;
            }
        }
    }
    std::fprintf(stderr, "Lệnh không hợp lệ: %s\n", name.c_str());
    print_usage();
    return 1;
}
