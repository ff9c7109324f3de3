#include "core/app/loading.hpp"

#include <optional>
#include <vector>

#include "core/model/error.hpp"
#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"
#include "core/readers/dgn_rivovu.hpp"
#include "core/readers/dwg.hpp"
#include "core/readers/dxf_rivovu.hpp"
#include "core/store/project_file.hpp"

namespace dovivi {

namespace fs = std::filesystem;

namespace detail {

namespace {

// The drawing readers by extension. A reader with another signature enters through a
// non-capturing lambda.
const std::vector<ReaderEntry>& reader_table() {
    static const std::vector<ReaderEntry> table = {
        {".dxf", [](const fs::path& p) { return read_dxf_result(p); }},
        {".dgn",
         [](const fs::path& p) {
             return ReadResult{read_dgn(p), {}};
         }},
        {".dwg", &read_dwg_result},
    };
    return table;
}

}  // namespace

std::span<const ReaderEntry> drawing_readers() {
    return reader_table();
}

Reader reader_for(std::string_view ext) {
    for (const auto& e : reader_table())
        if (e.ext == ext) return e.read;
    return nullptr;
}

std::string extension_of(const fs::path& path) {
    const std::string name = platform::path_to_utf8(path.filename());
    // Leading dots belong to the name: ".ztd" and "..ztd" have no extension.
    std::size_t first = name.find_first_not_of('.');
    if (first == std::string::npos) return {};
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < first) return {};
    std::string ext = name.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

ReadResult read_source(const fs::path& path, std::string_view ext) {
    Reader read = reader_for(ext);
    if (read == nullptr) throw Error(std::string(MSG_UNSUPPORTED));
    ReadResult result = read(path);
    if (result.features.empty()) throw Error(std::string(MSG_EMPTY_DRAWING));
    return result;
}

}  // namespace detail

LoadResult read_any(const fs::path& path, bool use_cache, const LoadLog& log) {
    const std::string ext = detail::extension_of(path);
    // Only a regular file goes to a reader: a FIFO would block its open forever, a folder
    // would read as garbage; and the user hears why (missing, no permission to read).
    if (ext == ".ztd" || detail::reader_for(ext) != nullptr) check_readable_file(path);
    if (ext == ".ztd") {
        ZtdContent c = load_ztd(path);
        return {std::move(c.features), std::move(c.record), "ztd", {}};
    }

    // Remembered even when the cache file turns out missing or unusable: the fresh read below
    // then writes it again.
    std::optional<fs::path> cache;
    if (use_cache) {
        try {
            cache = cache_path_for(path);
            if (is_valid_ztd(*cache)) {
                ZtdContent c = load_ztd(*cache);
                if (!c.features.empty()) return {std::move(c.features), std::move(c.record), "cache", {}};
            }
        } catch (...) {
            // A damaged, newer or unreadable cache file only costs a fresh read of the drawing;
            // a drawing that cannot even be examined gets its own error from its reader.
        }
    }

    ReadResult read = detail::read_source(path, ext);
    std::vector<Feature>& features = read.features;

    // A read cut short is not cached: the next open reads the drawing again and says so again.
    if (cache && read.warnings.empty()) {
        try {
            if (log) log(std::string(MSG_SAVING_CACHE));
            std::error_code ec;
            fs::path abs = fs::absolute(path, ec);
            ZtdRecord record = ZtdRecord::object();
            record["source"] = platform::path_to_utf8(ec ? path : abs.lexically_normal());
            save_ztd(*cache, features, record);
            clear_old_cache(CACHE_KEEP);
        } catch (...) {
            // The cache only speeds up the next open; the features in hand are complete.
        }
    }
    return {std::move(features), ZtdRecord::object(), "file", std::move(read.warnings)};
}

}  // namespace dovivi
