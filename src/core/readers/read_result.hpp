#pragma once
// What a drawing reader hands back: the features, and what the read had to leave out.

#include <string>
#include <vector>

#include "core/model/features.hpp"

namespace dovivi {

struct ReadResult {
    std::vector<Feature> features;
    // One Vietnamese sentence per kind of cut the reader made to stay within its limits, or of
    // damage it read past (a file that ends early, records it had to skip), in the order they
    // arose; empty for a drawing read whole. The window logs each as a warning, the
    // tool prints each on standard error, and a result with warnings is not cached, so the
    // next open says it again.
    std::vector<std::string> warnings;
};

}  // namespace dovivi
