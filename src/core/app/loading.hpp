#pragma once
// The one road from a file's path to its features: the reader chosen by extension, the
// per-user source cache in front of the drawing readers, and a tag saying where the
// features came from. Runs on the caller's (worker) thread and touches nothing else.

#include <array>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/features.hpp"
#include "core/model/feedback.hpp"
#include "core/readers/read_result.hpp"

namespace dovivi {

struct LoadResult {
    std::vector<Feature> features;                                     // exactly what the reader produced
    nlohmann::ordered_json record = nlohmann::ordered_json::object();  // the .ztd record; empty for "file"
    std::string source;                                                // "ztd", "cache" or "file"
    // What the reader had to leave out, one sentence each (see ReadResult): the window logs
    // them as warnings, the tool prints them on standard error. Such a read is not cached.
    std::vector<std::string> warnings;
};

using LoadLog = std::function<void(const std::string&)>;

// The features of any supported file, answered from the source cache when the same unchanged
// drawing was read before (unless use_cache is false, which also bypasses the DWG conversion
// cache), and written to it after a fresh read.
// Throws Error with the user's message when the file cannot be read, and Cancelled when the
// feedback is cancelled (no cache file is then written). Progress: the reader's, then the
// cache write from 0.95.
LoadResult read_any(const std::filesystem::path& path, bool use_cache = true, const LoadLog& log = {},
                    Feedback* feedback = nullptr);

// The open-file dialog's filters, in order: label, patterns.
struct FileType {
    std::string_view label;
    std::string_view patterns;
};
inline constexpr std::array<FileType, 3> FILETYPES = {{
    {"Bản đồ (DWG, DXF, DGN, ZTD)", "*.dwg *.dxf *.dgn *.ztd"},
    {"Dữ liệu đã lưu (.ztd)", "*.ztd"},
    {"Tất cả", "*.*"},
}};

inline constexpr std::string_view MSG_UNSUPPORTED = "Chỉ hỗ trợ file .dgn, .dwg, .dxf, .ztd";
inline constexpr std::string_view MSG_EMPTY_DRAWING =
    "Không đọc được đối tượng nào trong file (file rỗng hoặc bị hỏng).";
inline constexpr std::string_view MSG_SAVING_CACHE = "Đang lưu bộ nhớ đệm để lần sau mở nhanh...";

namespace detail {

// What a reader is given besides the path.
struct ReadContext {
    bool use_cache = true;  // the DWG conversion cache may be used and filled
    Feedback* feedback = nullptr;
};

// A drawing reader: the features of the drawing at path, in the drawing's order, with its
// warnings; throws Error.
using Reader = ReadResult (*)(const std::filesystem::path& path, const ReadContext& context);

struct ReaderEntry {
    std::string_view ext;  // lower case, with the dot
    Reader read;
};

// The drawing readers by extension (".ztd" is not among them: it is a project, not a drawing).
std::span<const ReaderEntry> drawing_readers();

// The reader registered for a lower-cased extension, or nullptr.
Reader reader_for(std::string_view ext);

// The file name's ending from its last dot, lower-cased; a dot that begins the name does not
// count, so ".ztd" alone has no extension.
std::string extension_of(const std::filesystem::path& path);

// The drawing's features through the reader for ext; throws Error for an unsupported
// extension and for a drawing without features.
ReadResult read_source(const std::filesystem::path& path, std::string_view ext, const ReadContext& context = {});

}  // namespace detail

}  // namespace dovivi
