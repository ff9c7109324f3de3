#include "core/model/cleaning.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/model/text.hpp"
#include "core/platform/memory_hint.hpp"

namespace dovivi {

namespace detail {

bool _plausible(double x, double y) {
    auto vn = [](double e, double n) { return 100000 <= e && e <= 900000 && 900000 <= n && n <= 2700000; };
    auto deg = [](double lon, double lat) { return 100 <= lon && lon <= 120 && 5 <= lat && lat <= 25; };
    return vn(x, y) || vn(y, x) || deg(x, y) || deg(y, x);
}

std::vector<bool> _points_in_polygon(std::span<const double> xs, std::span<const double> ys,
                                     std::span<const Point> ring) {
    const std::size_t n = std::min(xs.size(), ys.size());
    std::vector<unsigned char> inside(n, 0);
    for (std::size_t k = 0; k + 1 < ring.size(); ++k) {
        const double a = ring[k].x, b = ring[k].y, c = ring[k + 1].x, d = ring[k + 1].y;
        if (b == d) continue;  // horizontal edges never cross
        const double slope = (c - a) / (d - b);
        for (std::size_t i = 0; i < n; ++i) {
            const double y = ys[i];
            const bool cross = ((b > y) != (d > y)) && xs[i] < slope * (y - b) + a;
            inside[i] ^= static_cast<unsigned char>(cross);
        }
    }
    return {inside.begin(), inside.end()};
}

}  // namespace detail

namespace {

// Grid cell of one coordinate. Non-finite values get cells of their own far from any real one,
// and the clamp keeps neighbour arithmetic away from overflow.
std::int64_t cell_of(double v, double cell) {
    const double f = std::floor(v / cell);
    if (std::isnan(f)) return std::numeric_limits<std::int64_t>::min() / 4;
    constexpr double LIM = 4.0e18;
    return static_cast<std::int64_t>(std::clamp(f, -LIM, LIM));
}

// A hint to start loading memory that is needed shortly; compilers without one skip it.
inline void prefetch([[maybe_unused]] const void* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#endif
}

struct CellKey {
    std::int64_t i, j;
    friend bool operator==(const CellKey&, const CellKey&) = default;
};

inline std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

struct CellHash {
    std::size_t operator()(const CellKey& k) const {
        return static_cast<std::size_t>(
            mix(static_cast<std::uint64_t>(k.i) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(k.j)));
    }
};

// What the outlier rule reads of each feature, gathered in one pass so that the later passes
// run over small arrays instead of visiting every feature and its vertices again.
struct Outlines {
    std::vector<std::size_t> with_points;  // indices of the features that have vertices, ascending
    std::vector<Point> first;              // their first vertices
    std::vector<Box> box;                  // their bounding boxes (bbox)
    std::vector<unsigned char> nan;        // 1 when one of their coordinates is NaN
};

Outlines gather_outlines(std::span<const Feature> features, bool boxes) {
    Outlines o;
    o.with_points.reserve(features.size());
    o.first.reserve(features.size());
    if (boxes) {
        o.box.reserve(features.size());
        o.nan.reserve(features.size());
    }
    for (std::size_t i = 0; i < features.size(); ++i) {
        const Ring& coords = features[i].coords;
        if (coords.empty()) continue;
        o.with_points.push_back(i);
        o.first.push_back(coords.front());
        if (!boxes) continue;
        o.box.push_back(bbox(coords));
        bool nan = false;
        for (const Point& p : coords) nan |= std::isnan(p.x) || std::isnan(p.y);
        o.nan.push_back(nan ? 1 : 0);
    }
    return o;
}

// Positions (into o.with_points) of the main cluster's features, ascending.
std::vector<std::size_t> main_cluster_indices(const Outlines& o, double cell) {
    const auto& first = o.first;
    std::vector<std::size_t> all(first.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    if (first.size() < 2) return all;

    double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin, ymin = xmin, ymax = -xmin;
    for (const Point& p : first) {
        xmin = std::min(xmin, p.x);
        xmax = std::max(xmax, p.x);
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
    }
    if (std::max(xmax - xmin, ymax - ymin) <= 50.0 * cell) return all;

    // Cells in order of first occurrence, with their feature counts.
    std::unordered_map<CellKey, std::uint32_t, CellHash> index;
    std::vector<CellKey> cells;
    std::vector<std::size_t> counts;
    std::vector<std::uint32_t> cell_of_feature(first.size());
    for (std::size_t k = 0; k < first.size(); ++k) {
        const CellKey key{cell_of(first[k].x, cell), cell_of(first[k].y, cell)};
        // Neighbours in the drawing's order mostly share a cell: no lookup for those.
        if (k > 0 && key == cells[cell_of_feature[k - 1]]) {
            cell_of_feature[k] = cell_of_feature[k - 1];
            ++counts[cell_of_feature[k]];
            continue;
        }
        auto [it, added] = index.try_emplace(key, static_cast<std::uint32_t>(cells.size()));
        if (added) {
            cells.push_back(key);
            counts.push_back(0);
        }
        ++counts[it->second];
        cell_of_feature[k] = it->second;
    }

    // Clusters of touching cells (8 neighbours), each walked depth first from its first cell.
    constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> cluster(cells.size(), NONE);
    struct Summary {
        std::size_t count = 0;
        double sx = 0, sy = 0;
    };
    std::vector<Summary> clusters;
    std::vector<std::uint32_t> stack;
    for (std::uint32_t start = 0; start < cells.size(); ++start) {
        if (cluster[start] != NONE) continue;
        const auto id = static_cast<std::uint32_t>(clusters.size());
        clusters.emplace_back();
        cluster[start] = id;
        stack.push_back(start);
        while (!stack.empty()) {
            const std::uint32_t c = stack.back();
            stack.pop_back();
            Summary& s = clusters[id];
            const double w = static_cast<double>(counts[c]);
            s.count += counts[c];
            s.sx += w * ((static_cast<double>(cells[c].i) + 0.5) * cell);
            s.sy += w * ((static_cast<double>(cells[c].j) + 0.5) * cell);
            for (std::int64_t di = -1; di <= 1; ++di)
                for (std::int64_t dj = -1; dj <= 1; ++dj) {
                    if (di == 0 && dj == 0) continue;
                    auto it = index.find(CellKey{cells[c].i + di, cells[c].j + dj});
                    if (it == index.end() || cluster[it->second] != NONE) continue;
                    cluster[it->second] = id;
                    stack.push_back(it->second);
                }
        }
    }

    // Plausibility first, then size; the first found wins a tie.
    std::size_t best = 0;
    bool best_plausible = false;
    for (std::size_t c = 0; c < clusters.size(); ++c) {
        const double n = static_cast<double>(clusters[c].count);
        const bool plausible = detail::_plausible(clusters[c].sx / n, clusters[c].sy / n);
        if (c == 0 || (plausible && !best_plausible) ||
            (plausible == best_plausible && clusters[c].count > clusters[best].count)) {
            best = c;
            best_plausible = plausible;
        }
    }

    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < first.size(); ++k)
        if (cluster[cell_of_feature[k]] == best) out.push_back(k);
    return out;
}

// The k-th smallest of v (v is reordered).
double nth(std::vector<double>& v, std::size_t k) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// The k-th smallest value of field(o, i) over the indices; one scratch vector serves every call.
template <class Field>
double nth_of(std::vector<double>& scratch, std::span<const std::size_t> idx, std::size_t k, Field field) {
    scratch.clear();
    for (std::size_t i : idx) scratch.push_back(field(i));
    return nth(scratch, k);
}

// The same order statistics robust_extent takes (1st and 99th percentile of first vertices).
std::optional<Box> robust_box(const Outlines& o, std::span<const std::size_t> idx, std::vector<double>& scratch) {
    if (idx.empty()) return std::nullopt;
    const std::size_t n = idx.size();
    auto i0 = static_cast<std::size_t>(std::floor(static_cast<double>(n) * 0.01));
    auto hi_floor = static_cast<long long>(std::floor(static_cast<double>(n) * 0.99));
    auto i1 = static_cast<std::size_t>(std::max(hi_floor - 1, 0LL));
    i0 = std::min(i0, n - 1);
    i1 = std::min(i1, n - 1);
    const double x0 = nth_of(scratch, idx, i0, [&](std::size_t k) { return o.first[k].x; });
    const double x1 = nth(scratch, i1);
    const double y0 = nth_of(scratch, idx, i0, [&](std::size_t k) { return o.first[k].y; });
    const double y1 = nth(scratch, i1);
    return Box{x0, y0, x1, y1};
}

// The box the main cluster's features cover, their whole outlines counted: the 1st
// percentile of their left edges to the 99th of their right edges (likewise in y). With
// fewer than a hundred features nothing is trimmed, so a lone boundary keeps its full size.
std::optional<Box> cluster_box(const Outlines& o, std::span<const std::size_t> idx, std::vector<double>& scratch) {
    if (idx.empty()) return std::nullopt;
    const std::size_t n = idx.size();
    const std::size_t lo = std::min(static_cast<std::size_t>(std::floor(static_cast<double>(n) * 0.01)), n - 1);
    const std::size_t hi =
        std::min(static_cast<std::size_t>(std::max(std::ceil(static_cast<double>(n) * 0.99) - 1.0, 0.0)), n - 1);
    return Box{nth_of(scratch, idx, lo, [&](std::size_t k) { return o.box[k].xmin; }),
               nth_of(scratch, idx, lo, [&](std::size_t k) { return o.box[k].ymin; }),
               nth_of(scratch, idx, hi, [&](std::size_t k) { return o.box[k].xmax; }),
               nth_of(scratch, idx, hi, [&](std::size_t k) { return o.box[k].ymax; })};
}

// Far-away junk is what the rule is for: symbol libraries and stray objects kilometres off
// the map. Two guards keep it from eating the map itself: a feature whose box overlaps the
// main cluster's box is part of the map however far it reaches (a commune boundary around
// its own name, long parallel roads), and a verdict that would drop most of the drawing is
// no verdict about junk at all.
std::vector<bool> outlier_keep_mask(const Outlines& o, std::size_t count) {
    std::vector<bool> keep(count, true);
    const auto core = main_cluster_indices(o, 5000.0);
    std::vector<double> scratch;
    scratch.reserve(core.size());
    const auto box = robust_box(o, core, scratch);
    const auto cover = cluster_box(o, core, scratch);
    if (!box || !cover) return keep;
    const double pad = 0.25 * std::max(box->xmax - box->xmin, box->ymax - box->ymin) + 500.0;
    const double x0 = box->xmin - pad, x1 = box->xmax + pad, y0 = box->ymin - pad, y1 = box->ymax + pad;
    std::size_t dropped = 0;
    // A feature without vertices is inside; one with a NaN coordinate never is. Without NaN, all
    // vertices lie in the padded box exactly when the feature's bounding box does.
    for (std::size_t k = 0; k < o.with_points.size(); ++k) {
        const Box& b = o.box[k];
        const bool inside = !o.nan[k] && x0 <= b.xmin && b.xmax <= x1 && y0 <= b.ymin && b.ymax <= y1;
        if (inside) continue;
        const bool overlaps =
            b.xmax >= cover->xmin && b.xmin <= cover->xmax && b.ymax >= cover->ymin && b.ymin <= cover->ymax;
        if (overlaps) continue;
        keep[o.with_points[k]] = false;
        ++dropped;
    }
    if (2 * dropped > count) std::fill(keep.begin(), keep.end(), true);
    return keep;
}

std::vector<bool> outlier_keep_mask(std::span<const Feature> features) {
    return outlier_keep_mask(gather_outlines(features, true), features.size());
}

// A coordinate rounded to the nearest hundredth, exact halves to even, as the integer count
// of hundredths. x * 100 is rounded once by the multiplication; when that lands exactly on a
// half, the exact residual from fma tells which side the true product lay on.
double hundredths(double x) {
    const double p = x * 100.0;
    const double r = std::nearbyint(p);  // default rounding mode: ties to even
    if (std::fabs(p - std::trunc(p)) == 0.5) {
        const double err = std::fma(x, 100.0, -p);
        if (err > 0) return std::floor(p) + 1.0;
        if (err < 0) return std::floor(p);
    }
    return r == 0.0 ? 0.0 : r;  // -0 and +0 are one key
}

std::uint64_t dup_hash(const Feature& f) {
    std::uint64_t h = mix(static_cast<std::uint64_t>(f.kind) + 0x51);
    h = mix(h ^ std::hash<std::string_view>{}(f.layer));
    h = mix(h ^ std::hash<std::string_view>{}(f.text));
    h = mix(h ^ f.coords.size());
    for (const Point& p : f.coords) {
        h = mix(h ^ std::bit_cast<std::uint64_t>(hundredths(p.x)));
        h = mix(h + std::bit_cast<std::uint64_t>(hundredths(p.y)));
    }
    return h;
}

bool same_key(const Feature& a, const Feature& b) {
    if (a.kind != b.kind || a.layer != b.layer || a.text != b.text || a.coords.size() != b.coords.size()) return false;
    for (std::size_t k = 0; k < a.coords.size(); ++k)
        if (hundredths(a.coords[k].x) != hundredths(b.coords[k].x) ||
            hundredths(a.coords[k].y) != hundredths(b.coords[k].y))
            return false;
    return true;
}

// Clears keep[i] for every duplicate among the features whose keep[i] is set on entry; the
// others are left out of the comparison, as if they had been removed before. gather receives
// the texts of the features compared, while they are at hand for their hashes.
void mark_duplicates(std::span<const Feature> features, std::vector<bool>& keep, KeptFeatures* gather = nullptr) {
    constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
    // Open addressing with linear probing, at most two thirds full: hash -> latest kept feature
    // with it. A node-based map spends most of its time allocating and chasing its nodes here.
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t head = NONE;
    };
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, features.size() + features.size() / 2));
    const std::size_t mask = capacity - 1;
    std::vector<Slot> table(capacity);
    std::vector<std::size_t> next_same;  // chains kept features whose hashes collide
    next_same.assign(features.size(), NONE);
    std::vector<std::uint64_t> hashes(features.size());
    for (std::size_t i = 0; i < features.size(); ++i) {
        if (!keep[i]) continue;
        hashes[i] = dup_hash(features[i]);
        if (gather && features[i].kind == Kind::text) gather->text(i, features[i].text);
    }
    // The table is far larger than the caches: its slots are fetched a few features ahead.
    constexpr std::size_t AHEAD = 16;
    for (std::size_t i = 0; i < features.size(); ++i) {
        if (i + AHEAD < hashes.size()) prefetch(&table[static_cast<std::size_t>(hashes[i + AHEAD]) & mask]);
        if (!keep[i]) continue;
        const std::uint64_t h = hashes[i];
        std::size_t s = static_cast<std::size_t>(h) & mask;
        while (table[s].head != NONE && table[s].hash != h) s = (s + 1) & mask;
        Slot& slot = table[s];
        if (slot.head == NONE) {
            slot = {h, i};
            continue;
        }
        bool dup = false;
        for (std::size_t j = slot.head; j != NONE; j = next_same[j])
            if (same_key(features[j], features[i])) {
                dup = true;
                break;
            }
        if (dup) {
            keep[i] = false;
        } else {
            next_same[i] = slot.head;
            slot.head = i;
        }
    }
}

