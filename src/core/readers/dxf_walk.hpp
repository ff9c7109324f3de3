#pragma once
// The walk over a DXF document's entities that turns them into features: the tables every
// entity resolves against, and one handler per entity type. Internal to the DXF reader
// (dxf_rivovu); a Walker belongs to one thread, the document and tables it reads are shared.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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

// Block references are expanded to nesting depth 8 (nine levels counting model space); a
// block that inserts itself stops there. What lies deeper is counted and reported.
inline constexpr int MAX_BLOCK_DEPTH = 8;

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

// A layer as the walk resolves it, once per layer name it meets.
struct LayerRef {
    std::string name;             // decoded and trimmed; "0" when the entity names none
    std::optional<Rgb> color;     // the table's colour; no value for a layer not in the table
    const std::string* linetype;  // the table's linetype; "Continuous" for a layer not in it
};

// Where a block reference's children inherit from.
struct Parent {
    const LayerRef* layer = nullptr;
    const std::string* linetype = nullptr;
};

// An entity's properties once resolved against its parent and the tables.
struct Resolved {
    const Common& common;
    const LayerRef& layer_ref;
    const std::string& layer;  // layer_ref.name
    std::optional<Rgb> color;
    const Parent& parent;
    int depth;         // 0 in model space, one more per block reference
    const Affine* xf;  // block coordinates to world; nullptr in model space
};

// Limits that keep a small file from costing work or memory out of proportion to its size.
struct WalkLimits {
    // Charges for block expansion over the whole drawing: one per copy of a block reference
    // and one per entity visited inside a copy. Handed out to the model-space entities in file
    // order, so where a cut falls depends on the drawing alone, never on the threads.
    std::uint64_t expansion = 0;
    // Points this walk's features may hold; the walk stops making features once past it.
    std::int64_t points = 0;
};

class Walker {
  public:
    Walker(const Document& doc, const Tables& tables, double tol, WalkLimits limits, FeatureSink& out)
        : m_doc(doc), m_tables(tables), m_tol(tol), m_limits(limits), m_out(out), m_points_left(limits.points) {}

    // Handles the model-space entities of part in order, each dropped on its own fault.
    // charged_before: the expansion charges the entities before part ask for (see charges_of).
    // With a feedback, the cancel flag is polled every few thousand entities (Cancelled), and
    // when reports is set the share of part walked so far is reported.
    void walk(std::span<const Entity> part, std::uint64_t charged_before, Feedback* feedback = nullptr,
              bool reports = false);

    // The expansion charges the model-space entities of part ask for, counted without
    // expanding anything.
    std::uint64_t charges_of(std::span<const Entity> part);

    // About how many features the model-space entities of part make (one per drawable entity,
    // a block's drawable entities per reference, its attributes): for reserving memory.
    std::size_t features_hint(std::span<const Entity> part);

    // Block entities (of the kinds the reader draws) that the expansion limit left out.
    std::uint64_t expansion_left_out() const { return m_expansion_left_out; }
    // Entities left out because the drawing had made all the points it may.
    std::uint64_t points_left_out() const { return m_points_left_out; }
    // Entities (and visible attributes) inside block references nested deeper than the
    // expansion goes, every level of them counted.
    std::uint64_t depth_left_out() const { return m_depth_left_out; }

    // Turns one entity into features; throws on a fault in it (the caller drops it).
    void handle(const Entity& e, const Parent& parent, int depth, const Affine* xf);

  private:
    // A curve as its handler leaves it: points in the entity's own coordinate system.
    struct Path {
        std::vector<Vec3> pts;
        std::optional<bool> closed;  // no value: the path-feature builder decides
        Affine ocs;                  // identity for world-coordinate entities
    };

    // What a block reference places: no value when it places nothing (no name, a missing
    // definition, an external reference). Throws BadValue for an unreadable value.
    struct InsertRef {
        const Block* block = nullptr;
        Vec3 ins, scale;
        double rotation = 0.0;
        std::uint64_t rows = 1, cols = 1;
        double col_spacing = 0.0, row_spacing = 0.0;
        std::uint64_t copies() const;
    };
    std::optional<InsertRef> insert_ref(const Entity& e);
    std::optional<InsertRef> read_insert_ref(const Entity& e);
    // The same with no value for a reference that cannot be read; running out of memory
    // still fails the read.
    std::optional<InsertRef> readable_ref(const Entity& e);
    // The block a reference names (code 2), or nullptr.
    const Block* block_named(const Tag& name);

