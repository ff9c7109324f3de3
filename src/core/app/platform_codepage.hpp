#pragma once
// Text in a Windows code page (1250-1258, 874, 932, 936, 949, 950, 1361, 437, 850, ...) to
// UTF-8, through the system's own converter (iconv on Linux, MultiByteToWideChar on Windows).

#include <optional>
#include <string>
#include <string_view>

namespace dovivi::platform {

// bytes read as Windows code page cp, as UTF-8. A byte sequence the code page does not define
// becomes U+FFFD. No value when the system has no converter for cp.
std::optional<std::string> codepage_to_utf8(unsigned cp, std::string_view bytes);

}  // namespace dovivi::platform
