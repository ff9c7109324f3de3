#include "core/readers/dxf_tokens.hpp"

namespace dovivi::dxf {

std::string_view Tag::trimmed() const { return raw(); }
double Tag::as_double() const { return 0.0; }
std::int64_t Tag::as_int() const { return 0; }
std::optional<double> Tag::to_double() const noexcept { return {}; }
std::optional<std::int64_t> Tag::to_int() const noexcept { return {}; }
bool is_binary_dxf(std::string_view bytes) { return bytes.substr(0, BINARY_SENTINEL.size()) == BINARY_SENTINEL; }
void tokenize_ascii(std::string_view, Mode, std::vector<Tag>&) {}
void tokenize_binary(std::string_view, Mode, std::vector<Tag>&) {}

}  // namespace dovivi::dxf
