#pragma once
// A spatial index over the shapes' bounding boxes (or the texts' insertion points), built with
// the scene's arrays and never changed afterwards, so the window and a worker may share it.
// Visibility is not part of it: a layer switch makes a new Scene over the same arrays and the
// index stays valid.
//
// Layout: a stack of uniform grids whose cells double in size from one level to the next.
// Each shape goes into the level whose cells are at least as large as its box, into the (at
// most 2 × 2) cells its box touches there, so a query visits a few cells per level whatever
// the mix of parcels, roads and whole-sheet frames. Cells are packed (offsets + ids) and hold
// their ids in scene order.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/model/features.hpp"

namespace dovivi {

class Scene;
struct SceneShapes;
struct SceneTexts;

class ShapeIndex {
  public:
    // Indexes the shapes' boxes; linear in their number.
    static std::shared_ptr<const ShapeIndex> build(const std::shared_ptr<const SceneShapes>& shapes);
    // Indexes the texts' insertion points, as boxes of no size; ids are text indices.
    static std::shared_ptr<const ShapeIndex> build(const std::shared_ptr<const SceneTexts>& texts);

    // True when built for these arrays, or this scene's shapes (a scene with other visible
    // layers shares them).
    bool indexes(const std::shared_ptr<const void>& arrays) const {
        return !m_arrays.owner_before(arrays) && !arrays.owner_before(m_arrays);
    }
    bool indexes(const Scene& scene) const;

    // Appends to out, in ascending order without repeats, every shape whose box may intersect q
    // (edges included): a superset that callers filter exactly. Non-finite boxes always come back.
    void query(const Box& q, std::vector<std::uint32_t>& out) const;
    // How many ids query(q) would gather before removing repeats: what it costs, found
    // without gathering them.
    std::size_t candidates(const Box& q) const;

    std::size_t levels() const { return m_levels.size(); }

  private:
    struct Level {
        double cell = 1.0;
        std::int64_t nx = 1;
        std::int64_t ny = 1;
        std::vector<std::uint32_t> start;  // nx * ny + 1 offsets into ids
        std::vector<std::uint32_t> ids;
    };

    std::weak_ptr<const void> m_arrays;  // identity only: a new drawing's arrays never match
    double m_ox = 0.0;                   // grid origin
    double m_oy = 0.0;
    std::vector<Level> m_levels;
    std::vector<std::uint32_t> m_odd;  // shapes with a NaN or infinite box

    // The index over boxes, sizes their larger sides (empty: all of no size).
    static std::shared_ptr<ShapeIndex> over(std::span<const Box> bb, std::span<const double> sizes);

    std::int64_t cell_x(const Level& l, double x) const;
    std::int64_t cell_y(const Level& l, double y) const;
    // Calls fn(begin, end) for every stretch of ids a query for q visits.
    template <class Fn>
    void ranges(const Box& q, Fn&& fn) const;
};

// Shapes that may contain (x, y) grown by tol: the index's candidates, or every shape when there
// is no index or it was built for other shapes. Ascending, no repeats; callers test exactly.
void shapes_near(const Scene& scene, const ShapeIndex* index, Point p, double tol, std::vector<std::uint32_t>& out);

}  // namespace dovivi
