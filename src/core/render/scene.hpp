#pragma once
// The scene: column arrays prepared once from the loaded features, so that culling, hit
// tests and searches are whole-array operations. A Scene never changes after it is built:
// a visibility change or a new drawing makes a new one (sharing whatever did not change),
// so a print worker can keep reading a snapshot while the window moves on.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/features.hpp"

namespace dovivi {

class ShapeIndex;

// One distinct line pattern of the scene: the dash values and whether they are in output
// units per unit of line width (true) or in drawing units (false).
struct DashEntry {
    std::vector<double> pattern;
    bool screen = false;
    friend bool operator==(const DashEntry&, const DashEntry&) = default;
};

// Colour as stored, packed for grouping: 0xRRGGBB, or NO_COLOR_KEY when there is none.
inline constexpr std::uint32_t NO_COLOR_KEY = 0x1000000u;

// Shapes: features of kind "line" or "polygon" with at least two coordinates, in input order.
// Shape index i means the i-th of them everywhere.
struct SceneShapes {
    std::vector<const Feature*> shapes;
    std::vector<Box> bb;
    std::vector<double> size;  // larger side of bb
    std::vector<std::uint8_t> is_poly;
    std::vector<double> area;               // polygon_area for polygons, 0 for lines
    std::vector<std::int32_t> shape_layer;  // position in the layer list, -1 when absent
    std::vector<std::uint8_t> fill_kind;    // 0 none, 1 solid hatch, 2 pattern hatch
    std::vector<std::int32_t> dash_key;     // index into dash_table, -1 for solid
    std::vector<DashEntry> dash_table;      // distinct patterns in order of first appearance
    std::vector<std::uint8_t> big;          // area above a quarter of the extent's area
    std::vector<std::uint32_t> color_key;   // see NO_COLOR_KEY

    std::size_t count() const { return shapes.size(); }
    // The coordinates of shape i (the n×2 array of the map view's contract): the feature's
    // own, which the scene keeps alive, rather than a second copy of every point.
    std::span<const Point> arrays(std::size_t i) const { return shapes[i]->coords; }
};

// Texts: features of kind "text" with at least one coordinate, in input order.
struct SceneTexts {
    std::vector<const Feature*> texts;
    std::vector<Point> text_xy;  // the insertion point
    std::vector<std::int32_t> text_layer;
    std::vector<double> text_h;                 // 0 when the drawing gave none
    std::vector<double> text_angle;             // degrees
    std::vector<std::string_view> text_anchor;  // "sw" when absent or empty

    std::size_t count() const { return texts.size(); }
};

class Scene {
  public:
    // The empty scene: no shapes, no texts, no layers, no extent.
    Scene();

    // Prepares the scene from features and the ordered layer names; visible = the layers
    // shown, or all of them when not given. The scene keeps the features alive.
    static Scene build(std::shared_ptr<const std::vector<Feature>> features, std::vector<std::string> layers,
                       std::optional<std::set<std::string>> visible = std::nullopt);
    static Scene build(std::vector<Feature> features, std::vector<std::string> layers,
                       std::optional<std::set<std::string>> visible = std::nullopt);

    // A new scene with the same drawing and other visible layers; this one is left as it is.
    Scene with_visible(std::set<std::string> visible) const;

    const SceneShapes& shapes() const { return *m_shapes; }
    const SceneTexts& texts() const { return *m_texts; }
    // The same arrays as owned by the scene, for caches that must tell which arrays they were
    // built for (a layer switch keeps them; a new drawing replaces them).
    const std::shared_ptr<const SceneShapes>& shapes_ptr() const { return m_shapes; }
    const std::shared_ptr<const SceneTexts>& texts_ptr() const { return m_texts; }
    // The spatial indices over the shape boxes and the text points, built with them
    // (core/render/shape_index.hpp); none for the empty scene.
    const ShapeIndex* shape_index() const { return m_shape_index.get(); }
    const ShapeIndex* text_index() const { return m_text_index.get(); }
    const std::vector<Feature>& features() const { return *m_features; }
    // Per shape / text: on a visible layer.
    const std::vector<std::uint8_t>& shape_vis() const { return *m_shape_vis; }
    const std::vector<std::uint8_t>& text_vis() const { return *m_text_vis; }

    const std::vector<std::string>& layers() const { return *m_layers; }
    const std::set<std::string>& visible() const { return *m_visible; }
    // Features per layer name over the whole input, all kinds counted.
    const std::map<std::string, std::size_t>& layer_counts() const { return *m_layer_counts; }
    // Over all shape boxes and text insertion points; no value for an empty scene.
    const std::optional<Box>& extent() const { return m_extent; }
    bool has_data() const { return m_extent.has_value(); }

    // True where the layer position is that of a visible layer; -1 is never visible.
    std::vector<std::uint8_t> visible_layer_mask(std::span<const std::int32_t> layer_pos) const;

  private:
    std::shared_ptr<const std::vector<Feature>> m_features;
    std::shared_ptr<const std::vector<std::string>> m_layers;
    std::shared_ptr<const std::map<std::string, std::size_t>> m_layer_counts;
    std::shared_ptr<const SceneShapes> m_shapes;
    std::shared_ptr<const ShapeIndex> m_shape_index;
    std::shared_ptr<const ShapeIndex> m_text_index;
    std::shared_ptr<const SceneTexts> m_texts;
    std::shared_ptr<const std::set<std::string>> m_visible;
    std::shared_ptr<const std::vector<std::uint8_t>> m_shape_vis;
    std::shared_ptr<const std::vector<std::uint8_t>> m_text_vis;
    std::optional<Box> m_extent;
};

namespace detail {
// 0 none, 1 solid hatch, 2 pattern hatch, from hatch when present, else from source.
std::uint8_t fill_kind_of(const Feature& f);
}  // namespace detail

}  // namespace dovivi
