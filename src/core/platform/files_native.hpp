#pragma once
// What files.cpp needs from the operating system, with one side for POSIX (files_posix.cpp)
// and one for Windows (files_windows.cpp). Handles are plain integers: a descriptor, or a
// HANDLE's value; -1 is none on both.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace dovivi::detail {

inline constexpr std::intptr_t NO_HANDLE = -1;

// Why an operation failed, as the user is told.
enum class FileFault {
    missing,
    folder,
    not_regular,
    no_read,
    no_write,
    no_folder,
    disk_full,
    too_large,
    in_use,      // Windows refuses to replace a file another program has open
    read_only,   // the target is one the user may not write: replacing it would overrule that
    link,        // a folder that is a link to somewhere else
    foreign,     // a folder another user owns
    not_folder,  // a file where a folder should be (the name itself or a part of its path)
    other
};

// The user's sentences; sys is the system's own description, used for FileFault::other.
[[noreturn]] void throw_read_fault(const std::filesystem::path& path, FileFault why, const std::string& sys);
[[noreturn]] void throw_write_fault(const std::filesystem::path& target, FileFault why, const std::string& sys);
[[noreturn]] void throw_folder_fault(const std::filesystem::path& dir, FileFault why, const std::string& sys);

// What a failed write or folder creation means for the user: an errno value, or a Windows
// error code.
FileFault write_fault_of(unsigned long code);

// Opens path for reading without blocking (a FIFO without a writer, a device) and refuses
// anything but a regular file. With content false only that check is made and "" returned.
std::string native_read_regular(const std::filesystem::path& path, bool content);

// Throws the write fault that keeps target from being replaced: a folder, something that is
// not a regular file (a FIFO, a device), or a file this user may not write. A missing target,
// or one that cannot be looked at, passes (creating or renaming then reports the reason).
void native_check_replaceable(const std::filesystem::path& target);

// Opens path for appending, creating it when missing; NO_HANDLE when it cannot be opened or
// is anything but a regular file. Never waits (a FIFO without a reader) and never raises.
std::intptr_t native_open_append(const std::filesystem::path& path) noexcept;

// Creates path, which must not exist in any form (a dangling link counts as existing), and
// returns its handle; NO_HANDLE when the name is taken. Throws for every other failure,
// naming target in the message.
std::intptr_t native_create_new(const std::filesystem::path& path, const std::filesystem::path& target);

// Writes all bytes or throws, naming target.
void native_write_all(std::intptr_t handle, std::string_view bytes, const std::filesystem::path& target);

// Closes; throws when the close reports lost data. NO_HANDLE is ignored.
void native_close(std::intptr_t handle, const std::filesystem::path& target);
void native_close_quietly(std::intptr_t handle) noexcept;

// Moves from over to in one step, replacing to; throws, naming to.
void native_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The calling process's id, one of the ingredients of a temporary name.
std::uint64_t native_process_id() noexcept;

}  // namespace dovivi::detail
