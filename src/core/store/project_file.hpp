#pragma once
// The .ztd project and cache file: a ZIP archive of NPY (format 1.0) arrays holding the
// feature sequence column by column, plus a small JSON record. Files of every earlier format
// version read back here.

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/error.hpp"
#include "core/model/features.hpp"
#include "core/model/feedback.hpp"

namespace dovivi {

// Format version written into every record and every cache file name.
inline constexpr int ZTD_VERSION = 6;

// How many cache files clear_old_cache keeps by default.
inline constexpr std::size_t CACHE_KEEP = 20;

// The accompanying record: a JSON object whose key order is kept as written.
using ZtdRecord = nlohmann::ordered_json;

struct ZtdContent {
    std::vector<Feature> features;
    ZtdRecord record = ZtdRecord::object();
};

// The file's record announces a newer format than this program writes.
struct NewerZtdError : Error {
    NewerZtdError();  // "File .ztd được tạo bởi phiên bản phần mềm mới hơn."
};

// The features and record of a .ztd file. Throws NewerZtdError for a newer format,
// Error (Vietnamese) for anything missing, damaged or inconsistent, Cancelled when the
// feedback is cancelled.
ZtdContent load_ztd(const std::filesystem::path& path, Feedback* feedback = nullptr);

// The same from the file's bytes already in memory (the fuzzer's entry point).
ZtdContent load_ztd_bytes(std::string_view bytes);

// Writes the features and a copy of record (object or null) with "version" set, through
// "{path}.tmp" moved over path in one step. Throws Error; the target is untouched then.
void save_ztd(const std::filesystem::path& path, const std::vector<Feature>& features,
              const ZtdRecord& record = ZtdRecord::object());

// The archive's bytes as save_ztd writes them (throws Error for a bad record).
std::string ztd_bytes(const std::vector<Feature>& features, const ZtdRecord& record = ZtdRecord::object());

// True when the file opens as a ZIP archive with a member named exactly "meta.npy". Never throws.
bool is_valid_ztd(const std::filesystem::path& path) noexcept;

// data_dir()/"cache", created with its parents. Throws Error when it cannot be created.
std::filesystem::path cache_dir();

// cache_dir()/"{md5-16}_{mtime}_{size}_v6.ztd" for a drawing (the file need not exist).
// Throws Error when the drawing's size or modification time cannot be read.
std::filesystem::path cache_path_for(const std::filesystem::path& drawing);

// The cache file name alone for an absolute drawing path, whole-second mtime and size.
std::string cache_name(const std::filesystem::path& drawing_abs, long long mtime_s, unsigned long long size);

// Deletes all but the newest `keep` "*.ztd" files of the cache folder (by modification time).
// Deletion failures are skipped; a failure to list the folder throws Error.
void clear_old_cache(std::size_t keep = CACHE_KEEP);

namespace detail {
// The ASCII JSON byte text of a dash table or hatch-line member.
std::string json_arr(const nlohmann::json& value);
}  // namespace detail

}  // namespace dovivi
