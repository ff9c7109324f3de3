#pragma once
// The DXF reader: the model space of a drawing as a flat sequence of features in drawing
// coordinates (blocks expanded, curves flattened, hatches as rings with holes, texts repaired
// from TCVN3 over the whole drawing). Runs on the caller's thread; no state between calls.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/features.hpp"
#include "core/readers/read_result.hpp"

namespace dovivi {

class Feedback;

// Largest distance, in drawing units, between a curve and the polyline that replaces it.
inline constexpr double DXF_FLATTEN_TOL = 0.05;

// The features of the DXF file at path, in file order. Throws Error (Vietnamese sentence) when
// the file cannot be read at all, Cancelled when the feedback is cancelled; a bad entity is
// dropped and the rest is read.
std::vector<Feature> read_dxf(const std::filesystem::path& path, double flatten_tol = DXF_FLATTEN_TOL,
                              Feedback* feedback = nullptr);

// The same with what the read had to leave out to stay within its limits (block expansion,
// points), and what a damaged or cut file lost (Document::damage), as warnings for the user.
// The cut depends on the drawing alone: the same drawing always gives the same features.
ReadResult read_dxf_result(const std::filesystem::path& path, double flatten_tol = DXF_FLATTEN_TOL,
                           Feedback* feedback = nullptr);

namespace detail {

// The same from the file's bytes already in memory (for fuzzing and tests).
std::vector<Feature> _read_dxf_bytes(std::string bytes, double flatten_tol = DXF_FLATTEN_TOL);

// MTEXT content as plain text: formatting codes removed, paragraph breaks as line feeds,
// stacked fractions as a/b.
std::string _mtext_plain(std::string_view mtext);

// The texts of all text features repaired from TCVN3 in one call (one decision for the whole
// drawing), trimmed; text features left empty are removed, the order of the rest is kept.
void _convert_texts(std::vector<Feature>& features);

}  // namespace detail

}  // namespace dovivi
