#pragma once
// Identify (the smallest closed area under a click and the facts the info tab lists), the
// coordinate copies of the context menu and the Google Maps addresses at a point and for the
// view. Opening the address and the clipboard are the window's work.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/features.hpp"
#include "core/render/scene.hpp"
#include "core/render/shape_index.hpp"
#include "core/render/view.hpp"
#include "core/viewer/viewport.hpp"

namespace dovivi::viewer {

// Texts of a polygon's bounding box tested for lying inside it, in scene order; labels listed.
inline constexpr std::size_t INFO_LABEL_CANDIDATES = 200;
inline constexpr std::size_t INFO_LABELS_SHOWN = 40;

// The info area's text styles: headings, values, texts and findings.
enum class InfoStyle { h, v, t };

// One stretch of the info text in one style; runs are inserted in order.
struct InfoRun {
    InfoStyle style;
    std::string text;
    friend bool operator==(const InfoRun&, const InfoRun&) = default;
};

// The smallest polygon on a visible layer, not big, whose outer ring holds p (even-odd rule,
// holes ignored); equal areas go to the earlier shape. index may be null.
std::optional<std::size_t> polygon_at(const Scene& scene, const ShapeIndex* index, Point p);

// The texts on visible layers inside polygon `shape`: of those whose insertion point lies in its
// box, the first 200 in scene order are tested; those inside are returned in that order.
std::vector<std::string> polygon_labels(const Scene& scene, std::size_t shape);

// The info text for a shape (or none) at drawing point xy, with an optional search finding first;
// the WGS84 line is left out when the conversion fails.
std::vector<InfoRun> info_text(const Scene& scene, std::optional<std::size_t> shape, Point xy,
                               const std::optional<std::string>& finding, const ConverterFactory& conv);

struct Identified {
    std::optional<std::size_t> selected;  // the shape to outline, or none
    std::vector<InfoRun> info;
};

// A plain left click at drawing point xy: the hit test and its info text. Never throws.
Identified identify(const Scene& scene, const ShapeIndex* index, Point xy, const ConverterFactory& conv);

// A web address to open, with the warning to show first when the point lies outside Vietnam.
struct MapsLink {
    std::string url;
    std::optional<std::string> warning;
};

// Google Maps at drawing point xy (zoom cut to an integer; the default is 18). Throws Error
// "Lỗi tọa độ: {error}" when the conversion fails.
MapsLink gmaps_at(Point xy, const ConverterFactory& conv, double zoom = 18.0);

// The Google Maps zoom showing about what the view shows: log2(156543.03 × cos(lat) / metres per
// pixel), rounded half to even and kept within 3 … 21; scale in pixels per drawing unit.
int gmaps_view_zoom(double lat_deg, double scale);

// Google Maps for the view: at its centre with gmaps_view_zoom (latitude 16 when the centre does
// not convert). Throws Error "Lỗi tọa độ: {error}" when the conversion fails.
MapsLink gmaps_view(const View& view, const ConverterFactory& conv);

// "{x:.3f}, {y:.3f}": the drawing coordinates as the context menu copies them.
std::string copy_xy_text(Point xy);
// "{lat:.7f}, {lon:.7f}", latitude first as Google Maps reads it. Throws Error "Lỗi tọa độ: {error}".
std::string copy_latlon_text(Point xy, const ConverterFactory& conv);
// "Đã sao chép: {text}".
std::string copied_message(std::string_view text);

}  // namespace dovivi::viewer
