#pragma once
// Snapping the pointer to the drawing's geometry while measuring or picking: vertices,
// segment midpoints, crossings, perpendicular feet and nearest points, each with a score
// (distance / radius plus a penalty per kind); the lowest score wins, the earliest on ties.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/model/features.hpp"
#include "core/render/scene.hpp"
#include "core/render/shape_index.hpp"
#include "core/render/view.hpp"

namespace dovivi::viewer {

enum class SnapKind : std::uint8_t { end, mid, intersection, perp, near };

// Shapes examined per pointer position, in scene order; segments tested for crossings.
inline constexpr std::size_t SNAP_MAX_SHAPES = 3000;
inline constexpr std::size_t SNAP_MAX_SEGMENTS = 400;

// "end", "mid", "int", "perp", "near".
std::string_view snap_kind_name(SnapKind k);
// The label shown beside the marker: "Điểm đầu / đỉnh", "Trung điểm", "Giao điểm", "Vuông góc", "Gần nhất".
std::string_view snap_label(SnapKind k);
// Added to distance / radius: 0 for end and int, 0.15 mid, 0.25 perp, 0.6 near.
double snap_penalty(SnapKind k);

// The snap menu: snapping on or off, and which kinds are sought (all but "near" at start).
struct SnapSettings {
    bool on = true;
    std::array<bool, 5> kinds{true, true, true, true, false};  // indexed by SnapKind

    bool wants(SnapKind k) const { return kinds[std::size_t(k)]; }
};

struct SnapResult {
    Point p;                       // drawing coordinates: the snapped point, or the raw pointer
    std::optional<SnapKind> kind;  // no value: nothing within the radius (no marker)
};

// The point the pointer at canvas pixel (sx, sy) snaps to; placed = the points of the current
// measurement (the last one feeds "perp", all of them snap as "end"). index may be null
// (every shape is then examined through the masks). Never throws.
SnapResult snap(const Scene& scene, const ShapeIndex* index, const View& view, double sx, double sy,
                const SnapSettings& settings, std::span<const Point> placed = {});

namespace detail {
// Where the segment a1-b1 crosses or touches a2-b2 (parameters within 1e-9 of [0, 1]), or no
// value for parallel (|cross| <= 1e-12), collinear or disjoint segments.
std::optional<Point> segment_crossing(Point a1, Point b1, Point a2, Point b2);
}  // namespace detail

}  // namespace dovivi::viewer
