/*
 * Entry point of the command-line tool: it turns the arguments into UTF-8, picks a row of the
 * command table by the first one and hands the rest to that row's function. Help and version
 * requests are answered before any command runs. Exit code 0 means the request was answered, 1 a
 * usage error or an exception; otherwise the command's own result is passed on.
 */
#include <cstdio>
#include <exception>
#include <string>

#include "cli.hpp"
#include "core/model/error.hpp"
#include "core/model/version.hpp"
#include "core/platform/data_folder.hpp"
#include "core/platform/platform.hpp"

namespace {

void print_usage(std::FILE* out) {
    std::fputs("Cách dùng: didovivi-cli LỆNH [tham số]\n", out);
    for (const auto& c : dovivi::cli::commands()) std::fprintf(out, "  %s\n", c.usage);
    std::fputs("\n\"didovivi-cli LỆNH --help\" giải thích từng lệnh; \"didovivi-cli --version\" in phiên bản.\n", out);
}

// "--help" among the options; after "--" it would be a file's name.
bool asks_for_help(const dovivi::cli::Args& args) {
    for (const auto& a : args) {
        // With "info -- --help" the search stops here and the command runs.
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    dovivi::platform::fail_oversized_writes();
    dovivi::platform::prepare_console();
    const auto all = dovivi::platform::utf8_args(argc, argv);
    if (all.size() < 2) {
        print_usage(stderr);
        return 1;
    }
    if (all[1] == "--help" || all[1] == "-h") {
        print_usage(stdout);
        return 0;
    }
    if (all[1] == "--version") {
        std::printf("didovivi-cli %s\n", dovivi::APP_VERSION);
        return 0;
    }
    const std::string& name = all[1];
    // The size check above guarantees two elements, so this range is valid, and empty when no
    // options follow.
    dovivi::cli::Args args(all.begin() + 2, all.end());
    for (const auto& c : dovivi::cli::commands()) {
        if (name != c.name) continue;
        if (asks_for_help(args)) {
            std::printf("Cách dùng: didovivi-cli %s\n\n%s", c.usage, c.help);
            return 0;
        }
        // What an earlier run, killed while writing, left in the cache goes first.
        dovivi::remove_stale_temporaries();
        // Exceptions stop here, so a failing command ends with a message and code 1 instead of
        // std::terminate.
        try {
            return c.run(args);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", dovivi::error_text(e).c_str());
            return 1;
        } catch (...) {
            std::fputs("LỖI BẤT NGỜ\n", stderr);
            return 1;
        }
    }
    std::fprintf(stderr, "Lệnh không hợp lệ: %s\n", name.c_str());
    print_usage(stderr);
    return 1;
}
