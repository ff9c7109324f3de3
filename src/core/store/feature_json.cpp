#include "core/store/feature_json.hpp"

namespace dovivi {

std::string feature_json(const Feature& f) {
    std::string out;
    append_feature_json(out, f);
    return out;
}
void append_feature_json(std::string&, const Feature&) {}
void append_json_number(std::string&, double) {}
void append_json_string(std::string&, std::string_view, bool) {}

}  // namespace dovivi
