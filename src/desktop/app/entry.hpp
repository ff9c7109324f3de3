#pragma once
// The program's start: the self-test without a window, or the window with its crash hooks,
// the terms check and the drawing named on the command line.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dovivi::desktop {

// The whole program; returns its exit code.
int run(int argc, char** argv);

namespace detail {

// The first argument that names an existing file, as an absolute path; any other argument
// ("--selftest" alone, a missing file) is skipped without a word.
std::optional<std::filesystem::path> file_argument(const std::vector<std::string>& args);

}  // namespace detail

}  // namespace dovivi::desktop
