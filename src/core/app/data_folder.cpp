#include "core/app/data_folder.hpp"

#include "core/app/platform.hpp"

namespace dovivi {

std::filesystem::path data_dir() {
    std::filesystem::path base;
    if (auto local = platform::env("LOCALAPPDATA")) {
        base = platform::path_from_utf8(*local);
    } else {
        base = platform::home_dir();
    }
    auto dir = base / "do2vur";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // the caller's own write reports a real failure
    return dir;
}

}  // namespace dovivi
