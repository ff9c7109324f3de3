/*
 * Turns a list of features into parallel columns for shapes and texts, and derives a visibility
 * flag per item from the layer names. build counts first, fills the columns next, and only then
 * marks big polygons, because that test needs the finished extent. The spatial indices come from
 * the filled columns, and with_visible completes the scene by computing both masks. A later
 * visibility change goes through with_visible again, which shares the columns and replaces only
 * the visible set and the masks.
 */
#include "core/render/scene.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "core/render/shape_index.hpp"

namespace dovivi {

namespace {

// Red 255, green 128, blue 0 packs to 0xFF8000. Black packs to 0, so a missing colour needs a key
// above 0xFFFFFF to stay distinct from it.
std::uint32_t color_key_of(const std::optional<Rgb>& c) {
    if (!c) return NO_COLOR_KEY;
    return (std::uint32_t(c->r) << 16) | (std::uint32_t(c->g) << 8) | std::uint32_t(c->b);
}

bool finite_box(const Box& b) {
    return std::isfinite(b.xmin) && std::isfinite(b.ymin) && std::isfinite(b.xmax) && std::isfinite(b.ymax);
}

// Compares the unit flag before the values, so equal numbers in output units and in drawing units
// remain two separate entries.
struct DashLess {
    bool operator()(const DashEntry& a, const DashEntry& b) const {
        if (a.screen != b.screen) return a.screen < b.screen;
        return a.pattern < b.pattern;
    }
};

}  // namespace

namespace detail {

// A hatch that is present but has no lines counts as solid. The source name is consulted only when
// hatch is absent.
std::uint8_t fill_kind_of(const Feature& f) {
    if (f.hatch) return f.hatch->empty() ? 1 : 2;
    if (f.source == "HATCH") return 1;
    if (f.source == "HATCH_PATTERN") return 2;
    return 0;
}

}  // namespace detail

// Every pointer except the two indices gets an empty object, so the accessors can dereference
// without a null check.
Scene::Scene()
    : m_features(std::make_shared<const std::vector<Feature>>()),
      m_layers(std::make_shared<const std::vector<std::string>>()),
      m_layer_counts(std::make_shared<const std::map<std::string, std::size_t>>()),
      m_shapes(std::make_shared<const SceneShapes>()),
      m_texts(std::make_shared<const SceneTexts>()),
      m_visible(std::make_shared<const std::set<std::string>>()),
      m_shape_vis(std::make_shared<const std::vector<std::uint8_t>>()),
      m_text_vis(std::make_shared<const std::vector<std::uint8_t>>()) {}

Scene Scene::build(std::vector<Feature> features, std::vector<std::string> layers,
                   std::optional<std::set<std::string>> visible) {
    return build(std::make_shared<const std::vector<Feature>>(std::move(features)), std::move(layers),
                 std::move(visible));
}

Scene Scene::build(std::shared_ptr<const std::vector<Feature>> features, std::vector<std::string> layers,
                   std::optional<std::set<std::string>> visible) {
    Scene sc;
    if (!features) features = std::make_shared<const std::vector<Feature>>();
    const std::vector<Feature>& fs = *features;

    // The keys are views into the strings of layers, so layers must stay unmodified while pos_of
    // is in use. emplace keeps the first entry for a repeated name: with A, B, A, the name A maps
    // to 0.
    std::unordered_map<std::string_view, std::int32_t> layer_pos;
    layer_pos.reserve(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) layer_pos.emplace(layers[i], std::int32_t(i));
    auto pos_of = [&](const std::string& name) {
        auto it = layer_pos.find(name);
        return it == layer_pos.end() ? std::int32_t(-1) : it->second;
    };

    auto counts = std::make_shared<std::map<std::string, std::size_t>>();
    {
        // Counting through a hash map first keeps a million features off the tree.
        std::unordered_map<std::string_view, std::size_t> c;
        for (const Feature& f : fs) ++c[f.layer];
        for (const auto& [k, v] : c) counts->emplace(std::string(k), v);
    }

    auto sh = std::make_shared<SceneShapes>();
    auto tx = std::make_shared<SceneTexts>();
    std::size_t n_shapes = 0, n_texts = 0;
    // Uses the same conditions as the filling loop below, so the reserved sizes are exact. A line
    // with a single point is neither counted nor stored.
    for (const Feature& f : fs) {
        if ((f.kind == Kind::line || f.kind == Kind::polygon) && f.coords.size() >= 2) {
            ++n_shapes;
        } else if (f.kind == Kind::text && !f.coords.empty()) {
            ++n_texts;
        }
    }
    sh->shapes.reserve(n_shapes);
    sh->bb.reserve(n_shapes);
    sh->size.reserve(n_shapes);
    sh->is_poly.reserve(n_shapes);
    sh->area.reserve(n_shapes);
    sh->shape_layer.reserve(n_shapes);
    sh->fill_kind.reserve(n_shapes);
    sh->dash_key.reserve(n_shapes);
    sh->color_key.reserve(n_shapes);
    tx->texts.reserve(n_texts);
    tx->text_xy.reserve(n_texts);
    tx->text_layer.reserve(n_texts);
    tx->text_h.reserve(n_texts);
    tx->text_angle.reserve(n_texts);
    tx->text_anchor.reserve(n_texts);

    std::map<DashEntry, std::int32_t, DashLess> dash_index;
    bool have_ext = false;
    Box ext{};
    auto grow = [&](const Box& b) {
        if (!finite_box(b)) return;  // a NaN or infinite point must not poison the extent
        // The first finite box seeds the extent. Merging it into the zeroed ext instead would pull
        // the origin into every drawing.
        if (!have_ext) {
            ext = b;
            have_ext = true;
            return;
        }
        ext.xmin = std::min(ext.xmin, b.xmin);
        ext.ymin = std::min(ext.ymin, b.ymin);
        ext.xmax = std::max(ext.xmax, b.xmax);
        ext.ymax = std::max(ext.ymax, b.ymax);
    };

    for (const Feature& f : fs) {
        if ((f.kind == Kind::line || f.kind == Kind::polygon) && f.coords.size() >= 2) {
            // Stores an address inside the features vector, which stays valid because the scene
            // shares ownership of it. Each column below gets exactly one push per shape, or index
            // i would no longer mean the same shape in all of them.
            sh->shapes.push_back(&f);
            const Box b = bbox(f.coords);
            sh->bb.push_back(b);
            sh->size.push_back(std::max(b.xmax - b.xmin, b.ymax - b.ymin));
            const bool poly = f.kind == Kind::polygon;
            sh->is_poly.push_back(poly);
            sh->area.push_back(poly ? polygon_area(f.coords) : 0.0);
            sh->shape_layer.push_back(pos_of(f.layer));
            sh->fill_kind.push_back(detail::fill_kind_of(f));
            sh->color_key.push_back(color_key_of(f.color));
            std::int32_t dk = -1;
            if (f.dash && !f.dash->empty()) {
                DashEntry e{*f.dash, f.dash_screen};
                // The table size before the push is the index a new pattern will get, so patterns
                // P, Q, P yield keys 0, 1, 0. The map copies e as its key, which leaves e intact
                // for the move into the table.
                auto [it, fresh] = dash_index.try_emplace(e, std::int32_t(sh->dash_table.size()));
                if (fresh) sh->dash_table.push_back(std::move(e));
                dk = it->second;
            }
            sh->dash_key.push_back(dk);
            grow(b);
        } else if (f.kind == Kind::text && !f.coords.empty()) {
            tx->texts.push_back(&f);
            tx->text_xy.push_back(f.coords.front());
            tx->text_layer.push_back(pos_of(f.layer));
            tx->text_h.push_back(f.height);
            tx->text_angle.push_back(f.angle);
            tx->text_anchor.push_back(f.anchor.empty() ? std::string_view("sw") : std::string_view(f.anchor));
            const Point p = f.coords.front();
            grow(Box{p.x, p.y, p.x, p.y});
        }
    }

    // Without any finite box a unit square stands in, giving a threshold of 0.25. An extent of 100
    // by 40 gives 1000, and an area of exactly 1000 is not big.
    const Box ref = have_ext ? ext : Box{0, 0, 1, 1};
    const double quarter = 0.25 * (ref.xmax - ref.xmin) * (ref.ymax - ref.ymin);
    sh->big.resize(sh->area.size());
    for (std::size_t i = 0; i < sh->area.size(); ++i) sh->big[i] = sh->area[i] > quarter;

    sc.m_features = std::move(features);
    sc.m_layers = std::make_shared<const std::vector<std::string>>(std::move(layers));
    sc.m_layer_counts = std::move(counts);
    sc.m_shapes = std::move(sh);
    sc.m_shape_index = ShapeIndex::build(sc.m_shapes);
    sc.m_texts = std::move(tx);
    sc.m_text_index = ShapeIndex::build(sc.m_texts);
    if (have_ext) sc.m_extent = ext;
    // An explicitly empty set hides every layer, whereas no value shows them all.
    std::set<std::string> vis =
        visible ? std::move(*visible) : std::set<std::string>(sc.m_layers->begin(), sc.m_layers->end());
    // Until this call the masks are still the empty ones from the constructor and do not match the
    // columns in length.
    return sc.with_visible(std::move(vis));
}

Scene Scene::with_visible(std::set<std::string> visible) const {
    Scene sc = *this;
    sc.m_visible = std::make_shared<const std::set<std::string>>(std::move(visible));
    // Called on sc, not on this scene, because the mask function reads m_visible and must see the
    // set assigned just above.
    sc.m_shape_vis = std::make_shared<const std::vector<std::uint8_t>>(sc.visible_layer_mask(m_shapes->shape_layer));
    sc.m_text_vis = std::make_shared<const std::vector<std::uint8_t>>(sc.visible_layer_mask(m_texts->text_layer));
    return sc;
}

std::vector<std::uint8_t> Scene::visible_layer_mask(std::span<const std::int32_t> layer_pos) const {
    const auto& layers = *m_layers;
    std::vector<std::uint8_t> lut(layers.size());
    // Looks up each layer name once, so the loop over items needs only array reads. With layers A,
    // B, C and A and C visible, lut is 1, 0, 1, and positions 2, 1, -1 give 1, 0, 0.
    for (std::size_t i = 0; i < layers.size(); ++i) lut[i] = m_visible->count(layers[i]) ? 1 : 0;
    std::vector<std::uint8_t> out(layer_pos.size());
    const std::int32_t nl = std::int32_t(lut.size());
    for (std::size_t i = 0; i < layer_pos.size(); ++i) {
        const std::int32_t p = layer_pos[i];
        out[i] = (p >= 0 && p < nl) ? lut[std::size_t(p)] : 0;
    }
    return out;
}

}  // namespace dovivi