std::vector<bool> duplicate_keep_mask(std::span<const Feature> features) {
    std::vector<bool> keep(features.size(), true);
    mark_duplicates(features, keep);
    return keep;
}

std::vector<Feature> copy_kept(std::span<const Feature> features, const std::vector<bool>& keep) {
    std::vector<Feature> out;
    out.reserve(static_cast<std::size_t>(std::count(keep.begin(), keep.end(), true)));
    for (std::size_t i = 0; i < features.size(); ++i)
        if (keep[i]) out.push_back(features[i]);
    return out;
}

// The extent of the kept features as extent() combines their boxes, in the same order.
struct KeptExtent {
    std::optional<Box> box;

    void add(const Box& b) {
        if (!box) {
            box = b;
            return;
        }
        box->xmin = std::min(box->xmin, b.xmin);
        box->ymin = std::min(box->ymin, b.ymin);
        box->xmax = std::max(box->xmax, b.xmax);
        box->ymax = std::max(box->ymax, b.ymax);
    }
};

// Compacts the kept features to the front of the caller's own sequence, so a large drawing
// is neither copied nor given a second buffer. With gather (and o, the outlines of the
// features before cleaning), hands on the sample and takes the extent on the way, from the
// outlines alone: a feature left where it is is not even touched.
Cleaned move_kept(std::vector<Feature>&& features, const std::vector<bool>& keep, KeptFeatures* gather = nullptr,
                  const Outlines* o = nullptr, KeptExtent* extent = nullptr) {
    const std::size_t stride =
        gather ? gather->sample_stride(static_cast<std::size_t>(std::count(keep.begin(), keep.end(), true))) : 0;
    std::size_t w = 0;
    std::size_t k = 0;  // the first entry of o->with_points not before i
    for (std::size_t i = 0; i < features.size(); ++i) {
        if (!keep[i]) continue;
        if (gather) {
            while (k < o->with_points.size() && o->with_points[k] < i) ++k;
            if (k < o->with_points.size() && o->with_points[k] == i) {
                extent->add(o->box[k]);
                if (stride > 0 && w % stride == 0) gather->sample(o->first[k]);
            }
        }
        if (w != i) features[w] = std::move(features[i]);
        ++w;
    }
    Cleaned r;
    r.dropped = features.size() - w;
    features.erase(features.begin() + static_cast<std::ptrdiff_t>(w), features.end());
    // The dropped features' slots were all written while the drawing was read; a drawing drawn
    // twice over would keep half its buffer resident for nothing.
    detail::release_pages(features.data() + features.size(), (features.capacity() - features.size()) * sizeof(Feature));
    r.kept = std::move(features);
    return r;
}

