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

// The file named on the command line, as an absolute path: the first argument that is not an
// option, or the first after "--" (for a name that begins with "-"). Whether it is a file that
// can be read is the open workflow's to say. No value when no file is named.
std::optional<std::filesystem::path> file_argument(const std::vector<std::string>& args);

}  // namespace detail

}  // namespace dovivi::desktop
