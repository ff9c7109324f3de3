#pragma once
// The one record every reader produces and every consumer reads, and the small
// geometry operations they share. Coordinates are drawing units, never interpreted here.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dovivi {

struct Point {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Point&, const Point&) = default;
};

using Ring = std::vector<Point>;

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// (xmin, ymin, xmax, ymax)
struct Box {
    double xmin = 0.0;
    double ymin = 0.0;
    double xmax = 0.0;
    double ymax = 0.0;
    friend bool operator==(const Box&, const Box&) = default;
};

// One family of parallel lines of a pattern hatch, already scaled and rotated to the hatch.
struct HatchLine {
    double angle = 0.0;  // degrees, counter-clockwise from the x axis
    double base_x = 0.0;
    double base_y = 0.0;
    double offset_x = 0.0;  // from one line of the family to the next
    double offset_y = 0.0;
    std::vector<double> dashes;  // > 0 dash, < 0 gap, 0 dot; empty = continuous
    friend bool operator==(const HatchLine&, const HatchLine&) = default;
};

enum class Kind : std::uint8_t { polygon, line, text, point };

// "polygon", "line", "text", "point"
std::string_view kind_name(Kind k);
// The kind named by its text, or no value for any other text.
std::optional<Kind> parse_kind(std::string_view name);

// The text anchors in the order the project file numbers them.
inline constexpr std::array<std::string_view, 9> ANCHORS = {"sw", "s", "se", "w", "center", "e", "nw", "n", "ne"};

struct Feature {
    Kind kind = Kind::line;
    std::string layer;
    Ring coords;
    std::string text;
    std::optional<Rgb> color;
    double height = 0.0;
    std::vector<std::string> labels;
    std::string source;
    double angle = 0.0;  // degrees, counter-clockwise, [0, 360)
    std::string anchor = "sw";
    std::optional<std::vector<double>> dash;  // empty and absent both mean solid
    bool dash_screen = false;                 // true: lengths are per unit of line width
    std::optional<std::vector<Ring>> holes;
    // no value: no hatch; empty: solid hatch; non-empty: pattern hatch
    std::optional<std::vector<HatchLine>> hatch;

    Feature() = default;
    Feature(Kind k, std::string layer_name, Ring points)
        : kind(k), layer(std::move(layer_name)), coords(std::move(points)) {}
};

inline constexpr double CLOSE_TOL = 1e-6;

// |p.x - q.x| <= tol and |p.y - q.y| <= tol.
inline bool close_enough(Point p, Point q, double tol = CLOSE_TOL) {
    double dx = p.x - q.x;
    double dy = p.y - q.y;
    return (dx <= tol && dx >= -tol) && (dy <= tol && dy >= -tol);
}

// A "polygon" or "line" from the points with near-coincident runs collapsed, or no value
// when fewer than 2 points remain. closed unset: decided from the points.
std::optional<Feature> make_path_feature(std::span<const Point> points, std::string layer, std::optional<Rgb> color,
                                         std::optional<bool> closed = std::nullopt);

// Douglas-Peucker without recursion; a point is kept only when strictly farther than tol.
Ring simplify(std::span<const Point> coords, double tol);

// Shoelace area of a ring that repeats its first point (closing edge not added), >= 0.
double polygon_area(std::span<const Point> coords);

// An angle in degrees reduced into [0, 360): -30 becomes 330, 360 becomes 0.
double reduce_angle(double deg);

// Even-odd crossing test; the edge from the last point to the first is always included.
bool point_in_polygon(double x, double y, std::span<const Point> coords);

// Bounding box of a non-empty point sequence.
Box bbox(std::span<const Point> coords);

// Box over every point of every feature, or no value when there is none.
std::optional<Box> extent(std::span<const Feature> features);

// The distinct layer names of the features, sorted.
std::vector<std::string> layer_names(std::span<const Feature> features);

// Box of the bulk of the first points, per axis between the lo and hi quantiles.
std::optional<Box> robust_extent(std::span<const Feature> features, double lo = 0.01, double hi = 0.99);

}  // namespace dovivi
