// Any bytes through the DGN V7 reader: a clean Error or features, never a crash, a hang or
// memory out of proportion to the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/model/error.hpp"
#include "core/readers/dgn_rivovu.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto features = dovivi::read_dgn_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
        for (const auto& f : features) {
            // Every feature must be usable by its consumers: paths have points, texts have text.
            if (f.coords.empty()) __builtin_trap();
            if (f.kind == dovivi::Kind::text && f.text.empty()) __builtin_trap();
        }
    } catch (const dovivi::Error&) {
        // Refusing a file with the user's message is the expected outcome for most inputs.
    }
    return 0;
}
