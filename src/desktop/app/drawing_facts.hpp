#pragma once
// What the window's workflows ask of a loaded drawing again and again — how many features and
// texts each layer holds, where they lie — gathered once on the load worker, so that the window
// thread answers an export's or a preview's questions without walking a large drawing.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "core/model/features.hpp"

namespace dovivi::desktop {

struct LayerFacts {
    std::size_t features = 0;
    std::size_t texts = 0;      // features of kind "text"
    std::optional<Box> extent;  // as extent() gives it for the layer's features
};

struct DrawingFacts {
    std::map<std::string, LayerFacts> layers;
    std::optional<Box> extent;         // extent() of all features
    std::optional<Box> robust_extent;  // robust_extent() of all features

    // One pass over the features; any thread.
    static DrawingFacts of(std::span<const Feature> features);

    // Over the named layers (names the drawing lacks count for nothing).
    std::size_t features_on(const std::set<std::string>& visible) const;
    std::size_t texts_on(const std::set<std::string>& visible) const;
    std::optional<Box> extent_on(const std::set<std::string>& visible) const;
};

}  // namespace dovivi::desktop
