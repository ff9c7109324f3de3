#pragma once
// Distance and area measuring and two-point calibration picking: the collected points, the
// texts of the measure bar and of the coordinate read-out, and the overlay's geometry in canvas
// pixels. Drawing units are taken as metres.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/model/features.hpp"
#include "core/render/view.hpp"
#include "core/viewer/viewport.hpp"

namespace dovivi::viewer {

enum class MeasureMode { dist, area, calib };

// "{m:,.2f} m" below 1000, else "{m/1000:,.3f} km".
std::string fmt_len(double m);
// "{a:,.1f} m²  ({a/10000:,.4f} ha)".
std::string fmt_area(double a);
// Degrees clockwise from north of the step from a to b, in [0, 360).
double bearing_deg(Point a, Point b);
// Sum of the distances between consecutive points; drawing units.
double path_length(std::span<const Point> pts);

// The bar's text when a tool starts (calibration: its first step).
std::string measure_start_text(MeasureMode mode);
// The bar's running text for the placed points and an optional provisional point (the pointer);
// final adds the check mark and the Esc hint (distance and area only).
std::string measure_text(MeasureMode mode, std::span<const Point> placed, std::optional<Point> pointer, bool final);

// The read-out under the pointer: "X {x:,.2f}   Y {y:,.2f}", then "   ·   {lat:.6f}, {lon:.6f}"
// when the conversion succeeds.
std::string coord_readout(Point xy, const ConverterFactory& conv);

// One measuring tool's state: idle (no mode), active, or finished (kept on the map).
class Measurement {
  public:
    const std::optional<MeasureMode>& mode() const { return m_mode; }
    const std::vector<Point>& points() const { return m_pts; }
    bool done() const { return m_done; }
    // A mode is set and not finished: clicks add points, the cursor is the thin cross.
    bool active() const { return m_mode && !m_done; }
    // The pointer snaps: active, except while calibration waits for its second (imagery) point.
    bool snaps() const { return active() && !(*m_mode == MeasureMode::calib && !m_pts.empty()); }

    // The tool's button or command: returns false when it switched this same active tool off
    // (cleared), true when the tool now runs with no points (any other tool is dropped).
    bool start(MeasureMode mode);
    // A left click while active: snapped is the snap of the click, raw the pointer position.
    // Returns the calibration pair (drawing point, imagery point) when this click completes one;
    // the picking is then cleared. Does nothing when not active.
    std::optional<std::pair<Point, Point>> click(Point snapped, Point raw);
    // Right click, Return, double click: drops a last point equal to the one before it, then
    // finishes. Returns false when there was nothing active to finish.
    bool finish();
    // Escape: no mode, no points.
    void clear();
    // BackSpace: drops the last point; false when not active or without points.
    bool undo();

    // The bar's text now (pointer: the provisional point while the pointer moves, if any). After a
    // calibration pick is finished the bar keeps the text it had: callers then leave it alone.
    std::string bar_text(std::optional<Point> pointer = std::nullopt) const;

  private:
    std::optional<MeasureMode> m_mode;
    std::vector<Point> m_pts;
    bool m_done = false;
};

// What the overlay draws above each frame, in canvas pixels.
struct OverlayLabel {
    Point at;  // centre of the label
    std::string text;
    bool big = false;  // the area label: larger font
};
struct MeasureOverlay {
    std::vector<Point> path;  // polyline through the points, or the polygon when filled
    bool filled = false;      // area with at least three points: a closed, stippled polygon
    std::vector<Point> dots;  // every point: a white circle of radius 4
    std::vector<OverlayLabel> labels;
};

// The overlay of a measurement on a view: side lengths longer than 40 pixels on screen, 10
// pixels above their midpoints, and, for a finished area, the area at the points' mean.
MeasureOverlay measure_overlay(const Measurement& m, const View& view);

}  // namespace dovivi::viewer
