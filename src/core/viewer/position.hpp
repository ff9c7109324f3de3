#pragma once
// Locating a WGS84 position copied from Google Maps ("10.762622, 106.660172"): parsing it,
// converting it into the drawing and choosing where the view goes.

#include <optional>
#include <string>
#include <string_view>

#include "core/render/scene.hpp"
#include "core/render/shape_index.hpp"
#include "core/render/view.hpp"
#include "core/viewer/search.hpp"
#include "core/viewer/viewport.hpp"

namespace dovivi::viewer {

inline constexpr std::string_view POSITION_ORDER = "Nhập theo thứ tự vĩ độ, kinh độ, ví dụ 10.7626, 106.6602.";
inline constexpr std::string_view POSITION_RANGE = "Vĩ độ phải từ -90 đến 90, kinh độ từ -180 đến 180.";
inline constexpr std::string_view POSITION_NO_DRAWING = "Hãy mở bản vẽ trước khi định vị tọa độ.";

struct Wgs84Position {
    double lat = 0.0;  // degrees
    double lon = 0.0;  // degrees
};

// Latitude then longitude, as two numbers separated by commas, semicolons or white space, with
// optional brackets around and degree signs. Throws ValueError POSITION_ORDER for anything else
// (three numbers, degrees-minutes-seconds, N/E letters, an address) and POSITION_RANGE when
// outside ±90 / ±180.
Wgs84Position parse_position(std::string_view text);

// The outcome of the position search: the status message and, when located, where to go.
struct PositionSearch {
    MessageKind kind = MessageKind::info;
    std::string message;
    bool refocus_entry = false;          // give the keyboard focus back to the entry
    std::optional<Placement> placement;  // no value: nothing moves
};

// The whole position search for the entry's text on the current view (its canvas size is kept).
// A polygon under the point fills the view; otherwise 120 drawing units around the point, with
// a warning saying whether it lies outside the drawing. Never throws.
PositionSearch search_position(const Scene& scene, const ShapeIndex* index, std::string_view text, const View& current,
                               const ConverterFactory& conv);

}  // namespace dovivi::viewer