    // One copy of a block whose reference sits at the given depth, counted structurally.
    struct Expansion {
        std::uint64_t charges = 0;   // what the walk charges for the copy
        std::uint64_t entities = 0;  // drawable entities inside it, nested ones included
        std::uint64_t too_deep = 0;  // what it holds in references nested beyond the depth limit
    };
    const Expansion& expansion(const Block& block, int depth);
    // The same for one entity handled at depth (an entity inside a copy counts itself).
    Expansion expansion_of(const Entity& e, int depth);
    // What a reference beyond the depth limit would have drawn: its visible attributes and its
    // block's drawable entities at every level, times its copies; a block inside itself counts
    // once along each path.
    std::uint64_t beyond_depth(const Entity& e);
    // The drawable entities and visible attributes of a block at every level of its nesting.
    std::uint64_t all_levels(const Block& block);
    // One charge against the expansion allowance of the model-space entity being walked.
    bool charge() {
        if (m_allowance == 0) return false;
        --m_allowance;
        return true;
    }

    const LayerRef& layer_ref(const Common& c);
    std::optional<Rgb> color_of(const Common& c, const LayerRef& layer) const;
    // The linetype name an entity draws with; it lives as long as the walker.
    const std::string& linetype_of(const Common& c, const LayerRef& layer, const Parent& parent);
    void apply_linetype(Feature& f, const Common& c, const LayerRef& layer, const Parent& parent);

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
    // The path of a curve entity: from the cache for an entity inside a block (each copy of
    // the block draws the same path, only carried elsewhere), else made now. nullptr when the
    // entity draws nothing.
    const Path* curve_path(const Entity& e, EntityType type, const Resolved& r);
    std::optional<Path> make_curve_path(const Entity& e, EntityType type, const Resolved& r) const;
    void keep_path(const Path* path, std::string_view type, const Resolved& r);

    struct ExpansionKey {
        const Block* block;
        int depth;
        friend bool operator==(const ExpansionKey&, const ExpansionKey&) = default;
    };
    struct ExpansionKeyHash {
        std::size_t operator()(const ExpansionKey& k) const noexcept {
            return std::hash<const void*>()(k.block) ^ (static_cast<std::size_t>(k.depth) * 0x9E3779B97F4A7C15ULL);
        }
    };

    const Document& m_doc;
    const Tables& m_tables;
    double m_tol;
    WalkLimits m_limits;
    FeatureSink& m_out;
    // Layers by their stored names (a drawing has few layers, many entities), and the last
    // one asked for, since neighbouring entities mostly share theirs.
    std::unordered_map<std::string_view, LayerRef> m_layers;
    std::string_view m_last_layer_raw;
    const LayerRef* m_last_layer = nullptr;
    // An entity's own linetype (code 6) by its stored name.
    struct OwnLinetype {
        enum class From : std::uint8_t { layer, block, name } from;
        std::string name;  // decoded and trimmed, for From::name
    };
    std::unordered_map<std::string_view, OwnLinetype> m_own_linetypes;
    // The dash pattern of a linetype name handed out by linetype_of (nullptr: none).
    std::unordered_map<const std::string*, const std::vector<double>*> m_patterns;
    std::unordered_map<ExpansionKey, Expansion, ExpansionKeyHash> m_expansions;
    std::unordered_map<const Block*, std::uint64_t> m_all_levels;
    // Blocks by the name a reference gives (as stored), and the last one asked for.
    std::unordered_map<std::string_view, const Block*> m_blocks;
    std::string_view m_last_block_name;
    const Block* m_last_block = nullptr;
    // The reference the walk last read to count its expansion, read again by its handler.
    const Entity* m_ref_entity = nullptr;
    std::optional<InsertRef> m_ref;
    // The path of a block entity as first made, with the flattening tolerance it was made
    // with (no value: draws nothing); the points they hold stay below PATH_CACHE_POINTS.
    struct KeptPath {
        double tol;
        std::optional<Path> path;
    };
    std::unordered_map<const Entity*, KeptPath> m_paths;
    std::size_t m_path_points = 0;
    Path m_scratch;
    std::uint64_t m_allowance = 0;  // charges left to the model-space entity being walked
    std::int64_t m_points_left;
    bool m_out_of_points = false;
    std::uint64_t m_expansion_left_out = 0;
    std::uint64_t m_points_left_out = 0;
    std::uint64_t m_depth_left_out = 0;
};

// p carried into world coordinates; throws when it is not finite there.
Point to_point(Vec3 p, const Affine* xf);
// pts through the entity's OCS and then the block transform.
Ring to_ring(const std::vector<Vec3>& pts, const Affine& ocs, const Affine* xf);

}  // namespace dovivi::dxf
