#pragma once
// What every map tool shares: the map view's limits, the canvas transform, and the safe way of
// asking the window's converter for WGS84. Everything here is Qt-free and thread-agnostic.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/geo/vn2000.hpp"
#include "core/model/features.hpp"
#include "core/render/view.hpp"

namespace dovivi::viewer {

// A shape whose larger box side is shorter than this on screen is neither drawn nor snapped to.
inline constexpr double MIN_PIXELS = 2.0;
// Snap radius in screen pixels.
inline constexpr double SNAP_PIXELS = 10.0;
// Most search results put into the list; the count stays exact.
inline constexpr std::size_t MAX_RESULTS = 1000;
// Colour of the measuring overlays.
inline constexpr std::string_view MEASURE_COLOR = "#ff2d95";

// How a message is shown in the status line; warn and err also go to the error log.
enum class MessageKind { info, ok, warn, err };

// "info", "ok", "warn", "err".
std::string_view message_kind_name(MessageKind k);

// The window's converter function: builds a Converter from the current coordinate-system
// choice and shift. It may throw (a meridian text that cannot be read).
using ConverterFactory = std::function<Converter()>;

// Drawing coordinates under a canvas pixel (the inverse of View::pt); pixels, drawing units.
Point to_world(const View& v, double sx, double sy);

// The view centred on box with scale = margin × min(w / box width, h / box height), a side of
// zero counting as 1e-9 wide; the canvas size is kept.
View zoom_to(const View& v, const Box& box, double margin = 0.92);

// WGS84 (lon, lat) degrees of a drawing point, or no value when getting the converter throws
// or the result is not finite; error, when given, receives the failure's text.
std::optional<Point> to_lonlat(const ConverterFactory& conv, Point xy, std::string* error = nullptr);

}  // namespace dovivi::viewer
