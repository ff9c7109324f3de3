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
    p.source = source_code(f.source);
    p.anchor = anchor_code(f.anchor);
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
        if (p.kind == Kind::text && m_texts[p.text].empty()) continue;
        Feature f;
        f.kind = p.kind;
        f.layer = m_layers[p.layer];
        f.coords = std::move(p.coords);
        if (p.has_color) f.color = p.color;
        f.source = std::string(SOURCES[p.source]);
        f.anchor = std::string(ANCHORS[p.anchor]);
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
    m_items = {};
    m_texts = {};
    m_extras = {};
}

std::uint8_t FeatureSink::source_code(std::string_view s) {
    for (std::size_t i = 0; i < SOURCES.size(); ++i)
        if (SOURCES[i] == s) return static_cast<std::uint8_t>(i);
    throw std::logic_error("unknown feature source");
}

std::uint8_t FeatureSink::anchor_code(std::string_view a) {
    for (std::size_t i = 0; i < ANCHORS.size(); ++i)
        if (ANCHORS[i] == a) return static_cast<std::uint8_t>(i);
    return 0;
}

std::uint32_t FeatureSink::intern(const std::string& layer) {
    auto it = m_layer_index.find(layer);
    if (it != m_layer_index.end()) return it->second;
    auto idx = static_cast<std::uint32_t>(m_layers.size());
    m_layers.push_back(layer);
    m_layer_index.emplace(layer, idx);
    return idx;
}

}  // namespace dovivi::dxf
