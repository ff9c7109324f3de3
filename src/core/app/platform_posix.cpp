/*
 * Reads the environment and finds the home and temporary folders, falling back to "/" and "/tmp".
 */
#include <cstdlib>

#include "core/app/platform.hpp"

namespace dovivi::platform {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

std::filesystem::path home_dir() {
    if (auto h = env("HOME")) return path_from_utf8(*h);
    return std::filesystem::path("/");
}

std::filesystem::path temp_dir() {
    // With an error_code the lookup reports failure here instead of throwing.
    std::error_code ec;
    auto p = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : p;
}

}  // namespace dovivi::platform
