#pragma once
// The offset of a drawing against satellite imagery: the drawing's lines and the imagery's
// edges are rasterised over the same ground and cross-correlated by FFT, first coarsely over
// the whole search distance, then finely around the coarse answer. Translation only.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/geo/vn2000.hpp"
#include "core/imagery/raster_ops.hpp"
#include "core/model/features.hpp"
#include "core/model/feedback.hpp"
#include "core/render/surface.hpp"

namespace dovivi {

class Basemap;

// dx, dy: drawing units to add to the converter's current shift (east, north in the
// drawing's stored axes). score: coarse peak in standard deviations of its window; ratio:
// score over the best competing peak (99 when there is none or it is not positive); fine:
// the fine peak likewise; ok: score >= 8 and ratio >= 1.4.
struct Alignment {
    double dx = 0.0;
    double dy = 0.0;
    double score = 0.0;
    double ratio = 0.0;
    double fine = 0.0;
    bool ok = false;
};

// Where the time of one estimate went, for the benchmark.
struct AlignStats {
    struct Pass {
        int w = 0, h = 0;  // raster size
        int fft_rows = 0, fft_cols = 0;
        int tiles = 0, zoom = 0;
        double tiles_s = 0;   // basemap surface: tile loading, mosaic and warp
        double images_s = 0;  // edge and line images, high-pass, window
        double fft_s = 0;     // transforms and the window search
    };
    Pass coarse, fine;
};

inline constexpr double SEARCH_M = 4000.0;
inline constexpr int MIN_LINES = 50;

using ProgressFn = std::function<void(const std::string&)>;

// The shift that moves the drawing onto the imagery. search in drawing units (no value:
// 4000 m, converted to degrees for drawings stored in degrees). Blocks on its own basemap's
// downloads. Throws Error "Bản vẽ quá ít nét để so với ảnh vệ tinh." with fewer than 50
// lines (before any download) and "Không tải được ảnh vệ tinh (kiểm tra Internet)." when no
// imagery can be made for the area; Cancelled when the feedback is cancelled (looked at before
// and after each pass). The feedback also receives the progress messages, at 0 and 1/2.
Alignment estimate_shift(std::span<const Feature> features, const Converter& conv,
                         std::optional<double> search = std::nullopt, const ProgressFn& progress = {},
                         AlignStats* stats = nullptr, Feedback* feedback = nullptr);

namespace detail {

// A line's points are the feature's own: the features must outlive the lines made from them.
struct AlignLine {
    std::span<const Point> pts;
    bool closed = false;
};
using AlignLines = std::vector<AlignLine>;

struct PassResult {
    double east = 0.0;
    double north = 0.0;
    double best = 0.0;
    double second = 0.0;
};

// Drawing units per metre: 1 for plane coordinates, degrees of longitude per metre at the
// drawing's latitude for drawings in degrees.
double _units_per_metre(const Converter& conv, const Box& ext);

// The lines alignment compares: every line and polygon of 2+ vertices except pattern hatches.
AlignLines _collect_lines(std::span<const Feature> features);

// One measurement at mpp drawing units per pixel, lags up to search; exclusion in drawing
// units around the peak for the competing one. subpixel: the fine pass, whose shift is refined
// between pixels, with the imagery's thin lines marked at their middle and the drawing's lines
// drawn at their exact position; otherwise the whole-pixel lag of the peak. The lines are compared
// moved by shift (drawing units) and ext is the moved lines' extent.
PassResult _pass(const AlignLines& lines, const Box& ext, const Converter& conv, double mpp, double search,
                 Basemap& basemap, double exclusion = 25.0, AlignStats::Pass* stats = nullptr, bool subpixel = false,
                 Point shift = {0.0, 0.0});

// The coarse pass's raster: ground per pixel and search reach in drawing units, and drawing
// units per metre. search as for estimate_shift; throws Error when it is not a positive number.
struct CoarsePlan {
    double mpp = 0.0;
    double search = 0.0;
    double units_per_metre = 1.0;
};
CoarsePlan _coarse_plan(const Box& ext, const Converter& conv, std::optional<double> search = std::nullopt);

// The alignment a coarse pass alone gives: its shift, score, ratio and ok; fine 0.
Alignment _verdict(const PassResult& coarse);

// The coarse pass of estimate_shift against the caller's basemap, for lines and an extent
// prepared once: callers comparing several converters over one drawing. Throws as
// estimate_shift does.
Alignment _coarse(const AlignLines& lines, const Box& ext, const Converter& conv, Basemap& basemap,
                  std::optional<double> search = std::nullopt, AlignStats::Pass* stats = nullptr);

// Edge strength of the first w x h pixels of an ARGB32 surface, 0-1: the gradient, with ridges
// also the second derivative across thin lines, so that steps and lines both peak at their
// middle rather than a line on its two flanks.
imagery::Grid _edges(const Surface& surface, int w, int h, bool ridges = false);

// The lines moved by shift, 0-1; (x0, y1) is the raster's west and north edge. Drawn one pixel
// wide on the pixels holding them and blurred, or exact: a Gaussian ridge (sigma one pixel)
// across each line at its exact position.
imagery::Grid _lines(const AlignLines& lines, double x0, double y1, double mpp, int w, int h, Point shift = {0.0, 0.0},
                     bool exact = false);

// The image minus its Gaussian blur of the given radius: only sharp features remain.
imagery::Grid _hp(const imagery::Grid& img, double radius = 6.0);

}  // namespace detail

}  // namespace dovivi
