// Feeds arbitrary bytes to the .ztd loader. Whatever it accepts must also save and load
// again to the same features (up to what the format normalises), so a lenient read can
// never produce a drawing our own writer turns into a file we refuse.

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
    std::string again_bytes = dovivi::ztd_bytes(first.features, first.record);
    dovivi::ZtdContent again = dovivi::load_ztd_bytes(again_bytes);
    if (lines(first.features) != lines(again.features)) std::abort();
    if (first.record.dump() != again.record.dump()) {
        // The writer only adds or updates "version".
        auto expected = first.record;
        expected["version"] = dovivi::ZTD_VERSION;
        if (expected.dump() != again.record.dump()) std::abort();
    }
    return 0;
}
