#pragma once
// Little-endian numbers out of a byte buffer with every read checked against the buffer's end:
// the one way the binary formats (binary DXF, NPY, ZIP, DGN) read their bytes, so that a damaged
// count or offset can never read past what is there.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace dovivi {

// A read that would leave the buffer.
struct ShortRead : std::out_of_range {
    ShortRead() : std::out_of_range("read past the end of the bytes") {}
};

// One little-endian value of type T (an integer or IEEE float) at p, unchecked: for bulk
// columns whose extent was checked once.
template <class T>
T load_le(const void* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
        unsigned char b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        for (std::size_t i = 0; i < sizeof v / 2; ++i) std::swap(b[i], b[sizeof v - 1 - i]);
        std::memcpy(&v, b, sizeof v);
    }
    return v;
}

// A view of bytes read at offsets from its start; every read throws ShortRead rather than
// leave the view.
class ByteReader {
  public:
    ByteReader() = default;
    ByteReader(const void* data, std::size_t size) : m_p(static_cast<const unsigned char*>(data)), m_n(size) {}
    explicit ByteReader(std::string_view bytes) : ByteReader(bytes.data(), bytes.size()) {}

    std::size_t size() const { return m_n; }
    // True when n bytes from off lie inside the view.
    bool has(std::size_t off, std::size_t n) const { return off <= m_n && n <= m_n - off; }

    std::uint8_t u8(std::size_t off) const { return get<std::uint8_t>(off); }
    std::uint16_t u16(std::size_t off) const { return get<std::uint16_t>(off); }
    std::uint32_t u32(std::size_t off) const { return get<std::uint32_t>(off); }
    std::uint64_t u64(std::size_t off) const { return get<std::uint64_t>(off); }
    std::int16_t i16(std::size_t off) const { return get<std::int16_t>(off); }
    std::int32_t i32(std::size_t off) const { return get<std::int32_t>(off); }
    std::int64_t i64(std::size_t off) const { return get<std::int64_t>(off); }
    double f64(std::size_t off) const { return get<double>(off); }

    // The n bytes at off.
    std::string_view bytes(std::size_t off, std::size_t n) const {
        need(off, n);
        return {reinterpret_cast<const char*>(m_p) + off, n};
    }
    // The n bytes at off as a reader of their own.
    ByteReader sub(std::size_t off, std::size_t n) const {
        need(off, n);
        return {m_p + off, n};
    }

  private:
    template <class T>
    T get(std::size_t off) const {
        need(off, sizeof(T));
        return load_le<T>(m_p + off);
    }
    void need(std::size_t off, std::size_t n) const {
        if (!has(off, n)) throw ShortRead();
    }

    const unsigned char* m_p = nullptr;
    std::size_t m_n = 0;
};

}  // namespace dovivi