// Uniform grid over the text anchors; each cell lists the ranks (positions in x order) of
// its texts. Lets a polygon reach its candidates without scanning the whole x strip.
struct TextGrid {
    double x0 = 0, y0 = 0, cw = 1, ch = 1;
    std::int64_t nx = 1, ny = 1;
    std::vector<std::uint32_t> start;  // nx * ny + 1 offsets into ranks
    std::vector<std::uint32_t> ranks;

    std::int64_t col(double x) const { return cell_index((x - x0) / cw, nx); }
    std::int64_t row(double y) const { return cell_index((y - y0) / ch, ny); }

    // Clamped while still a double: converting a value beyond the int64 range is undefined.
    static std::int64_t cell_index(double v, std::int64_t n) {
        const double f = std::floor(v);
        if (!(f > 0)) return 0;  // NaN too
        return f >= static_cast<double>(n - 1) ? n - 1 : static_cast<std::int64_t>(f);
    }
};

TextGrid build_grid(const std::vector<double>& xs, const std::vector<double>& ys) {
    TextGrid g;
    double x1 = -std::numeric_limits<double>::infinity(), y1 = x1;
    g.x0 = std::numeric_limits<double>::infinity();
    g.y0 = g.x0;
    std::size_t finite = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) continue;
        ++finite;
        g.x0 = std::min(g.x0, xs[i]);
        g.y0 = std::min(g.y0, ys[i]);
        x1 = std::max(x1, xs[i]);
        y1 = std::max(y1, ys[i]);
    }
    if (finite == 0) {
        g.start.assign(2, 0);
        return g;
    }
    const double w = x1 - g.x0, h = y1 - g.y0;
    // About four texts per cell, at most 2048 cells a side.
    const double cells = std::max(1.0, static_cast<double>(finite) / 4.0);
    double side = std::sqrt(std::max(w * h, 1e-300) / cells);
    if (!(side > 0) || !std::isfinite(side)) side = std::max(w, h) / std::sqrt(cells);
    auto count = [&](double len) {
        if (!(side > 0) || !std::isfinite(len / side)) return std::int64_t{1};
        return static_cast<std::int64_t>(std::clamp(std::ceil(len / side), 1.0, 2048.0));
    };
    g.nx = count(w);
    g.ny = count(h);
    g.cw = w > 0 ? w / static_cast<double>(g.nx) : 1.0;
    g.ch = h > 0 ? h / static_cast<double>(g.ny) : 1.0;
    if (!std::isfinite(g.cw) || g.cw <= 0) g.cw = 1.0;
    if (!std::isfinite(g.ch) || g.ch <= 0) g.ch = 1.0;
    const auto ncell = static_cast<std::size_t>(g.nx * g.ny);
    g.start.assign(ncell + 1, 0);
    std::vector<std::uint32_t> cell(xs.size(), std::numeric_limits<std::uint32_t>::max());
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) continue;
        cell[i] = static_cast<std::uint32_t>(g.row(ys[i]) * g.nx + g.col(xs[i]));
        ++g.start[cell[i] + 1];
    }
    for (std::size_t c = 0; c < ncell; ++c) g.start[c + 1] += g.start[c];
    g.ranks.resize(g.start[ncell]);
    std::vector<std::uint32_t> fill(g.start.begin(), g.start.end() - 1);
    for (std::size_t i = 0; i < xs.size(); ++i)  // ranks ascend within each cell
        if (cell[i] != std::numeric_limits<std::uint32_t>::max())
            g.ranks[fill[cell[i]]++] = static_cast<std::uint32_t>(i);
    return g;
}

}  // namespace

