#pragma once
// Draws a scene with cairo onto any context: the map view's ARGB32 frames and the printed
// PDF page. Stateless: every call gets the context, the scene, a View and options. The
// context may already carry a clip and a translation; drawing goes through the clip.

#include <cairo.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/model/features.hpp"
#include "core/render/scene.hpp"
#include "core/render/surface.hpp"
#include "core/render/view.hpp"

namespace dovivi {

enum class Theme : std::uint8_t { dark, light };

// "dark" is dark; any other name is light.
Theme theme_from_name(std::string_view name);

// A colour as cairo takes it, components 0-1.
struct RgbF {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    friend bool operator==(const RgbF&, const RgbF&) = default;
};

// Background per theme: black for dark, white for light.
RgbF background(Theme theme);

struct RenderOptions {
    Theme theme = Theme::dark;
    bool show_text = true;
    bool fill_all = false;  // also fill polygons that are no hatch
    double fill_alpha = 0.35;
    Surface basemap;  // raster painted under the drawing; none when empty
    double basemap_alpha = 1.0;
    double basemap_scale = 1.0;  // applied to the basemap before painting
    double lw = 1.0;             // base line width, output units
    double text_scale = 1.0;
    std::size_t max_shapes = 15000;       // 0: no limit
    std::size_t max_texts = 1500;         // 0: no limit
    double min_px = 2.0;                  // smallest shape size drawn, output units
    double min_text_px = 4.0;             // smallest text height drawn, output units
    std::optional<std::size_t> selected;  // shape index to outline
    std::optional<Point> marker;          // drawing point marked with two rings
    RgbF highlight{1.0, 0.24, 0.94};
};

struct RenderCounts {
    std::size_t shapes_drawn = 0;
    std::size_t shapes_in_window = 0;
    std::size_t texts_drawn = 0;
    friend bool operator==(const RenderCounts&, const RenderCounts&) = default;
};

// Draws background, fills, hatch patterns, outlines, selection, texts and marker, in that order.
RenderCounts render(cairo_t* ctx, const Scene& m, const View& view, const RenderOptions& o = {});

// The colour a feature is drawn in on the theme.
RgbF line_rgb(const std::optional<Rgb>& rgb, Theme theme);

// No colour, or a near-white or near-black grey; such areas never get the optional fill.
bool _neutral(const std::optional<Rgb>& rgb);

// Draws the screen scale bar with its left end at x and baseline y; returns its length in
// drawing units.
double scalebar(cairo_t* ctx, const View& view, double x, double y, RgbF fg = {0.9, 0.9, 0.9}, double target = 120.0,
                double font = 10.0);

namespace detail {

// What one frame draws, chosen before any cairo call. Indices are scene indices.
struct Selection {
    std::size_t in_window = 0;
    std::vector<std::uint32_t> polys;  // decreasing area
    std::vector<std::uint32_t> lines;  // in cap order
    // Stroke groups by (colour as stored, dash key), in order of first appearance over the
    // polygons then the lines; members keep that order.
    struct Group {
        std::uint32_t color_key = 0;
        std::int32_t dash_key = -1;
        std::vector<std::uint32_t> members;  // scene shape indices
    };
    std::vector<Group> groups;
    std::vector<std::uint32_t> texts;  // decreasing on-screen height
};

// How select finds the shapes in the view: through the scene's index where that pays, or by
// passing over every shape (which the index must always agree with).
enum class Cull : std::uint8_t { index, scan };

// Culling, caps, sorting and grouping: everything of a frame that is not drawing.
Selection select(const Scene& m, const View& view, const RenderOptions& o, Cull cull = Cull::index);

// The drawing half of render, from a selection made for the same scene, view and options.
RenderCounts draw(cairo_t* ctx, const Scene& m, const View& view, const RenderOptions& o, const Selection& sel);

// Sub-path through the output points of pts, closed.
void _add_ring(cairo_t* ctx, const View& view, std::span<const Point> pts);
// The same, open.
void _add_line(cairo_t* ctx, const View& view, std::span<const Point> pts);

// Signed dash items (> 0 dash, < 0 gap, 0 dot) to cairo's on/off list, each × k.
std::vector<double> _cairo_dash(std::span<const double> items, double k);

// Strokes the families of a pattern hatch across bbox (the clip to its rings already set);
// skips families closer than min_gap output units or needing more than max_lines lines.
// Returns whether any line was drawn.
bool _draw_hatch_pattern(cairo_t* ctx, const View& view, std::span<const HatchLine> lines, RgbF colour, const Box& bbox,
                         double lw, std::size_t max_lines = 1500, double alpha = 0.9, double min_gap = 3.0);

}  // namespace detail

}  // namespace dovivi
