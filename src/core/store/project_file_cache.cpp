// The source cache: where the .ztd file of a drawing lives, and pruning the folder.

#include <utf8proc.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/platform/data_folder.hpp"
#include "core/platform/digest.hpp"
#include "core/platform/platform.hpp"
#include "core/store/project_file.hpp"

namespace dovivi {

namespace fs = std::filesystem;

fs::path cache_dir() {
    fs::path dir = data_dir() / "cache";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw Error("Không tạo được thư mục bộ nhớ đệm: " + platform::path_to_utf8(dir));
    return dir;
}

namespace {

// Unicode full lower case of a path: each code point's simple lower case, except U+0130 (I with
// dot above), whose full lower case is two code points, i and U+0307.
std::string lower_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        utf8proc_int32_t cp = 0;
        auto len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                    static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
        if (len <= 0) {
            out += s[i++];  // not UTF-8: kept as it is
            continue;
        }
        i += static_cast<std::size_t>(len);
        if (cp == 0x0130) {
            out += "i\xCC\x87";
            continue;
        }
        utf8proc_uint8_t buf[4];
        auto n = utf8proc_encode_char(utf8proc_tolower(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

std::string cache_name(const fs::path& drawing_abs, long long mtime_s, unsigned long long size) {
    std::string key = lower_utf8(platform::path_to_utf8(drawing_abs));
    std::string name = platform::md5_hex(key, 8);
    name += '_' + std::to_string(mtime_s) + '_' + std::to_string(size) + "_v" + std::to_string(ZTD_VERSION) + ".ztd";
    return name;
}

fs::path cache_path_for(const fs::path& drawing) {
    std::error_code ec;
    fs::path abs = fs::absolute(drawing, ec);
    if (ec) throw Error("Không xem được thông tin file: " + platform::path_to_utf8(drawing));
    abs = abs.lexically_normal();
    auto size = fs::file_size(abs, ec);
    if (ec) throw Error("Không xem được thông tin file: " + platform::path_to_utf8(drawing));
    auto mtime = fs::last_write_time(abs, ec);
    if (ec) throw Error("Không xem được thông tin file: " + platform::path_to_utf8(drawing));
    auto since_epoch = std::chrono::file_clock::to_sys(mtime).time_since_epoch();
    long long secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();  // truncates
    return cache_dir() / cache_name(abs, secs, size);
}

void clear_old_cache(std::size_t keep) {
    fs::path dir = cache_dir();
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) throw Error("Không liệt kê được thư mục bộ nhớ đệm: " + platform::path_to_utf8(dir));
    for (; it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::string name = platform::path_to_utf8(p.filename());
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".ztd") != 0) continue;
        std::error_code mec;
        auto t = fs::last_write_time(p, mec);
        if (mec) continue;  // vanished meanwhile: nothing to prune
        files.emplace_back(t, p);
    }
    if (ec) throw Error("Không liệt kê được thư mục bộ nhớ đệm: " + platform::path_to_utf8(dir));
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = keep; i < files.size(); ++i) {
        std::error_code rec;
        fs::remove(files[i].second, rec);  // a file in use stays; it is pruned on a later write
    }
}

}  // namespace dovivi