std::vector<Feature> main_cluster(std::span<const Feature> features, double cell) {
    const Outlines o = gather_outlines(features, false);
    const auto idx = main_cluster_indices(o, cell);
    std::vector<Feature> out;
    out.reserve(idx.size());
    for (std::size_t k : idx) out.push_back(features[o.with_points[k]]);
    return out;
}

std::vector<Feature> main_cluster(std::vector<Feature>&& features, double cell) {
    const Outlines o = gather_outlines(features, false);
    const auto idx = main_cluster_indices(o, cell);
    std::vector<bool> keep(features.size(), false);
    for (std::size_t k : idx) keep[o.with_points[k]] = true;
    return move_kept(std::move(features), keep).kept;
}

Cleaned drop_outliers(std::span<const Feature> features) {
    const auto keep = outlier_keep_mask(features);
    Cleaned r;
    r.kept = copy_kept(features, keep);
    r.dropped = features.size() - r.kept.size();
    return r;
}

Cleaned drop_outliers(std::vector<Feature>&& features) {
    const auto keep = outlier_keep_mask(features);
    return move_kept(std::move(features), keep);
}

Cleaned drop_duplicates(std::span<const Feature> features) {
    const auto keep = duplicate_keep_mask(features);
    Cleaned r;
    r.kept = copy_kept(features, keep);
    r.dropped = features.size() - r.kept.size();
    return r;
}

