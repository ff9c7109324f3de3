#include "core/platform/files.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>

#include "core/model/error.hpp"
#include "core/platform/files_native.hpp"
#include "core/platform/platform.hpp"

namespace dovivi {

namespace fs = std::filesystem;

namespace detail {

void throw_read_fault(const fs::path& path, FileFault why, const std::string& sys) {
    const std::string head = "Không đọc được file " + platform::path_to_utf8(path) + ": ";
    switch (why) {
        case FileFault::missing:
            throw Error(head + "không tìm thấy file.");
        case FileFault::folder:
            throw Error(head + "đây là một thư mục, không phải file.");
        case FileFault::not_regular:
            throw Error(head + "không phải file thông thường (FIFO, thiết bị…).");
        case FileFault::no_read:
            throw Error(head + "không có quyền đọc.");
        default:
            throw Error(head + "lỗi hệ thống (" + sys + ").");
    }
}

void throw_write_fault(const fs::path& target, FileFault why, const std::string& sys) {
    const std::string head = "Không ghi được file " + platform::path_to_utf8(target) + ": ";
    switch (why) {
        case FileFault::no_write:
            throw Error(head + "không có quyền ghi vào thư mục này.");
        case FileFault::no_folder:
            throw Error(head + "thư mục không tồn tại.");
        case FileFault::folder:
            throw Error(head + "đã có một thư mục trùng tên.");
        case FileFault::disk_full:
            throw Error(head + "ổ đĩa đầy.");
        case FileFault::too_large:
            throw Error(head + "file vượt quá giới hạn kích thước cho phép.");
        case FileFault::in_use:
            throw Error(head + "file đang được một chương trình khác sử dụng hoặc chỉ cho phép đọc.");
        case FileFault::read_only:
            throw Error(head + "file chỉ đọc, không ghi đè lên được.");
        case FileFault::not_regular:
            throw Error(head + "không phải file thông thường (FIFO, thiết bị…), không ghi đè lên được.");
        default:
            throw Error(head + "lỗi hệ thống (" + sys + ").");
    }
}

void throw_folder_fault(const fs::path& dir, FileFault why, const std::string& sys) {
    const std::string head = "Không dùng được thư mục " + platform::path_to_utf8(dir) + ": ";
    switch (why) {
        case FileFault::not_folder:
            throw Error(head + "đã có một file trùng tên (hoặc một phần của đường dẫn là file), không phải thư mục.");
        case FileFault::link:
            throw Error(head + "đây là một liên kết tới nơi khác, không phải thư mục riêng của chương trình.");
        case FileFault::foreign:
            throw Error(head + "thư mục thuộc về người dùng khác.");
        case FileFault::no_write:
            throw Error(head + "không có quyền tạo hoặc sửa thư mục này.");
        case FileFault::no_folder:
            throw Error(head + "thư mục chứa nó không tồn tại.");
        case FileFault::disk_full:
            throw Error(head + "ổ đĩa đầy.");
        default:
            throw Error(head + "lỗi hệ thống (" + sys + ").");
    }
}

bool is_temp_name(std::string_view name) {
    constexpr std::string_view TAIL = ".tmp";
    constexpr std::size_t HEX = 16;
    if (name.size() < 1 + HEX + TAIL.size() || !name.ends_with(TAIL)) return false;
    const std::string_view digits = name.substr(name.size() - TAIL.size() - HEX, HEX);
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    return name[name.size() - TAIL.size() - HEX - 1] == '.' && std::all_of(digits.begin(), digits.end(), hex);
}

}  // namespace detail

namespace {

// Unpredictable enough that nobody can plant a link under the name in advance, and unique
// across the threads and processes writing the same target. random_device alone is not
// trusted: some runtimes make it deterministic.
std::string random_suffix() {
    static std::atomic<std::uint32_t> counter{0};
    const auto pid = detail::native_process_id();
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint32_t entropy[2] = {0, 0};
    try {
        std::random_device rd;
        entropy[0] = rd();
        entropy[1] = rd();
    } catch (...) {
        // No entropy source: the clock, the process and the counter still make the name unique.
    }
    std::seed_seq seed{std::uint32_t(pid),
                       std::uint32_t(pid >> 32),
                       std::uint32_t(now),
                       std::uint32_t(now >> 32),
                       counter.fetch_add(1),
                       entropy[0],
                       entropy[1]};
    std::mt19937_64 gen(seed);
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
    return buf;
}

// Longest file name, in the units of the system's own path text: bytes on Linux, UTF-16 units
// on Windows; both allow 255.
constexpr std::size_t NAME_MAX_UNITS = 255;

// The temporary file's path beside target. A name that would pass the limit with the suffix
// keeps only its beginning, cut between whole characters; the random digits still make it
// unique, and nothing but TempFile itself ever needs to find the file by its name.
fs::path temp_path_for(const fs::path& target, const std::string& suffix) {
    using Text = fs::path::string_type;
    Text name = target.filename().native();
    const Text tail = fs::path(suffix).native();
    if (name.size() + tail.size() > NAME_MAX_UNITS) {
        std::size_t cut = NAME_MAX_UNITS - tail.size();
#ifdef _WIN32
        if (cut > 0 && name[cut - 1] >= 0xD800 && name[cut - 1] <= 0xDBFF) --cut;  // half a surrogate pair
#else
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // inside a UTF-8 sequence
#endif
        name.resize(cut);
    }
    return target.parent_path() / fs::path(name + tail);
}

}  // namespace

bool append_to_file(const fs::path& path, std::string_view bytes) noexcept {
    const std::intptr_t handle = detail::native_open_append(path);
    if (handle == detail::NO_HANDLE) return false;
    try {
        detail::native_write_all(handle, bytes, path);
    } catch (...) {
        detail::native_close_quietly(handle);
        return false;
    }
    try {
        detail::native_close(handle, path);
    } catch (...) {
        return false;
    }
    return true;
}

std::size_t remove_stale_temp_files(const fs::path& dir, std::chrono::seconds max_age) noexcept {
    std::size_t removed = 0;
    try {
        const auto now = fs::file_time_type::clock::now();
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            std::error_code fec;
            // symlink_status: a link is never followed, nor removed.
            if (!fs::is_regular_file(fs::symlink_status(p, fec)) ||
                !detail::is_temp_name(platform::path_to_utf8(p.filename())))
                continue;
            const auto written = fs::last_write_time(p, fec);
            if (fec || now - written < max_age) continue;
            if (fs::remove(p, fec)) ++removed;  // one held open elsewhere (Windows) goes next time
        }
    } catch (...) {
        // Tidying up is a courtesy: whatever stays is only disk space.
    }
    return removed;
}

