#pragma once
// Folders only this user may write into: where converted drawings are kept and where a
// conversion works, so that another local user can neither plant a file there nor read a copy
// of the user's drawing.

#include <filesystem>
#include <system_error>

namespace dovivi::platform {

// Creates dir as a new folder that only this user can enter (mode 0700 on Linux; on Windows
// the per-user profile folders it is made in are private already). False with ec set when it
// cannot be made, false with ec clear when the name exists already (whatever it is).
bool create_private_dir(const std::filesystem::path& dir, std::error_code& ec) noexcept;

// True when dir is a folder itself (not a link to one), owned by this user, and nobody else
// may write into it. On Windows: a folder that is not a link or junction.
bool is_private_dir(const std::filesystem::path& dir) noexcept;

// Makes dir a folder that only this user may enter and uses it only when it is one: a missing
// folder is created so (mode 0700), an existing one must be a folder itself, not a link to
// one, and owned by this user; its mode is then narrowed to 0700 through a handle that cannot
// have followed a link. On Windows: created, and refused when it is a file, a link or a
// junction. Throws Error naming dir and the reason.
void make_private_dir(const std::filesystem::path& dir);

}  // namespace dovivi::platform
