/*
 * Packs features into compact records and rebuilds them later. Adding moves the coordinates, text
 * and optional parts out of a feature and stores indexes to the shared lists; emitting follows
 * those indexes in the order of adding. Texts may be rewritten in between, but their number and
 * order must stay, since records find them by position.
 */
#include "core/readers/dxf_sink.hpp"

#include <stdexcept>
#include <utility>

namespace dovivi::dxf {

void FeatureSink::add(Feature&& f) {
    Packed p;
    p.kind = f.kind;
    p.has_color = f.color.has_value();
    if (f.color) p.color = *f.color;
    p.layer = intern(f.layer);
    const std::optional<std::size_t> source = f.source.code();
    if (!source) throw std::logic_error("unknown feature source");
    p.source = static_cast<std::uint8_t>(*source);
    // An anchor without a code falls back to entry 0, while an unknown source throws before any
    // record is stored.
    p.anchor = static_cast<std::uint8_t>(f.anchor.code().value_or(0));
    p.height = f.height;
    p.angle = f.angle;
    p.coords = std::move(f.coords);
    if (f.kind == Kind::text) {
        p.text = static_cast<std::uint32_t>(m_texts.size());
        m_texts.push_back(std::move(f.text));
    }
    if (f.dash || f.holes || f.hatch) {
        p.extra = static_cast<std::uint32_t>(m_extras.size());
        m_extras.push_back(Extra{std::move(f.dash), std::move(f.holes), std::move(f.hatch)});
    }
    m_items.push_back(std::move(p));
}

void FeatureSink::emit(std::vector<Feature>& out) {
    for (Packed& p : m_items) {
        // Tested before the text is moved out; other kinds have no valid text index.
        if (p.kind == Kind::text && m_texts[p.text].empty()) continue;
        Feature f;
        f.kind = p.kind;
        f.layer = m_layers[p.layer];
        f.coords = std::move(p.coords);
        if (p.has_color) f.color = p.color;
        f.source = SOURCES[p.source];
        f.anchor = ANCHORS[p.anchor];
        f.height = p.height;
        f.angle = p.angle;
        if (p.kind == Kind::text) f.text = std::move(m_texts[p.text]);
        if (p.extra != NONE) {
            Extra& x = m_extras[p.extra];
            f.dash = std::move(x.dash);
            f.holes = std::move(x.holes);
            f.hatch = std::move(x.hatch);
        }
        out.push_back(std::move(f));
    }
    // Layer names stay, so their indexes remain valid for later adds.
    m_items = {};
    m_texts = {};
    m_extras = {};
}

// Layers A, B, A get 0, 1, 0.
std::uint32_t FeatureSink::intern(const std::string& layer) {
    auto it = m_layer_index.find(layer);
    if (it != m_layer_index.end()) return it->second;
    auto idx = static_cast<std::uint32_t>(m_layers.size());
    m_layers.push_back(layer);
    m_layer_index.emplace(layer, idx);
    return idx;
}

}  // namespace dovivi::dxf
