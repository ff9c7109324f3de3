#include "core/platform/data_folder.hpp"

#include "core/platform/files.hpp"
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

namespace {

void remove_stale_below(const std::filesystem::path& dir, int depth) noexcept {
    remove_stale_temp_files(dir);
    if (depth == 0) return;
    try {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            // symlink_status: a link to a folder elsewhere is not ours to tidy.
            if (!std::filesystem::is_directory(std::filesystem::symlink_status(it->path(), sec))) continue;
            if (it->path().filename() == "tiles") continue;
            remove_stale_below(it->path(), depth - 1);
        }
    } catch (...) {
        // Tidying up is a courtesy: whatever stays is only disk space.
    }
}

}  // namespace

void remove_stale_temporaries() noexcept {
    try {
        remove_stale_below(data_dir_path(), 2);
    } catch (...) {
        // No home folder to find the data folder in: nothing to tidy.
    }
}

}  // namespace dovivi
