#pragma once
// Which part of the drawing lands where on an output area: the map view makes one per
// frame, printing one per page, alignment one per raster, and the basemap warps its tiles
// into one. Output units are pixels on screen and PDF points on paper; output y grows
// downwards while drawing y (northing) grows upwards.

#include <span>
#include <vector>

#include "core/model/features.hpp"

namespace dovivi {

struct View {
    double cx = 0.0;  // drawing coordinates shown at the centre of the output area
    double cy = 0.0;
    double s = 1.0;  // output units per drawing unit, positive
    double w = 0.0;  // output area, output units
    double h = 0.0;

    View() = default;
    View(double cx_, double cy_, double scale, double w_, double h_) : cx(cx_), cy(cy_), s(scale), w(w_), h(h_) {}

    // Drawing coordinates to output coordinates.
    Point pt(double x, double y) const { return {(x - cx) * s + w * 0.5, h * 0.5 - (y - cy) * s}; }
    Point pt(Point p) const { return pt(p.x, p.y); }

    // pt of every point, in order.
    std::vector<Point> pts(std::span<const Point> in) const {
        std::vector<Point> out(in.size());
        pts(in, out);
        return out;
    }
    // The same into out, which must be at least as long as in.
    void pts(std::span<const Point> in, std::span<Point> out) const {
        // Subtract the centre first: drawing coordinates are large (VN-2000 northings run to
        // millions of metres) and the scale may be huge, so x * s - cx * s would lose pixels.
        const double hw = w * 0.5;
        const double hh = h * 0.5;
        for (std::size_t i = 0; i < in.size(); ++i) out[i] = {(in[i].x - cx) * s + hw, hh - (in[i].y - cy) * s};
    }

    // The drawing-coordinate rectangle the output area shows.
    Box box() const {
        const double hw = w / (2.0 * s);
        const double hh = h / (2.0 * s);
        return {cx - hw, cy - hh, cx + hw, cy + hh};
    }

    friend bool operator==(const View&, const View&) = default;
};

}  // namespace dovivi
