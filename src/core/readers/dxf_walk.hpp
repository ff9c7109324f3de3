#pragma once
// The walk over a DXF document's entities that turns them into features: the tables every
// entity resolves against, and one handler per entity type. Internal to the DXF reader
// (dxf_rivovu); a Walker belongs to one thread, the document and tables it reads are shared.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model/features.hpp"
#include "core/readers/dxf_document.hpp"
#include "core/readers/dxf_geometry.hpp"
#include "core/readers/dxf_sink.hpp"

namespace dovivi::dxf {

// The entity types the reader draws; every other type (DIMENSION, SOLID, 3DFACE, ...) is other.
enum class EntityType : std::uint8_t {
    other,
    insert,
    text,
    mtext,
    point,
    hatch,
    line,
    lwpolyline,
    polyline,
    circle,
    arc,
    ellipse,
    spline,
};

// The type of an entity by its code-0 name as stored (letter case counts).
EntityType entity_type(std::string_view name);

// What the whole drawing shares, built once per read; read-only during the walk.
struct Tables {
    std::unordered_map<std::string, std::optional<Rgb>> layer_color;
    std::unordered_map<std::string, std::string> layer_linetype;
    std::unordered_map<std::string, std::optional<std::vector<double>>> patterns;  // upper-cased name
    double ltscale = 1.0;
};

Tables build_tables(const Document& doc);

// The properties shared by every entity, read in one pass over its tags.
struct Common {
    std::string_view layer_raw = "0";
    const Tag* layer_tag = nullptr;
    std::int64_t color = 256;
    bool color_ok = true;
    std::optional<std::uint32_t> true_color;
    const Tag* linetype_tag = nullptr;
    double ltscale = 1.0;
    Vec3 extrusion{0, 0, 1};
};

Common read_common(const Entity& e);

// Where a block reference's children inherit from.
struct Parent {
    const std::string* layer = nullptr;
    const std::string* linetype = nullptr;
};

// An entity's properties once resolved against its parent and the tables.
struct Resolved {
    const Common& common;
    const std::string& layer;
    std::optional<Rgb> color;
    const Parent& parent;
    int depth;         // 0 in model space, one more per block reference
    const Affine* xf;  // block coordinates to world; nullptr in model space
};

// An angle in degrees reduced into [0, 360).
double norm_angle(double deg);

// s without the ASCII white space at both ends.
std::string_view trim_view(std::string_view s);

// s with ASCII letters upper-cased.
std::string upper_ascii(std::string_view s);

class Walker {
  public:
    // budget: entities still allowed inside block references; points_left: points still
    // allowed in the whole drawing. Both are shared with the other walks of the same read.
    Walker(const Document& doc, const Tables& tables, double tol, std::atomic<std::ptrdiff_t>& budget,
           std::atomic<std::ptrdiff_t>& points_left, FeatureSink& out)
        : m_doc(doc), m_tables(tables), m_tol(tol), m_budget(budget), m_points_left(points_left), m_out(out) {}

    // Turns one entity into features; throws on a fault in it (the caller drops it).
    void handle(const Entity& e, const Parent& parent, int depth, const Affine* xf);

  private:
    // A curve as its handler leaves it: points in the entity's own coordinate system.
    struct Path {
        std::vector<Vec3> pts;
        std::optional<bool> closed;  // no value: the path-feature builder decides
        Affine ocs;                  // identity for world-coordinate entities
    };

    const std::string& layer_name(const Common& c);
    std::optional<Rgb> layer_color(const std::string& layer) const;
    std::optional<Rgb> color_of(const Common& c, const std::string& layer) const;
    std::string linetype_of(const Common& c, const std::string& layer, const Parent& parent) const;
    void apply_linetype(Feature& f, const Common& c, const std::string& layer, const Parent& parent) const;

    void keep(Feature&& f);
    void add_text(std::string text, Point pos, double height, double angle, std::string_view anchor,
                  const std::string& layer, std::optional<Rgb> color);
    // Flattening tolerance in block coordinates, so the world result keeps the drawing's one.
    double local_tol(const Affine* xf) const;

    void handle_insert(const Entity& e, const Resolved& r);
    void handle_text(const Entity& e, const Resolved& r, bool attrib);
    void handle_mtext(const Entity& e, const Resolved& r);
    void handle_point(const Entity& e, const Resolved& r);
    void handle_hatch(const Entity& e, const Resolved& r);

    // The curve handlers: no value when the entity draws nothing.
    std::optional<Path> line_path(const Entity& e, const Resolved& r) const;
    std::optional<Path> lwpolyline_path(const Entity& e, const Resolved& r) const;
    std::optional<Path> polyline_path(const Entity& e, const Resolved& r) const;
    std::optional<Path> circle_path(const Entity& e, const Resolved& r) const;
    std::optional<Path> arc_path(const Entity& e, const Resolved& r) const;
    std::optional<Path> ellipse_path(const Entity& e, const Resolved& r) const;
    std::optional<Path> spline_path(const Entity& e, const Resolved& r) const;
    void keep_path(std::optional<Path> path, std::string_view type, const Resolved& r);

    const Document& m_doc;
    const Tables& m_tables;
    double m_tol;
    std::atomic<std::ptrdiff_t>& m_budget;
    std::atomic<std::ptrdiff_t>& m_points_left;
    FeatureSink& m_out;
    // Decoded layer names by their stored bytes (a drawing has few layers, many entities).
    std::unordered_map<std::string_view, std::string> m_layer_names;
    // Points are charged to the shared budget in batches, so the walks do not contend for it
    // on every feature; a walk overshoots by less than one batch.
    std::ptrdiff_t m_points_unsent = 0;
    bool m_out_of_points = false;
};

// p carried into world coordinates; throws when it is not finite there.
Point to_point(Vec3 p, const Affine* xf);
// pts through the entity's OCS and then the block transform.
Ring to_ring(const std::vector<Vec3>& pts, const Affine& ocs, const Affine* xf);

}  // namespace dovivi::dxf
