#pragma once
// Text values of a DXF file to UTF-8: the file's code page, and the \U+XXXX and \M+nXXXX
// character escapes that AutoCAD writes for characters outside it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/model/utf8.hpp"

namespace dovivi::dxf {

class TextDecoder {
  public:
    TextDecoder() : TextDecoder(1252, false) {}
    // cp: the Windows code page of the file's texts; utf8: the file is 2007 or later.
    TextDecoder(unsigned cp, bool utf8);

    // raw as UTF-8 with escapes resolved. Pure ASCII without a backslash is copied as is.
    std::string decode(std::string_view raw) const;

  private:
    void decode_bytes(std::string_view raw, std::string& out) const;

    unsigned m_cp = 1252;
    bool m_utf8 = false;
    bool m_multibyte = false;
    // UTF-8 of each byte of a single-byte code page; length in m_len.
    std::array<std::array<char, 4>, 256> m_bytes{};
    std::array<std::uint8_t, 256> m_len{};
};

using dovivi::append_utf8;

// \U+XXXX (with surrogate pairs joined) and \M+nXXXX (n: 1 = 932, 2 = 950, 3 = 949, 4 = 1361,
// 5 = 936) replaced by their characters; "\\" is kept as it stands so MTEXT can read it later.
// An escape that cannot be converted stays as written.
std::string resolve_escapes(std::string_view utf8);

}  // namespace dovivi::dxf
