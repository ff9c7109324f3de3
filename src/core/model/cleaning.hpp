#pragma once
// Cleaning after a load (far-away clusters, exact duplicates) and preparation for export
// (symbols and pattern hatches thinned out, texts inside polygons attached as labels).
// Only assign_labels changes features; the others return new sequences.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/features.hpp"

namespace dovivi {

// The most texts stored in one polygon's labels.
inline constexpr std::size_t MAX_LABELS = 12;

// The features of the main cluster of first vertices (grid of cell drawing units), input order.
std::vector<Feature> main_cluster(std::span<const Feature> features, double cell = 5000.0);
// The same, moving the cluster's features out of the given sequence instead of copying them.
std::vector<Feature> main_cluster(std::vector<Feature>&& features, double cell = 5000.0);

struct Cleaned {
    std::vector<Feature> kept;  // input order
    std::size_t dropped = 0;
};

// Drops features lying outside the padded percentile box of the main cluster, except those
// whose box overlaps the box the main cluster covers; drops nothing when that would be most
// of the drawing.
Cleaned drop_outliers(std::span<const Feature> features);
// The same, moving the kept features out of the given sequence instead of copying them.
Cleaned drop_outliers(std::vector<Feature>&& features);

// Drops later features with the same kind, layer, text and vertices rounded to 0.01.
Cleaned drop_duplicates(std::span<const Feature> features);
Cleaned drop_duplicates(std::vector<Feature>&& features);

struct CleanedDrawing {
    std::vector<Feature> kept;  // input order
    std::size_t outliers = 0;
    std::size_t duplicates = 0;
    std::optional<Box> extent;  // extent(kept) when gathered, from the boxes the outlier rule takes
};

// Receives what a later step reads of the kept features while clean_drawing visits them
// anyway, so that the step needs no walk of its own (a large drawing's features and their
// vertices lie scattered in memory: a walk costs about as much as the work it serves).
class KeptFeatures {
  public:
    virtual ~KeptFeatures() = default;
    // The text of a "text" feature that has survived the outlier rule, in input order (index:
    // in the input); done() tells whether it survived the duplicates too.
    virtual void text(std::size_t index, std::string_view text) = 0;
    // Of count features kept, every how many-th one's first vertex sample() receives; 0: none.
    virtual std::size_t sample_stride(std::size_t count) = 0;
    // The first vertex of a kept feature at a multiple of the stride, in order; features without
    // vertices are passed over.
    virtual void sample(Point first) = 0;
    // Last: which features of the input were kept.
    virtual void done(const std::vector<bool>& keep) = 0;
};

// drop_outliers, then drop_duplicates on what it kept, moving the kept features once. With
// gather, also the extent of what is kept, and gather is handed every kept feature.
CleanedDrawing clean_drawing(std::vector<Feature>&& features, KeptFeatures* gather = nullptr);

// The features worth writing for export, input order: texts and points always; lines and
// polygons unless a pattern hatch, a small block symbol or smaller than min_size.
std::vector<Feature> filter_for_export(std::span<const Feature> features, bool skip_symbols = true,
                                       bool skip_pattern_hatch = true, double symbol_size = 15.0,
                                       double min_size = 1.0);

// Attaches texts lying inside polygons to the smallest polygon holding them (at most
// MAX_LABELS each) and returns how many texts were assigned.
std::size_t assign_labels(std::span<Feature> features);

namespace detail {
// The point looks like a real position in Vietnam (VN-2000 metres or degrees, either order).
bool _plausible(double x, double y);
// Even-odd ray casting against a closed ring (no extra closing edge); one flag per point.
std::vector<bool> _points_in_polygon(std::span<const double> xs, std::span<const double> ys,
                                     std::span<const Point> ring);
}  // namespace detail

}  // namespace dovivi
