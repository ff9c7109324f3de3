#pragma once
// Large write-once memory for a drawing's bytes and tags. On Linux it is mapped directly and
// asks for huge pages: a 50 MB drawing otherwise spends much of its reading time in page faults.

#include <cstddef>
#include <memory>
#include <vector>

#include "core/platform/memory_hint.hpp"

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

// std::allocator that gives its large blocks the huge-page hint: for the vectors a drawing
// fills by the million (entities, packed features, points).
template <class T>
struct HugePageAllocator {
    using value_type = T;
    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        T* p = std::allocator<T>().allocate(n);
        dovivi::detail::advise_huge_pages(p, n * sizeof(T));
        return p;
    }
    void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
    template <class U>
    friend bool operator==(const HugePageAllocator&, const HugePageAllocator<U>&) noexcept {
        return true;
    }
};

template <class T>
using HugeVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace dovivi::dxf::detail
