#pragma once
// Large write-once memory for a drawing's bytes and tags. On Linux it is mapped directly and
// asks for huge pages: a 50 MB drawing otherwise spends much of its reading time in page faults.

#include <cstddef>

namespace dovivi::dxf::detail {

class BigBuffer {
public:
    BigBuffer() = default;
    // Uninitialised memory of at least `bytes` bytes; throws std::bad_alloc when there is none.
    explicit BigBuffer(std::size_t bytes);
    ~BigBuffer();
    BigBuffer(BigBuffer&& o) noexcept;
    BigBuffer& operator=(BigBuffer&& o) noexcept;
    BigBuffer(const BigBuffer&) = delete;
    BigBuffer& operator=(const BigBuffer&) = delete;

    char* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    void release() noexcept;
    char* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_mapped = false;
};

}  // namespace dovivi::dxf::detail
