#pragma once
// The Google Earth document: features grouped by layer, small ones cut into tiles that
// appear only when zoomed in close, lines merged by style, outlines simplified.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/geo/vn2000.hpp"
#include "core/model/features.hpp"

namespace dovivi {

inline constexpr std::size_t LINES_PER_PLACEMARK = 500;

struct KmlOptions {
    std::string title = "Quy hoạch";
    double fill_opacity = 0.35;  // clamped to 0..1
    double line_width = 1.5;
    bool include_text = true;
    bool fill_polygons = true;
    bool label_polygons = true;
    double simplify_tol = 0.3;  // drawing units
    double tile_size = 1000.0;  // drawing units; 0 turns tiling off
    int lod_pixels = 180;
    // Metres per drawing unit, for the view range only (1 for metre grids; about
    // 111 km for drawings in degrees, see kml_options_for_degrees).
    double metres_per_unit = 1.0;
};

// The metre-based defaults re-expressed in degrees at the drawing's latitude, so a drawing
// stored in longitude and latitude exports as light and as well framed as a metre one.
KmlOptions kml_options_for_degrees(KmlOptions metre_options, double latitude_deg);

// The complete KML document. Throws ValueError "Không có đối tượng nào để xuất." when
// nothing is left after dropping texts.
std::string build_kml(std::span<const Feature> features, const Converter& conv, const KmlOptions& options = {});

// Writes KMZ (one deflated "doc.kml") when the path ends in ".kmz" in any letter case,
// plain UTF-8 KML otherwise; atomically, so a failed write leaves an existing file intact.
void save(const std::filesystem::path& path, std::string_view kml);

namespace detail {
// "aabbggrr"; no colour is yellow.
std::string kml_color(std::optional<Rgb> color, int alpha);
bool is_neutral(std::optional<Rgb> color);
// "lon,lat,0 lon,lat,0 ..." with 7 decimals.
std::string coords(std::span<const Point> pts, const Converter& conv);
// Text made safe for XML: & < > escaped, characters XML forbids dropped, invalid UTF-8 replaced.
std::string xml_text(std::string_view s);
}  // namespace detail

}  // namespace dovivi
