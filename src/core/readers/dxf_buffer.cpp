/*
 * Allocates and frees a move-only block of raw bytes, with mmap for large sizes on Linux and with
 * new[] otherwise. The m_mapped flag remembers which of the two was used, so that release() gives
 * the block back the same way.
 */
#include "core/readers/dxf_buffer.hpp"

#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace dovivi::dxf::detail {

namespace {
// Below this, ordinary heap memory is as fast.
constexpr std::size_t MAP_MIN_BYTES = 4u << 20;
}  // namespace

BigBuffer::BigBuffer(std::size_t bytes) : m_size(bytes) {
#ifdef __linux__
    if (bytes >= MAP_MIN_BYTES) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        // Only a hint: without huge pages the memory works all the same.
        (void)madvise(p, bytes, MADV_HUGEPAGE);
        m_data = static_cast<char*>(p);
        m_mapped = true;
        return;
    }
#endif
    // A zero size still gets one byte, so m_data is non-null while m_size stays 0.
    m_data = new char[bytes == 0 ? 1 : bytes];
}

BigBuffer::~BigBuffer() {
    release();
}

BigBuffer::BigBuffer(BigBuffer&& o) noexcept
    : m_data(std::exchange(o.m_data, nullptr)),
      m_size(std::exchange(o.m_size, 0)),
      m_mapped(std::exchange(o.m_mapped, false)) {}

BigBuffer& BigBuffer::operator=(BigBuffer&& o) noexcept {
    // Without this test, moving a buffer onto itself would free its own block and lose the
    // contents.
    if (this != &o) {
        release();
        m_data = std::exchange(o.m_data, nullptr);
        m_size = std::exchange(o.m_size, 0);
        m_mapped = std::exchange(o.m_mapped, false);
    }
    return *this;
}

void BigBuffer::release() noexcept {
    if (!m_data) return;
#ifdef __linux__
    if (m_mapped) {
        munmap(m_data, m_size);
        m_data = nullptr;
        return;
    }
#endif
    delete[] m_data;
    m_data = nullptr;
}

}  // namespace dovivi::dxf::detail
