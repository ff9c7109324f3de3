#pragma once
// What reading and writing a .ztd file agree on beyond the public interface. Internal to
// project_file_*.cpp.

namespace dovivi::ztd {

// Separates the items of a joined text list (texts, layer names, sources).
inline constexpr char SEP = '\x1f';
// Nesting of the record beyond this is no record of ours; refusing keeps every later
// recursive walk (writing, printing) safe.
inline constexpr int MAX_RECORD_DEPTH = 64;

}  // namespace dovivi::ztd