Cleaned drop_duplicates(std::vector<Feature>&& features) {
    const auto keep = duplicate_keep_mask(features);
    return move_kept(std::move(features), keep);
}

CleanedDrawing clean_drawing(std::vector<Feature>&& features, KeptFeatures* gather) {
    const Outlines o = gather_outlines(features, true);
    std::vector<bool> keep = outlier_keep_mask(o, features.size());
    const auto outliers = static_cast<std::size_t>(std::count(keep.begin(), keep.end(), false));
    mark_duplicates(features, keep, gather);
    KeptExtent extent;
    Cleaned kept = move_kept(std::move(features), keep, gather, &o, &extent);
    if (gather) gather->done(keep);
    return {std::move(kept.kept), outliers, kept.dropped - outliers, extent.box};
}

std::vector<Feature> filter_for_export(std::span<const Feature> features, bool skip_symbols, bool skip_pattern_hatch,
                                       double symbol_size, double min_size) {
    std::vector<Feature> out;
    out.reserve(features.size());
    for (const Feature& f : features) {
        if (f.kind == Kind::text || f.kind == Kind::point) {
            out.push_back(f);
            continue;
        }
        double size = 0.0;  // a path without vertices has no size and is never worth writing
        if (!f.coords.empty()) {
            const Box b = bbox(f.coords);
            size = std::max(b.xmax - b.xmin, b.ymax - b.ymin);
        }
        if (skip_pattern_hatch && f.source == "HATCH_PATTERN") continue;
        if (skip_symbols && f.source == "BLOCK" && size < symbol_size) continue;
        if (!(size >= min_size)) continue;
        out.push_back(f);
    }
    return out;
}

