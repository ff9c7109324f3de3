/*
 * Sorts boxes into a stack of grids and answers which of them may meet a query box. Building sets
 * non-finite boxes aside, sizes the cells from the spread of the box centres, then counts, sums
 * and fills the cells of each level. Building and querying turn coordinates into cells with the
 * same clamping functions, so a box beyond the grid is still found through its border cells.
 * Gathering ids and counting them share one walk over the levels. The index remembers which arrays
 * it was built for, and lookups fall back to listing every shape when they differ.
 */
#include "core/render/shape_index.hpp"

#include <algorithm>
#include <cmath>

#include "core/render/scene.hpp"

namespace dovivi {

namespace {

bool finite_box(const Box& b) {
    return std::isfinite(b.xmin) && std::isfinite(b.ymin) && std::isfinite(b.xmax) && std::isfinite(b.ymax);
}

// The q-quantile of v (reordered in place).
double quantile(std::vector<double>& v, double q) {
    // v must not be empty, or size() - 1 wraps around. The cap matters for q = 1: with 5 values
    // the product is 5, one past the end, and becomes 4.
    const std::size_t k = std::min(v.size() - 1, std::size_t(q * double(v.size())));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}

// No sensible drawing needs more levels: each doubles the cell.
constexpr int MAX_LEVELS = 48;

}  // namespace

std::int64_t ShapeIndex::cell_x(const Level& l, double x) const {
    const double c = std::floor((x - m_ox) / l.cell);
    if (!(c > 0.0)) return 0;  // also NaN
    // Compared as doubles before converting, because casting a value too large for int64 is
    // undefined.
    return c >= double(l.nx - 1) ? l.nx - 1 : std::int64_t(c);
}

std::int64_t ShapeIndex::cell_y(const Level& l, double y) const {
    const double c = std::floor((y - m_oy) / l.cell);
    if (!(c > 0.0)) return 0;
    return c >= double(l.ny - 1) ? l.ny - 1 : std::int64_t(c);
}

bool ShapeIndex::indexes(const Scene& scene) const {
    return indexes(scene.shapes_ptr());
}

std::shared_ptr<const ShapeIndex> ShapeIndex::build(const std::shared_ptr<const SceneShapes>& shapes) {
    if (!shapes) return std::make_shared<ShapeIndex>();
    auto ix = over(shapes->bb, shapes->size);
    // The weak pointer keeps the control block in existence but not the arrays, so later arrays
    // cannot take over its address and match by accident.
    ix->m_arrays = shapes;
    return ix;
}

std::shared_ptr<const ShapeIndex> ShapeIndex::build(const std::shared_ptr<const SceneTexts>& texts) {
    if (!texts) return std::make_shared<ShapeIndex>();
    std::vector<Box> points(texts->text_xy.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point p = texts->text_xy[i];
        points[i] = Box{p.x, p.y, p.x, p.y};
    }
    auto ix = over(points, {});
    ix->m_arrays = texts;
    return ix;
}

std::shared_ptr<ShapeIndex> ShapeIndex::over(std::span<const Box> bb, std::span<const double> sizes) {
    auto ix = std::make_shared<ShapeIndex>();
    const std::size_t n = bb.size();
    auto size_of = [&](std::size_t i) { return sizes.empty() ? 0.0 : sizes[i]; };

    std::vector<double> xs, ys;
    xs.reserve(n);
    ys.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Box& b = bb[i];
        if (!finite_box(b)) {
            ix->m_odd.push_back(std::uint32_t(i));
            continue;
        }
        // Halved before adding, so two coordinates near the largest double do not overflow.
        xs.push_back(b.xmin * 0.5 + b.xmax * 0.5);
        ys.push_back(b.ymin * 0.5 + b.ymax * 0.5);
    }
    if (xs.empty()) return ix;

    // The grid covers the bulk of the drawing, so one stray object a thousand kilometres away
    // (or at 1e300) cannot stretch every cell; boxes outside land in the border cells.
    const std::size_t m = xs.size();
    // With 5000 centres these pick sorted positions 5 and 4995, leaving five below and four above
    // the grid's range.
    const double qlo = m >= 1000 ? 0.001 : 0.0;
    const double qhi = m >= 1000 ? 0.999 : 1.0;
    const double x0 = quantile(xs, qlo), x1 = quantile(xs, qhi);
    const double y0 = quantile(ys, qlo), y1 = quantile(ys, qhi);
    const double sx = x1 - x0, sy = y1 - y0;
    if (!std::isfinite(sx) || !std::isfinite(sy)) {
        // Spread beyond what a double can subtract: no grid helps, so every shape is scanned.
        ix->m_odd.clear();
        // Refilled from zero after the clear, so ids stay ascending and non-finite boxes are not
        // listed twice.
        for (std::size_t i = 0; i < n; ++i) ix->m_odd.push_back(std::uint32_t(i));
        return ix;
    }
    ix->m_ox = x0;
    ix->m_oy = y0;

    // About one shape per finest cell, and never more cells than 3n + 1 (a thin strip of data).
    // (The square root is taken per factor: sx × sy overflows for coordinates near 1e300.)
    const double span = std::max(sx, sy);
    double c0 = std::max(std::sqrt(sx / double(m)) * std::sqrt(sy), span / double(m));
    // When all centres coincide the span is 0, and any positive cell size will do.
    if (!(c0 > 0.0) || !std::isfinite(c0)) c0 = span > 0.0 ? span : 1.0;

