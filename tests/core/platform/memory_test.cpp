// What the allocator keeps once large blocks are freed: a program that loads drawings of
// hundreds of megabytes must not keep their buffers resident after it is done with them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/platform/memory_hint.hpp"
#include "core/platform/platform.hpp"

// Under AddressSanitizer the allocator is the sanitizer's, which glibc's settings do not reach.
#if defined(__SANITIZE_ADDRESS__)
#define DOVIVI_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOVIVI_OWN_ALLOCATOR 1
#endif
#endif

namespace {

#if defined(__GLIBC__)
std::size_t mapped_bytes() {
    return mallinfo2().hblkhd;
}
#endif

TEST(KeepLargeBlocksApart, AFreedLargeBlockDoesNotPullTheNextOneIntoTheHeap) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the allocator's own mapping counts are glibc's";
#elif defined(DOVIVI_OWN_ALLOCATOR)
    GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
#else
    dovivi::platform::keep_large_blocks_apart();
    // Sizes from a load's columns down to a scene's largest array: without the call, freeing the
    // first one raises glibc's threshold above the rest, and they are carved out of the heap.
    for (const std::size_t bytes : {std::size_t{16} << 20, std::size_t{8} << 20, std::size_t{2} << 20}) {
        SCOPED_TRACE(bytes);
        void* first = std::malloc(bytes);
        ASSERT_NE(first, nullptr);
        std::memset(first, 1, bytes);
        std::free(first);
        const std::size_t before = mapped_bytes();
        void* next = std::malloc(bytes);
        ASSERT_NE(next, nullptr);
        std::memset(next, 1, bytes);
        EXPECT_GE(mapped_bytes(), before + bytes);
        std::free(next);
        EXPECT_EQ(mapped_bytes(), before);
    }
#endif
}

TEST(ReleasePages, DropsTheWholePagesInsideTheRangeAndNothingAroundThem) {
    // A buffer of its own mapping, as a drawing's feature vector is; the range starts and ends
    // inside pages, as a vector's spare capacity does.
#if defined(__linux__)
    const auto PAGE = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#else
    const std::size_t PAGE = 4096;
#endif
    const std::size_t BYTES = 64 * PAGE;
    std::vector<unsigned char> buf(BYTES, 0xAB);
    const std::size_t from = 3 * PAGE + 100, to = 40 * PAGE + 7;
    dovivi::detail::release_pages(buf.data() + from, to - from);
    const auto first_whole = (reinterpret_cast<std::uintptr_t>(buf.data() + from) + PAGE - 1) / PAGE * PAGE;
    const auto last_whole = reinterpret_cast<std::uintptr_t>(buf.data() + to) / PAGE * PAGE;
    std::size_t outside_changed = 0, inside_kept = 0;
    for (std::size_t i = 0; i < BYTES; ++i) {
        const auto at = reinterpret_cast<std::uintptr_t>(buf.data() + i);
        const bool released = at >= first_whole && at < last_whole;
        if (!released && buf[i] != 0xAB) ++outside_changed;
        if (released && buf[i] != 0) ++inside_kept;
    }
    EXPECT_EQ(outside_changed, 0u);
#if defined(__linux__)
    EXPECT_EQ(inside_kept, 0u);  // handed back: read as zeros
#endif
}

}  // namespace
