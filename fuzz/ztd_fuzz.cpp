// Feeds arbitrary bytes to the .ztd loader. Whatever it accepts must also save and load
// again, so a lenient read can never produce a drawing our own writer turns into a file
// we refuse, and a second save must give back exactly the first one.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/store/feature_json.hpp"
#include "core/store/project_file.hpp"

namespace {

std::string lines(std::vector<dovivi::Feature>& features) {
    std::string out;
    for (auto& f : features) {
        // An empty pattern is stored as none; the format does not keep the difference.
        if (f.dash && f.dash->empty()) {
            f.dash.reset();
            f.dash_screen = false;
        }
        dovivi::append_feature_json(out, f);
        out += '\n';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovivi::ZtdContent first;
    try {
        first = dovivi::load_ztd_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const dovivi::Error&) {
        return 0;
    }
    // Saving normalises (patterns rounded to six decimals, empty lists dropped), so what we
    // wrote once must be a fixed point: saving it again changes nothing.
    dovivi::ZtdContent second = dovivi::load_ztd_bytes(dovivi::ztd_bytes(first.features, first.record));
    dovivi::ZtdContent third = dovivi::load_ztd_bytes(dovivi::ztd_bytes(second.features, second.record));
    if (first.features.size() != second.features.size()) std::abort();
    if (lines(second.features) != lines(third.features)) std::abort();
    if (second.record.dump() != third.record.dump()) std::abort();
    return 0;
}
