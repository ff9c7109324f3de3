#include "core/app/loading.hpp"

#include <new>
#include <optional>
#include <vector>

#include "core/model/error.hpp"
#include "core/model/text.hpp"
#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"
#include "core/readers/dgn_rivovu.hpp"
#include "core/readers/dwg.hpp"
#include "core/readers/dxf_rivovu.hpp"
#include "core/store/project_file.hpp"

namespace dovivi {

namespace fs = std::filesystem;

namespace {
// A fresh read's share of the progress; writing the source cache takes the rest.
constexpr double READ_SHARE = 0.95;
}  // namespace

namespace detail {

namespace {

// The drawing readers by extension, each entering through a non-capturing lambda that hands
// it what it takes of the context.
const std::vector<ReaderEntry>& reader_table() {
    static const std::vector<ReaderEntry> table = {
        {".dxf",
         [](const fs::path& p, const ReadContext& c) { return read_dxf_result(p, DXF_FLATTEN_TOL, c.feedback); }},
        {".dgn",
         [](const fs::path& p, const ReadContext& c) {
             return ReadResult{read_dgn(p, DGN_ARC_SEGMENTS, c.feedback), {}};
         }},
        {".dwg", [](const fs::path& p, const ReadContext& c) { return read_dwg_result(p, c.feedback, c.use_cache); }},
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
    return lower_ascii(std::string_view(name).substr(dot));
}

ReadResult read_source(const fs::path& path, std::string_view ext, const ReadContext& context) {
    Reader read = reader_for(ext);
    if (read == nullptr) throw Error(std::string(MSG_UNSUPPORTED));
    ReadResult result = read(path, context);
    if (result.features.empty()) throw Error(std::string(MSG_EMPTY_DRAWING));
    return result;
}

}  // namespace detail

LoadResult read_any(const fs::path& path, bool use_cache, const LoadLog& log, Feedback* feedback) {
    check_cancel(feedback);
    const std::string ext = detail::extension_of(path);
    // Only a regular file goes to a reader: a FIFO would block its open forever, a folder
    // would read as garbage; and the user hears why (missing, no permission to read).
    if (ext == ".ztd" || detail::reader_for(ext) != nullptr) check_readable_file(path);
    if (ext == ".ztd") {
        ZtdContent c = load_ztd(path, feedback);
        return {std::move(c.features), std::move(c.record), "ztd", {}};
    }

    // Remembered even when the cache file turns out missing or unusable: the fresh read below
    // then writes it again.
    std::optional<fs::path> cache;
    if (use_cache) {
        try {
            cache = cache_path_for(path);
            if (is_valid_ztd(*cache)) {
                ZtdContent c = load_ztd(*cache, feedback);
                if (!c.features.empty()) return {std::move(c.features), std::move(c.record), "cache", {}};
            }
        } catch (const Cancelled&) {
            throw;
        } catch (const OutOfMemory&) {
            throw;  // the drawing itself takes more than its cache file: no use reading it
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            // A damaged, newer or unreadable cache file only costs a fresh read of the drawing;
            // a drawing that cannot even be examined gets its own error from its reader.
        }
    }

    ReadResult read;
    {
        Feedback::Stage stage(feedback, 0.0, READ_SHARE);
        read = detail::read_source(path, ext, {use_cache, feedback});
    }
    std::vector<Feature>& features = read.features;

    // A read cut short is not cached: the next open reads the drawing again and says so again.
    if (cache && read.warnings.empty()) {
        // A cancel here still means cancelled: the window drops the result, so nothing is cached.
        check_cancel(feedback);
        try {
            if (log) log(std::string(MSG_SAVING_CACHE));
            report(feedback, READ_SHARE, MSG_SAVING_CACHE);
            std::error_code ec;
            fs::path abs = fs::absolute(path, ec);
            ZtdRecord record = ZtdRecord::object();
            record["source"] = platform::path_to_utf8(ec ? path : abs.lexically_normal());
            // save_ztd in two steps, so that a cancel while the archive is built writes nothing.
            std::string bytes = ztd_bytes(features, record);
            check_cancel(feedback);
            write_file_atomic(*cache, bytes);
            if (is_cancelled(feedback)) {
                std::error_code ignored;  // a cache file that stays is only a cache file
                fs::remove(*cache, ignored);
                throw Cancelled();
            }
            clear_old_cache(CACHE_KEEP);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            // The cache only speeds up the next open; the features in hand are complete.
        }
    }
    report(feedback, 1.0);
    return {std::move(features), ZtdRecord::object(), "file", std::move(read.warnings)};
}

}  // namespace dovivi
