#pragma once
// DWG drawings, read by converting them to DXF with ODA File Converter (an outside program the
// user installs) and reading that DXF. Converted files are kept in "cache/dwg" of the per-user
// data folder (a folder only this user may write into), keyed by the drawing's path,
// modification time and size. The converter works in two fresh private folders "zt_in_*" and
// "zt_out_*" in the system temporary folder, removed with it however the conversion ends.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/error.hpp"
#include "core/model/features.hpp"
#include "core/model/feedback.hpp"
#include "core/readers/read_result.hpp"

namespace dovivi {

// No converter is installed; the message tells the user where to get one.
struct OdaNotFound : Error {
    using Error::Error;
};

// How long a conversion may take. The program uses the defaults; tests shorten them.
struct OdaLimits {
    std::chrono::milliseconds timeout{std::chrono::seconds(1800)};  // then the converter is stopped
    int wait_rounds = 120;                                          // rounds of the completion wait
    std::chrono::milliseconds pause{1000};                          // between two rounds
    // Rounds in which the output stands still without its end marker before it counts as cut
    // (nothing is writing it any more).
    int stall_rounds = 3;
};

// Environment variable naming the converter program outright; it wins over the search.
inline constexpr const char* ODA_CONVERTER_ENV = "DOVIVI_ODA_CONVERTER";

// The features of the DWG drawing: read_dxf of its converted DXF file, taken from the cache or
// put there. With use_cache false, or when the cache folder is not private to this user, the
// drawing is converted afresh and the cache is neither read nor written. Throws OdaNotFound or
// Error with the user's message, Cancelled when the feedback is cancelled (the converter and
// everything it started are stopped, the work folders removed).
std::vector<Feature> read_dwg(const std::filesystem::path& path, Feedback* feedback = nullptr, bool use_cache = true,
                              const OdaLimits& limits = {});

// The same with what the DXF reader had to leave out, as warnings for the user.
ReadResult read_dwg_result(const std::filesystem::path& path, Feedback* feedback = nullptr, bool use_cache = true,
                           const OdaLimits& limits = {});

// The path of a complete DXF file in the conversion cache for the DWG file, converting it when
// the cache has none whole. Throws OdaNotFound, Error (also when the cache folder is not
// private to this user) or Cancelled.
std::filesystem::path dwg_to_dxf(const std::filesystem::path& dwg_path, const OdaLimits& limits = {},
                                 Feedback* feedback = nullptr);

// The converter program, or no value when none is installed.
std::optional<std::filesystem::path> find_oda_converter();

// True when the file ends with the DXF end marker (a group code 0 line, then "EOF", then at most
// blank space) and that marker lies within its last 64 bytes; false when unreadable.
bool dxf_complete(const std::filesystem::path& path);

namespace detail {

// data folder/"cache"/"dwg" (not created here).
std::filesystem::path _cache_dir();

// _cache_dir(), created owner-only when missing; no value when it is not a folder of this user
// that only this user may write into.
std::optional<std::filesystem::path> _private_cache_dir();

// The tail of a file ends with the end marker: "0", then "EOF" as the last line, blanks after.
bool _ends_with_eof(std::string_view tail);

// The cache key: 12 lowercase hex digits of the MD5 of the lower-cased absolute path (UTF-8),
// "_", the modification time in whole seconds, "_", the size in bytes.
std::string _cache_key(std::string_view abs_path_utf8, std::int64_t mtime_s, std::uintmax_t size);

// The cache key of an existing file; throws Error when its details cannot be read.
std::string _cache_key(const std::filesystem::path& dwg_path);

// Every parent/<folder_prefix>*/<program> that exists, for the installation folder search.
std::vector<std::filesystem::path> _installs_under(const std::filesystem::path& parent, std::string_view folder_prefix,
                                                   std::string_view program);

// The greatest path in plain string order, or no value for none.
std::optional<std::filesystem::path> _greatest(const std::vector<std::filesystem::path>& paths);

}  // namespace detail

}  // namespace dovivi
