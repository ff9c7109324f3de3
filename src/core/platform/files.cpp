#include "core/platform/files.hpp"

#include <cstdio>
#include <fstream>
#include <system_error>

#include "core/platform/platform.hpp"
#include "core/model/error.hpp"

namespace dovivi {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    // One sized read: big drawings come through here, so no per-character stream copying.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw Error("Không đọc được file: " + platform::path_to_utf8(path));
    std::streamoff size = in.tellg();
    if (size < 0) throw Error("Không đọc được file: " + platform::path_to_utf8(path));
    std::string data(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    in.read(data.data(), size);
    if (in.gcount() != size) throw Error("Không đọc được file: " + platform::path_to_utf8(path));
    return data;
}

void replace_file_atomic(const fs::path& path, const std::function<void(const fs::path&)>& fill) {
    fs::path tmp = path;
    tmp += ".tmp";
    try {
        fill(tmp);
        std::error_code ec;
        fs::rename(tmp, path, ec);
        if (ec) throw Error("Không ghi được file: " + platform::path_to_utf8(path) + " (" + ec.message() + ")");
    } catch (...) {
        std::error_code ignored;  // the original failure is what the user needs to see
        fs::remove(tmp, ignored);
        throw;
    }
}

void write_file_atomic(const fs::path& path, std::string_view bytes) {
    replace_file_atomic(path, [&](const fs::path& tmp) {
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            if (!out) throw Error("Không ghi được file: " + platform::path_to_utf8(path));
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            out.flush();
            if (!out) throw Error("Không ghi được file (ổ đĩa đầy?): " + platform::path_to_utf8(path));
        }
    });
}

}  // namespace dovivi