std::string read_file(const fs::path& path) {
    return detail::native_read_regular(path, true);
}

void check_readable_file(const fs::path& path) {
    detail::native_read_regular(path, false);
}

TempFile::TempFile(const fs::path& target) : m_target(target), m_handle(detail::NO_HANDLE) {
    // A handful of tries: a clash means another writer drew the same name, or someone put
    // something there on purpose; either way a fresh name is the answer.
    detail::native_check_replaceable(target);
    for (int attempt = 0; attempt < 16 && m_handle == detail::NO_HANDLE; ++attempt) {
        m_path = temp_path_for(target, "." + random_suffix() + ".tmp");
        m_handle = detail::native_create_new(m_path, target);
    }
    if (m_handle == detail::NO_HANDLE)
        detail::throw_write_fault(target, detail::FileFault::other, "không tạo được file tạm");
}

TempFile::~TempFile() {
    detail::native_close_quietly(m_handle);
    if (!m_committed) {
        std::error_code ignored;  // the failure that brought us here is what the user needs to see
        fs::remove(m_path, ignored);
    }
}

void TempFile::write(std::string_view bytes) {
    if (m_handle == detail::NO_HANDLE) detail::throw_write_fault(m_target, detail::FileFault::other, "file đã đóng");
    detail::native_write_all(m_handle, bytes, m_target);
}

void TempFile::close() {
    const std::intptr_t h = m_handle;
    m_handle = detail::NO_HANDLE;
    detail::native_close(h, m_target);
}

void TempFile::commit() {
    close();
    detail::native_replace(m_path, m_target);
    m_committed = true;
}

void write_file_atomic(const fs::path& path, std::string_view bytes) {
    TempFile tmp(path);
    tmp.write(bytes);
    tmp.commit();
}

void replace_file_atomic(const fs::path& path, const std::function<void(const fs::path&)>& fill) {
    TempFile tmp(path);
    tmp.close();
    fill(tmp.path());
    tmp.commit();
}

}  // namespace dovivi
