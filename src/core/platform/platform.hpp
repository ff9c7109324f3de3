#pragma once
// The thin layer over what differs between Windows and Linux. Everything else is portable.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dovivi::platform {

// The variable's value as UTF-8, or no value when it is unset or empty.
std::optional<std::string> env(const char* name);

// The user's home folder (USERPROFILE on Windows, HOME on Linux).
std::filesystem::path home_dir();

// The system temporary folder.
std::filesystem::path temp_dir();

// A path from UTF-8 text, and back (Vietnamese names must survive on Windows too).
std::filesystem::path path_from_utf8(const std::string& s);
std::string path_to_utf8(const std::filesystem::path& p);

// The launchers below start the program and return at once: whether the start succeeded,
// never what the program did. None goes through a command interpreter, none raises.

// Shows file in the system's file manager: on Windows the folder opens with the file
// selected; on Linux the desktop's file manager opens on the folder that holds it.
bool show_in_file_manager(const std::filesystem::path& file) noexcept;

// Opens a file or folder with the desktop's default action (Google Earth for a .kmz, ...).
bool shell_open(const std::filesystem::path& path) noexcept;

// Prints a file with the desktop's "print" action (Windows, returning at once). Elsewhere
// the file goes to CUPS's "lp" from PATH as an argument, waited for up to a minute: true only
// when lp accepted the job, false when lp is not installed or failed. It may block, so call it
// off the window thread.
bool shell_print(const std::filesystem::path& path) noexcept;

// Opens an http:// or https:// address in the default browser; any other text is refused
// (returns false), so a stored or typed value can never start a program or open a file.
bool open_url(const std::string& url) noexcept;

// The operating system and its version, e.g. "Windows 10.0.19045" or
// "Linux 6.1.0-18-amd64 (Debian GNU/Linux 12 (bookworm))".
std::string os_version();

// The compiler and language runtime of this build, e.g. "g++ 12.2.0, libstdc++ 12, C++20".
std::string runtime_name();

// The folder that holds the running program's executable (its data files lie beside it), or
// the current folder when the system cannot say.
std::filesystem::path program_dir();

// Windows: the taskbar identity "KAROVA.DIDovivi" and per-monitor DPI awareness, for a window
// about to be created; each step may fail silently (older systems lack the calls). Nothing
// elsewhere.
void enable_hidpi() noexcept;

// Windows: makes the font files in the "fonts" folder beside the program usable by this process
// alone (nothing is installed in the system), once, however often it is called; the open fonts
// delivered with the program stand in for the system fonts a Windows may lack. Nothing
// elsewhere, where the system's font configuration finds them.
void add_program_fonts() noexcept;

// True when the system has a font family of that name. Windows asks GDI; elsewhere always
// true, since fontconfig answers any name with its best substitute.
bool font_family_installed(const std::string& family) noexcept;

// Lowers the calling thread's scheduling priority a little, for long background work that
// must not take the processor from the window thread (threads it starts inherit it on Linux).
// Failures are ignored.
void background_thread_priority() noexcept;

// Hands memory that the allocator holds free back to the system. A long operation's
// temporaries (a drawing's text and tags, rasters of an alignment) are freed in between the
// records that stay, so the allocator keeps them resident unless asked; calling this after
// such an operation keeps the process near what it really uses. Takes a few milliseconds.
void release_free_memory() noexcept;

// Makes the allocator give every large block (a frame, a scene's arrays, a reader's columns)
// a mapping of its own, returned to the system the moment it is freed. Left to itself, glibc
// raises that size each time such a block is freed, and later ones of up to 32 MB land in the
// heaps of whichever threads made them, where the holes they leave stay resident: the window
// then holds a quarter more than the drawing needs, more or less by chance. For a long-running
// program with large working sets; call once at start. Nothing to do on Windows, whose heap
// already maps large blocks on their own.
void keep_large_blocks_apart() noexcept;

// The program's arguments as UTF-8 (on Windows read from the wide command line, so that
// Vietnamese file names survive; elsewhere argv as given).
std::vector<std::string> utf8_args(int argc, char** argv);

// Makes the console show UTF-8 and keeps standard output and standard error byte-exact (no
// CRLF translation on Windows); nothing to do elsewhere.
void prepare_console() noexcept;

// A write past the process's file size limit (ulimit -f) then fails with an error that the
// writer reports and cleans up after, instead of the signal ending the process with a
// half-written temporary file left behind. Nothing to do on Windows.
void fail_oversized_writes() noexcept;

namespace detail {
// True for an http:// or https:// address (scheme in any case) without blanks or control
// characters: the only kind of text open_url hands to the system.
bool is_web_url(const std::string& url);
}  // namespace detail

}  // namespace dovivi::platform
