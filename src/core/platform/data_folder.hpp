#pragma once

#include <filesystem>

namespace dovivi {

// "do2vur" inside LOCALAPPDATA, or inside the home folder when that is unset or empty;
// created on demand, a failure to create it ignored (writers then fail on their own).
std::filesystem::path data_dir();

// The same folder's path without creating it (for callers that only look).
std::filesystem::path data_dir_path();

}  // namespace dovivi
