#pragma once
// The thin layer over what differs between Windows and Linux. Everything else is portable.

#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace dovivi::platform
