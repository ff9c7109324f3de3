/*
 * Counts features and texts and grows a box per layer in one loop, then merges the layer boxes
 * into the drawing's extent. The per-layer queries go through for_visible and read only the
 * finished map, so their cost follows the number of layer names asked for, not the number of
 * features.
 */
#include "desktop/app/drawing_facts.hpp"

#include <algorithm>

namespace dovivi::desktop {

namespace {

// An empty optional means no box yet, so the first box is taken whole; starting from a zero box
// would pull the origin into the result.
void widen(std::optional<Box>& into, const Box& b) {
    if (!into) {
        into = b;
        return;
    }
    into->xmin = std::min(into->xmin, b.xmin);
    into->ymin = std::min(into->ymin, b.ymin);
    into->xmax = std::max(into->xmax, b.xmax);
    into->ymax = std::max(into->ymax, b.ymax);
}

template <class Fn>
void for_visible(const std::map<std::string, LayerFacts>& layers, const std::set<std::string>& visible, Fn fn) {
    for (const std::string& name : visible)
        if (auto it = layers.find(name); it != layers.end()) fn(it->second);
}

}  // namespace

DrawingFacts DrawingFacts::of(std::span<const Feature> features) {
    DrawingFacts out;
    // Features of one layer mostly come in runs; the map lookup is skipped within a run.
    LayerFacts* current = nullptr;
    // Both pointers aim into a map node and stay valid while further layers are inserted, because
    // std::map does not move its nodes.
    const std::string* current_name = nullptr;
    for (const Feature& f : features) {
        if (current_name == nullptr || *current_name != f.layer) {
            auto [it, _] = out.layers.try_emplace(f.layer);
            current = &it->second;
            current_name = &it->first;
        }
        ++current->features;
        if (f.kind == Kind::text) ++current->texts;
        // A feature without coordinates is counted but adds no box, so a layer holding only such
        // features keeps an empty extent.
        if (!f.coords.empty()) widen(current->extent, bbox(f.coords));
    }
    for (const auto& [name, layer] : out.layers)
        if (layer.extent) widen(out.extent, *layer.extent);
    out.robust_extent = dovivi::robust_extent(features);
    return out;
}

std::size_t DrawingFacts::features_on(const std::set<std::string>& visible) const {
    std::size_t n = 0;
    for_visible(layers, visible, [&](const LayerFacts& l) { n += l.features; });
    return n;
}

std::size_t DrawingFacts::texts_on(const std::set<std::string>& visible) const {
    std::size_t n = 0;
    for_visible(layers, visible, [&](const LayerFacts& l) { n += l.texts; });
    return n;
}

std::optional<Box> DrawingFacts::extent_on(const std::set<std::string>& visible) const {
    std::optional<Box> out;
    for_visible(layers, visible, [&](const LayerFacts& l) {
        if (l.extent) widen(out, *l.extent);
    });
    return out;
}

}  // namespace dovivi::desktop
