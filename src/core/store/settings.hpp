#pragma once
// "settings.json" in the per-user data folder: remembered coordinate-system choices and the
// accepted terms. Every operation is a whole read-modify-write of the file; nothing is cached,
// nothing raises. A damaged file reads as empty and is replaced by the next write.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace dovivi {

using SettingsJson = nlohmann::ordered_json;

// Years of drawings for a busy office; the oldest choices age out first. Each costs about 170
// bytes of the file, which every open reads whole.
inline constexpr std::size_t MAX_REMEMBERED_FILES = 5000;

// The file's top-level object; an empty object when the file is missing, unreadable, not
// valid UTF-8 JSON, nested more deeply than any settings file of ours, or not an object.
SettingsJson load_settings();

// Sets one key (appended when new, in place when present) and writes the file.
void save_setting(std::string_view key, const SettingsJson& value);

// Remembers a coordinate-system record (a JSON object, stored as given) for the drawing at
// path and as "last_crs". An empty path changes only "last_crs".
void remember_crs(const std::filesystem::path& path, const SettingsJson& record);

struct RememberedCrs {
    std::optional<SettingsJson> for_file;  // the record remembered for this drawing
    std::optional<SettingsJson> last;      // "last_crs": the latest choice for any drawing
};

// What remember_crs stored; a value that is not an object counts as absent.
RememberedCrs remembered_crs(const std::filesystem::path& path);

namespace detail {

// data_dir()/"settings.json"; the folder is not created here.
std::filesystem::path settings_path();

// Writes through "settings.json.tmp" and a rename; failures are ignored, the old file stays.
void write_settings(const SettingsJson& settings);

// The bytes written: one-space indentation, ": " after keys, "," at line ends, non-ASCII as is,
// keys in their order, no final line feed.
std::string format_settings(const SettingsJson& settings);

// The key under which "files" remembers a drawing: its absolute path, lower-cased.
std::string file_key(const std::filesystem::path& path);

}  // namespace detail

}  // namespace dovivi
