/*
 * Grows and frees BigBuffer's storage: realloc below 1 MiB, and on Linux anonymous mappings in 2
 * MiB multiples from there on; m_mapped tells which kind m_data is.
 */
#include "pages/clients/bigbuffer.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#if defined(Q_OS_LINUX) && __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define VORN_BIGBUFFER_MMAP 1
#endif

namespace vorn::clientsgrid {

namespace {
constexpr size_t kLargePage = size_t(2) << 20;
// Below this a buffer stays on the heap.
constexpr size_t kMapFrom = size_t(1) << 20;
} // namespace

BigBuffer::~BigBuffer()
{
#ifdef VORN_BIGBUFFER_MMAP
    if (m_mapped) {
        munmap(m_data, m_cap);
        return;
    }
#endif
    std::free(m_data);
}

void BigBuffer::grow(size_t atLeast)
{
    // Growth is by half at least: a 1 MiB buffer asked for one byte more becomes 1.5 MiB, which
    // the rounding below makes 2 MiB.
    size_t cap = std::max(atLeast, m_cap + m_cap / 2);
#ifdef VORN_BIGBUFFER_MMAP
    if (cap >= kMapFrom) {
        cap = (cap + kLargePage - 1) / kLargePage * kLargePage;
        void *map = MAP_FAILED;
        if (m_mapped) {
            map = mremap(m_data, m_cap, cap, MREMAP_MAYMOVE);
        } else {
            map = mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            // The heap contents move into the new mapping, and the heap block is freed only once
            // the mapping exists; if the mapping fails, the old block stays and bad_alloc is
            // thrown.
            if (map != MAP_FAILED && m_size > 0)
                std::memcpy(map, m_data, m_size);
            if (map != MAP_FAILED)
                std::free(m_data);
        }
        if (map == MAP_FAILED)
            throw std::bad_alloc();
        madvise(map, cap, MADV_HUGEPAGE);
        m_data = static_cast<char *>(map);
        m_cap = cap;
        m_mapped = true;
        return;
    }
#endif
    void *p = std::realloc(m_data, cap);
    if (!p)
        throw std::bad_alloc();
    m_data = static_cast<char *>(p);
    m_cap = cap;
}

} // namespace vorn::clientsgrid
