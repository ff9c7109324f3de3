#pragma once
// DWG drawings, read by converting them to DXF with ODA File Converter (an outside program the
// user installs) and reading that DXF. Converted files are kept in "do2vur_cache" in the system
// temporary folder, keyed by the drawing's path, modification time and size.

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
};

// Environment variable naming the converter program outright; it wins over the search.
inline constexpr const char* ODA_CONVERTER_ENV = "DOVIVI_ODA_CONVERTER";

// The features of the DWG drawing: read_dxf of its converted DXF file. Throws OdaNotFound or
// Error with the user's message, Cancelled when the feedback is cancelled.
std::vector<Feature> read_dwg(const std::filesystem::path& path, Feedback* feedback = nullptr);

// The same with what the DXF reader had to leave out, as warnings for the user.
ReadResult read_dwg_result(const std::filesystem::path& path, Feedback* feedback = nullptr);

// The path of a complete DXF file in the conversion cache for the DWG file, converting it when
// the cache has none. Throws OdaNotFound, Error or Cancelled.
std::filesystem::path dwg_to_dxf(const std::filesystem::path& dwg_path, const OdaLimits& limits = {},
                                 Feedback* feedback = nullptr);

// The converter program, or no value when none is installed.
std::optional<std::filesystem::path> find_oda_converter();

// True when the file's last 64 bytes (all of it when shorter) contain "EOF"; false when unreadable.
bool dxf_complete(const std::filesystem::path& path);

namespace detail {

// "do2vur_cache" in the system temporary folder (not created here).
std::filesystem::path _cache_dir();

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
