#pragma once
// MicroStation design files of version 7 (the ISFF element format), read straight from their
// bytes: lines, line strings, shapes, curves, complex chains and shapes, ellipses, arcs, texts.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/model/error.hpp"
#include "core/model/features.hpp"
#include "core/model/feedback.hpp"

namespace dovivi {

// A version 8 design file (an OLE compound file): the user must save it as V7 or DWG/DXF first.
struct DgnV8Error : Error {
    using Error::Error;
};

inline constexpr int DGN_ARC_SEGMENTS = 72;  // segments of a full ellipse
// Bounds on what one element may add, so a hostile element costs memory in proportion to its
// bytes: segments of one arc or ellipse whatever arc_segments asks, and points of one complex
// chain or shape (a component that would take it past the bound is dropped on its own).
inline constexpr int DGN_MAX_ARC_SEGMENTS = 4096;
inline constexpr std::size_t DGN_MAX_COMPLEX_POINTS = std::size_t{1} << 21;

// The features of the design file in drawing units, texts repaired from TCVN3. Throws DgnV8Error
// for a version 8 file, Error "Không phải file DGN V7 hợp lệ." for anything else that is not V7,
// Error when the file cannot be read, and Cancelled when the feedback is cancelled. A damaged
// element is skipped.
std::vector<Feature> read_dgn(const std::filesystem::path& path, int arc_segments = DGN_ARC_SEGMENTS,
                              Feedback* feedback = nullptr);

// The same for a design file already in memory.
std::vector<Feature> read_dgn_bytes(std::string_view bytes, int arc_segments = DGN_ARC_SEGMENTS,
                                    Feedback* feedback = nullptr);

namespace detail {

// The colour of an index when the file has no colour table: golden-ratio hues, S 0.75, V 0.95.
Rgb _fallback_color(int index);

// The number formats of a design file at byte offset off of b; throw std::out_of_range past the end.
std::uint16_t _u16(std::string_view b, std::size_t off);
std::int32_t _i32(std::string_view b, std::size_t off);   // two little-endian words, high word first
double _vax_double(std::string_view b, std::size_t off);  // VAX D_floating

}  // namespace detail

}  // namespace dovivi
