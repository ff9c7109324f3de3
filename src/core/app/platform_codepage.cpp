/*
 * Gives no value for every code page, whatever the bytes.
 */
#include "core/app/platform_codepage.hpp"

namespace dovivi::platform {

std::optional<std::string> codepage_to_utf8(unsigned, std::string_view) { return {}; }

}  // namespace dovivi::platform
