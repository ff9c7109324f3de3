#pragma once
// Drawing straight into an image surface's pixels, for the two things that cost a screen frame
// most when cairo does them: outlines a pixel or so wide (cairo's stroker turns every segment
// into a polygon with round joins and scan-converts it) and small glyphs at many sizes and
// angles (cairo makes a scaled font for each and loads, hints and rasterises its glyphs
// again). Printing, dashes, thick lines and any target, transform or clip these do not draw
// exactly stay with cairo.
//
// Every pixel value is computed from the frame's coordinates alone, never from where the
// target's rows begin: a band drawn through a surface over some rows of a frame gets exactly
// the pixels a single pass gets there.

#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/model/features.hpp"

namespace dovivi::detail {

// Image surfaces keep path coordinates in 24.8 fixed point, which wraps past ±8,388,608:
// a long line seen at a deep zoom would come back from the far side of the frame. Paths are
// cut to this square around the output area before they reach cairo or the drawing here;
// nothing inside it is changed, and what lies beyond is off the output anyway.
inline constexpr double GUARD = 4194304.0;

// Liang-Barsky: cuts segment a-b to the part inside the guard square; false when none is.
bool clip_to_guard(Point& a, Point& b);

// Widest line, in device pixels, drawn here rather than by cairo: wider ones need real joins.
constexpr double MAX_HAIRLINE_PX = 1.5;

// The pixels of a context's target and how user space lands on them.
struct RasterTarget {
    // The target of ctx when it is an ARGB32 or RGB24 image without device offset or scale,
    // the transform a uniform scale plus translation, the clip (or the surface) one rectangle
    // on pixel edges, the operator "over" and antialiasing on; otherwise none.
    static std::optional<RasterTarget> of(cairo_t* ctx);

    // User space to the frame's device pixels: the translation's fraction is part of the
    // geometry, its whole pixels only say where the target's rows and columns lie.
    Point device(Point user) const { return {user.x * k + fx, user.y * k + fy}; }
    // The pixel of the frame at (x, y), which must be writable.
    std::uint32_t* pixel(long x, long y) const {
        return reinterpret_cast<std::uint32_t*>(data + std::ptrdiff_t(y + iy) * stride) + (x + ix);
    }

    cairo_surface_t* surface = nullptr;
    unsigned char* data = nullptr;
    std::ptrdiff_t stride = 0;  // bytes per row
    double k = 1.0;             // device pixels per user unit
    double fx = 0.0, fy = 0.0;
    long ix = 0, iy = 0;
    // Writable pixels in the frame's coordinates: [x0, x1) × [y0, y1).
    long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Premultiplied "over" of an opaque colour (0xRRGGBB) at coverage a (0-255) onto one pixel.
inline void blend_over(std::uint32_t& px, std::uint32_t rgb, std::uint32_t a) {
    if (a == 0) return;
    if (a >= 255) {
        px = 0xff000000u | rgb;
        return;
    }
    // x / 255 rounded, for x up to 255 · 255.
    auto div255 = [](std::uint32_t v) {
        v += 128;
        return (v + (v >> 8)) >> 8;
    };
    const std::uint32_t d = px, na = 255 - a;
    const std::uint32_t da = div255(255 * a + (d >> 24) * na);
    const std::uint32_t dr = div255(((rgb >> 16) & 255) * a + ((d >> 16) & 255) * na);
    const std::uint32_t dg = div255(((rgb >> 8) & 255) * a + ((d >> 8) & 255) * na);
    const std::uint32_t db = div255((rgb & 255) * a + (d & 255) * na);
    px = da << 24 | dr << 16 | dg << 8 | db;
}

// Solid lines no wider than MAX_HAIRLINE_PX on the device, in groups painted like one cairo
// stroke of one path: a pixel that several lines of a group cover is painted once, with the
// largest of their coverages, so outlines shared by neighbouring parcels look like one line.
class Hairlines {
  public:
    // A drawer for lines of width lw (user units) on ctx's target, or none when the target
    // is not a RasterTarget or the line is too wide.
    static std::optional<Hairlines> open(cairo_t* ctx, double lw);

    // Starts a group in one opaque colour (components 0-1).
    void begin(double r, double g, double b);
    // A polyline through user-space points, closed back to its first point when asked. Points
    // that are not numbers break the line; coordinates far outside the target are cut.
    void polyline(std::span<const Point> pts, bool closed);
    // Paints the group. No cairo drawing on the target may happen between begin and end.
    void end();

    Hairlines(Hairlines&&) noexcept = default;
    Hairlines& operator=(Hairlines&&) noexcept = default;
    ~Hairlines();

  private:
    explicit Hairlines(const RasterTarget& t) : m_t(t) {}
    void segment(Point a, Point b);
    void dot(Point p);
    void cover(long x, long y, double cov);

    RasterTarget m_t;
    long m_pitch = 0;  // pixels per row of the target
    double m_w = 1.0;  // line width, device pixels
    std::uint32_t m_rgb = 0;
    // The group's coverage per pixel of the writable rows (laid out like the target's pixels),
    // the pixels it has touched, and their box in the frame's pixels, [0, 1).
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    // All zeros between groups (a group clears what it painted): lent by a small pool that
    // outlives the frame, since every frame's bands need the same and a fresh megabyte would
    // be faulted in and cleared again each time.
    std::unique_ptr<std::uint8_t[], Free> m_cov;
    std::size_t m_cov_bytes = 0;
    bool m_cov_clean = true;  // false while a group is open
    std::vector<std::uint32_t> m_touched;
    long m_bx0 = 0, m_by0 = 0, m_bx1 = 0, m_by1 = 0;
};

// Filled outlines with the non-zero rule and exact area coverage, for glyphs: segments are
// gathered in device pixels, then painted in one colour, optionally over a halo (the outline
// grown by a radius, in a colour of its own at an opacity).
class AreaFill {
  public:
    explicit AreaFill(const RasterTarget& t) : m_t(t) {}

    void clear();
    // Path in device pixels of the frame (RasterTarget::device); curves are flattened here.
    void move_to(Point p);
    void line_to(Point p);
    void curve_to(Point c1, Point c2, Point p);
    void close_path();

    struct Halo {
        double r = 0, g = 0, b = 0, alpha = 1;
        double radius = 1;  // device pixels
    };
    // Paints what was gathered and clears it; false, drawing nothing, when the outline is too
    // large to be worth it here (the caller then fills it with cairo).
    bool paint(double r, double g, double b, const std::optional<Halo>& halo);

  private:
    void edge(Point a, Point b);

    RasterTarget m_t;
    std::vector<Point> m_edges;  // pairs a, b
    Point m_start{}, m_pen{};
    bool m_open = false;
    std::vector<float> m_acc;   // per pixel: area added, summed along the row into coverage
    std::vector<float> m_ring;  // per pixel: the halo's coverage
};

}  // namespace dovivi::detail
