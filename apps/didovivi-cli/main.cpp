#include <cstdio>
#include <exception>
#include <string>

#include "cli.hpp"

namespace {

void print_usage() {
    std::fputs("Cách dùng: didovivi-cli LỆNH [tham số]\n", stderr);
    for (const auto& c : dovivi::cli::commands()) std::fprintf(stderr, "  %s\n", c.usage);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        print_usage();
        return argc < 2 ? 1 : 0;
    }
    const std::string name = argv[1];
    dovivi::cli::Args args(argv + 2, argv + argc);
    for (const auto& c : dovivi::cli::commands()) {
        if (name == c.name) {
            try {
                return c.run(args);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                return 1;
            }
        }
    }
    std::fprintf(stderr, "Lệnh không hợp lệ: %s\n", name.c_str());
    print_usage();
    return 1;
}
