#pragma once
// Text in a Windows code page (1250-1258, 874, 932, 936, 949, 950, 1361, 437, 850, ...) to
// UTF-8, through the system's own converter (iconv on Linux, MultiByteToWideChar on Windows),
// one character at a time, so that both systems give the same text for the same bytes.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace dovivi::platform {

// bytes read as Windows code page cp, as UTF-8. A byte the code page does not define becomes
// U+FFFD, and so does a lead byte of a double-byte code page that no defined pair follows (the
// byte after it is then read on its own). No value when the system has no converter for cp.
std::optional<std::string> codepage_to_utf8(unsigned cp, std::string_view bytes);

// Each of the 256 byte values on its own as UTF-8 (U+FFFD where cp leaves it undefined or where
// it only starts a sequence), with one converter for all: the table of a single-byte code page.
// No value when the system has no converter for cp.
std::optional<std::array<std::string, 256>> codepage_byte_table(unsigned cp);

}  // namespace dovivi::platform
