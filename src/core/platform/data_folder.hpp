#pragma once

#include <filesystem>

namespace dovivi {

// "do2vur" inside LOCALAPPDATA, or inside the home folder when that is unset or empty;
// created on demand, a failure to create it ignored (writers then fail on their own).
std::filesystem::path data_dir();

// The same folder's path without creating it (for callers that only look).
std::filesystem::path data_dir_path();

// Removes what writers killed midway (or cut off by a power failure) left in the data folder
// and its folders two levels down (the source cache, converted drawings, ...): files with a
// temporary file's name unchanged for STALE_TEMP_AGE, which no live writer has. The tile tree
// is left out: it holds thousands of folders, and a tile's temporary file is small. For the
// start of the window and the tool; creates nothing, never raises.
void remove_stale_temporaries() noexcept;

}  // namespace dovivi
