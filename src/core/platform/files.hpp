#pragma once
// Whole-file reads that refuse anything but a regular file, and writes that never leave a
// half-written target behind nor tear a file another process is writing at the same time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace dovivi {

// The file's bytes. Throws Error naming the reason (missing, a folder, a FIFO or device, no
// permission to read) when it cannot be read; never blocks on a FIFO.
std::string read_file(const std::filesystem::path& path);

// Throws the Error read_file would throw when path is not a regular file this user may
// read; reads nothing.
void check_readable_file(const std::filesystem::path& path);

// Appends bytes to path, creating it when missing. Only a regular file is written, and opening
// never waits (a FIFO or a device in its place is left alone). False when the bytes could not
// all be written (disk full, no permission, not a regular file); never raises.
bool append_to_file(const std::filesystem::path& path, std::string_view bytes) noexcept;

// A new file beside a target, named "{target name}.{16 hex digits}.tmp" so that no two writers
// share it, created exclusively (an existing name, a symbolic link included, is never
// opened) and removed again unless committed. The window and the tool write the same cache
// and tile files; each writes its own temporary file and renames it over the target. A target
// name too long to take the suffix lends the temporary file only its beginning.
class TempFile {
  public:
    // Throws Error (no permission, missing folder, a target that is a folder, a FIFO or a
    // device, or a file this user may not write, ...).
    explicit TempFile(const std::filesystem::path& target);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // Appends bytes; throws Error naming the reason (disk full, file size limit, ...).
    void write(std::string_view bytes);
    // Closes the handle, after which a writer of its own may reopen path() by name; throws
    // Error when the system reports that buffered data could not be written.
    void close();
    // Closes if still open and moves the file over the target in one step; throws Error.
    void commit();

  private:
    std::filesystem::path m_target;
    std::filesystem::path m_path;
    std::intptr_t m_handle;
    bool m_committed = false;
};

// A temporary file untouched for this long has no live writer: every writer fills its file
// in one go, within seconds or, for a converted drawing, minutes.
inline constexpr std::chrono::hours STALE_TEMP_AGE{1};

// Removes the files in dir (not below it) that carry a TempFile's name and were last written
// at least max_age ago: what a writer killed, or cut off by a power failure, left behind. A
// link, a folder or any other name is left alone. Returns how many went; never raises.
std::size_t remove_stale_temp_files(const std::filesystem::path& dir,
                                    std::chrono::seconds max_age = STALE_TEMP_AGE) noexcept;

// Writes bytes to a TempFile beside path and moves it over path. On any failure the
// temporary file is removed, an existing file at path is left untouched, and Error is thrown.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The same, for writers that produce the file themselves by name: fill(tmp_path) writes the
// temporary file, already created empty (and may throw); it is then moved over path.
void replace_file_atomic(const std::filesystem::path& path,
                         const std::function<void(const std::filesystem::path&)>& fill);

namespace detail {

// True for a name TempFile gives: anything, then "." and 16 lower-case hex digits, then ".tmp".
bool is_temp_name(std::string_view name);

}  // namespace detail

}  // namespace dovivi
