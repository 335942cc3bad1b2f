#pragma once
#include <QtGlobal>

#include <cstddef>
#include <cstring>
#include <string_view>

// A growable byte buffer for the tens of megabytes of a big grid page. Fresh
// memory costs a fault for every page first written, and a buffer that
// large is always fresh memory: on Linux it is asked for in large pages (a
// few faults instead of thousands) and grown in place where it can be.
// Elsewhere it is plain heap memory.
namespace vorn::clientsgrid {

class BigBuffer
{
public:
    BigBuffer() = default;
    explicit BigBuffer(size_t capacity) { reserve(capacity); }
    ~BigBuffer();
    BigBuffer(const BigBuffer &) = delete;
    BigBuffer &operator=(const BigBuffer &) = delete;

    // Room for at least n bytes in all.
    void reserve(size_t n)
    {
        if (n > m_cap)
            grow(n);
    }
    void append(const char *s, size_t n)
    {
        if (m_size + n > m_cap)
            grow(m_size + n);
        std::memcpy(m_data + m_size, s, n);
        m_size += n;
    }
    void append(std::string_view s) { append(s.data(), s.size()); }
    void push_back(char c)
    {
        if (m_size + 1 > m_cap)
            grow(m_size + 1);
        m_data[m_size++] = c;
    }
    // n more bytes at the end, not yet written; their start.
    char *extend(size_t n)
    {
        if (m_size + n > m_cap)
            grow(m_size + n);
        char *at = m_data + m_size;
        m_size += n;
        return at;
    }
    void truncate(size_t n)
    {
        if (n < m_size)
            m_size = n;
    }

    const char *data() const { return m_data; }
    char *data() { return m_data; }
    size_t size() const { return m_size; }
    std::string_view view() const { return std::string_view(m_data, m_size); }

private:
    void grow(size_t atLeast);

    char *m_data = nullptr;
    size_t m_size = 0;
    size_t m_cap = 0;
    bool m_mapped = false;
};

} // namespace vorn::clientsgrid
