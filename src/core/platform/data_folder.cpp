#include "core/platform/data_folder.hpp"

#include "core/platform/platform.hpp"

namespace dovivi {

std::filesystem::path data_dir_path() {
    std::filesystem::path base;
    if (auto local = platform::env("LOCALAPPDATA")) {
        base = platform::path_from_utf8(*local);
    } else {
        base = platform::home_dir();
    }
    return base / "do2vur";
}

std::filesystem::path data_dir() {
    auto dir = data_dir_path();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // the caller's own write reports a real failure
    return dir;
}

}  // namespace dovivi
