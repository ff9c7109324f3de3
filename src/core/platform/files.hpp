#pragma once
// Whole-file reads and writes that never leave a half-written target behind.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace dovivi {

// The file's bytes; throws Error (Vietnamese) when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes bytes to "{path}.tmp" and moves it over path in one step. On any failure the
// temporary file is removed, an existing file at path is left untouched, and Error is thrown.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The same, for writers that produce the file themselves: fill(tmp_path) writes the
// temporary file (and may throw); it is then moved over path.
void replace_file_atomic(const std::filesystem::path& path,
                         const std::function<void(const std::filesystem::path&)>& fill);

}  // namespace dovivi