    auto cells_along = [](double span, double cell) {
        const double k = std::ceil(span / cell);
        return k < 1.0 ? std::int64_t(1) : std::int64_t(k);
    };
    for (int l = 0; l < MAX_LEVELS; ++l) {
        Level lv;
        lv.cell = std::ldexp(c0, l);
        lv.nx = cells_along(sx, lv.cell);
        lv.ny = cells_along(sy, lv.cell);
        const bool top = lv.nx <= 2 && lv.ny <= 2;
        ix->m_levels.push_back(std::move(lv));
        if (top) break;
    }
    const int top = int(ix->m_levels.size()) - 1;

    // Doubles the cell until it holds the size: from c0 = 10, a size of 35 passes 10 and 20 and
    // lands in level 2 with cells of 40. Larger sizes than the top cell stay at the top, whose
    // grid is at most 2 × 2.
    auto level_of = [&](double size) {
        int l = 0;
        double c = c0;
        while (l < top && size > c) {
            c *= 2.0;
            ++l;
        }
        return l;
    };

    std::vector<std::uint8_t> lvl(n, 0);
    for (auto& lv : ix->m_levels) lv.start.assign(std::size_t(lv.nx * lv.ny) + 1, 0);
    // Both the counting and the filling pass go through here, so they must see the same lvl[i] or
    // the offsets would not fit.
    auto for_cells = [&](std::size_t i, auto&& fn) {
        const Level& lv = ix->m_levels[lvl[i]];
        const Box& b = bb[i];
        const std::int64_t ax = ix->cell_x(lv, b.xmin), bx = ix->cell_x(lv, b.xmax);
        const std::int64_t ay = ix->cell_y(lv, b.ymin), by = ix->cell_y(lv, b.ymax);
        for (std::int64_t y = ay; y <= by; ++y)
            for (std::int64_t x = ax; x <= bx; ++x) fn(std::size_t(y * lv.nx + x));
    };
    std::vector<std::uint8_t> finite(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (!finite_box(bb[i])) continue;
        finite[i] = 1;
        lvl[i] = std::uint8_t(level_of(size_of(i)));
        Level& lv = ix->m_levels[lvl[i]];
        for_cells(i, [&](std::size_t c) { ++lv.start[c + 1]; });
    }
    for (auto& lv : ix->m_levels) {
        // Counts were stored one slot late, so summing yields starts: counts 2, 0, 1 become 0, 2,
        // 2, 3, and cell 2 owns ids[2] alone.
        for (std::size_t c = 1; c < lv.start.size(); ++c) lv.start[c] += lv.start[c - 1];
        lv.ids.resize(lv.start.back());
    }
    {
        std::vector<std::vector<std::uint32_t>> fill(ix->m_levels.size());
        for (std::size_t l = 0; l < ix->m_levels.size(); ++l)
            fill[l].assign(ix->m_levels[l].start.begin(), ix->m_levels[l].start.end() - 1);
        // Going through i in ascending order is what keeps each cell's ids ascending.
        for (std::size_t i = 0; i < n; ++i) {
            if (!finite[i]) continue;
            Level& lv = ix->m_levels[lvl[i]];
            auto& at = fill[lvl[i]];
            for_cells(i, [&](std::size_t c) { lv.ids[at[c]++] = std::uint32_t(i); });
        }
    }
    return ix;
}

template <class Fn>
void ShapeIndex::ranges(const Box& q, Fn&& fn) const {
    // Without this, a NaN edge would be clamped to cell 0 and pass for a real position. Infinite
    // edges clamp correctly.
    if (std::isnan(q.xmin) || std::isnan(q.ymin) || std::isnan(q.xmax) || std::isnan(q.ymax)) return;
    for (const Level& lv : m_levels) {
        if (lv.ids.empty()) continue;
        const std::int64_t ax = cell_x(lv, q.xmin), bx = cell_x(lv, q.xmax);
        const std::int64_t ay = cell_y(lv, q.ymin), by = cell_y(lv, q.ymax);
        const double cells = double(bx - ax + 1) * double(by - ay + 1);
        // Walking more cells than there are ids costs more than handing over the whole level, and
        // extra ids are allowed in the result.
        if (cells > double(lv.ids.size())) {
            fn(lv.ids.begin(), lv.ids.end());
            continue;
        }
        // A row of cells is one contiguous stretch of ids.
        for (std::int64_t y = ay; y <= by; ++y) {
            const std::size_t row = std::size_t(y * lv.nx);
            fn(lv.ids.begin() + lv.start[row + std::size_t(ax)], lv.ids.begin() + lv.start[row + std::size_t(bx) + 1]);
        }
    }
}

void ShapeIndex::query(const Box& q, std::vector<std::uint32_t>& out) const {
    // Earlier contents of out are left alone; only the part appended from here on is sorted and
    // stripped of repeats.
    const std::size_t first = out.size();
    ranges(q, [&out](auto a, auto b) { out.insert(out.end(), a, b); });
    out.insert(out.end(), m_odd.begin(), m_odd.end());
    std::sort(out.begin() + std::ptrdiff_t(first), out.end());
    out.erase(std::unique(out.begin() + std::ptrdiff_t(first), out.end()), out.end());
}

std::size_t ShapeIndex::candidates(const Box& q) const {
    std::size_t total = m_odd.size();
    // Only subtracts offsets, so a shape lying in four visited cells counts four times.
    ranges(q, [&total](auto a, auto b) { total += std::size_t(b - a); });
    return total;
}

void shapes_near(const Scene& scene, const ShapeIndex* index, Point p, double tol, std::vector<std::uint32_t>& out) {
    const SceneShapes& shapes = scene.shapes();
    if (index && index->indexes(scene)) {
        index->query(Box{p.x - tol, p.y - tol, p.x + tol, p.y + tol}, out);
        return;
    }
    const std::size_t n = shapes.count();
    out.reserve(out.size() + n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(std::uint32_t(i));
}

}  // namespace dovivi