std::size_t assign_labels(std::span<Feature> features) {
    std::vector<std::size_t> texts, polys;
    for (std::size_t i = 0; i < features.size(); ++i) {
        const Feature& f = features[i];
        if (f.kind == Kind::text && !f.coords.empty() && !trim(f.text).empty()) texts.push_back(i);
        if (f.kind == Kind::polygon) polys.push_back(i);
    }
    if (texts.empty() || polys.empty()) return 0;

    std::stable_sort(texts.begin(), texts.end(),
                     [&](std::size_t a, std::size_t b) { return features[a].coords[0].x < features[b].coords[0].x; });
    std::vector<double> xs(texts.size()), ys(texts.size());
    for (std::size_t r = 0; r < texts.size(); ++r) {
        xs[r] = features[texts[r]].coords[0].x;
        ys[r] = features[texts[r]].coords[0].y;
    }

    double ex0 = std::numeric_limits<double>::infinity(), ex1 = -ex0, ey0 = ex0, ey1 = -ex0;
    auto grow = [&](const Feature& f) {
        for (const Point& p : f.coords) {
            ex0 = std::min(ex0, p.x);
            ex1 = std::max(ex1, p.x);
            ey0 = std::min(ey0, p.y);
            ey1 = std::max(ey1, p.y);
        }
    };
    for (std::size_t i : texts) grow(features[i]);
    for (std::size_t i : polys) grow(features[i]);
    const double max_area = 0.1 * (ex1 - ex0) * (ey1 - ey0);

    for (std::size_t i : polys) features[i].labels.clear();

    std::vector<double> area(polys.size());
    for (std::size_t k = 0; k < polys.size(); ++k) area[k] = polygon_area(features[polys[k]].coords);
    std::vector<std::size_t> order(polys.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return area[a] < area[b]; });

    const TextGrid grid = build_grid(xs, ys);
    std::vector<unsigned char> taken(texts.size(), 0);
    std::vector<std::uint32_t> cand;
    std::vector<double> cx, cy;
    std::size_t assigned = 0;
    for (std::size_t k : order) {
        if (polys.size() > 50 && area[k] > max_area) break;
        Feature& poly = features[polys[k]];
        if (poly.coords.empty()) continue;
        const Box b = bbox(poly.coords);
        cand.clear();
        const auto lo = static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), b.xmin) - xs.begin());
        const auto hi = static_cast<std::size_t>(std::upper_bound(xs.begin(), xs.end(), b.xmax) - xs.begin());
        if (lo >= hi) continue;
        auto consider = [&](std::uint32_t r) {
            if (!taken[r] && xs[r] >= b.xmin && xs[r] <= b.xmax && ys[r] >= b.ymin && ys[r] <= b.ymax)
                cand.push_back(r);
        };
        const std::int64_t c0 = grid.col(b.xmin), c1 = grid.col(b.xmax), r0 = grid.row(b.ymin), r1 = grid.row(b.ymax);
        const double grid_cost = static_cast<double>(c1 - c0 + 1) * static_cast<double>(r1 - r0 + 1) * 5.0;
        if (std::isfinite(b.ymin) && std::isfinite(b.ymax) && grid_cost < static_cast<double>(hi - lo)) {
            for (std::int64_t r = r0; r <= r1; ++r)
                for (std::int64_t c = c0; c <= c1; ++c) {
                    const auto cell = static_cast<std::size_t>(r * grid.nx + c);
                    for (std::uint32_t s = grid.start[cell]; s < grid.start[cell + 1]; ++s) consider(grid.ranks[s]);
                }
            std::sort(cand.begin(), cand.end());
        } else {
            for (std::size_t r = lo; r < hi; ++r) consider(static_cast<std::uint32_t>(r));
        }
        if (cand.empty()) continue;
        cx.resize(cand.size());
        cy.resize(cand.size());
        for (std::size_t j = 0; j < cand.size(); ++j) {
            cx[j] = xs[cand[j]];
            cy[j] = ys[cand[j]];
        }
        const auto inside = detail::_points_in_polygon(cx, cy, poly.coords);
        for (std::size_t j = 0; j < cand.size(); ++j) {
            if (!inside[j]) continue;
            taken[cand[j]] = 1;
            if (poly.labels.size() < MAX_LABELS) poly.labels.emplace_back(trim(features[texts[cand[j]]].text));
            ++assigned;
        }
    }
    return assigned;
}

}  // namespace dovivi
