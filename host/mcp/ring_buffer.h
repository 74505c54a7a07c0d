#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestry::mcp {

// How much of a server's error output is kept: enough for the last screens of
// a stack trace, small enough to keep for every server.
inline constexpr std::size_t k_error_output_capacity = 64 * 1024;

// Keeps the last bytes a server wrote to its error output, which is always
// drained so that a chatty server never blocks on a full pipe. Storage is
// taken on the first write and never grows.
class RingBuffer {
public:
    explicit RingBuffer(std::size_t capacity = k_error_output_capacity);

    void append(std::string_view bytes);
    void clear();

    // The kept bytes, oldest first. Once older bytes have been dropped, the
    // text starts at the next UTF-8 sequence rather than in the middle of
    // one; invalid UTF-8 written by the server is returned as written.
    std::string text() const;
    // The last `count` lines that hold more than white space, joined by "\n",
    // without line ends: for a status line under a server that failed.
    std::string last_lines(std::size_t count) const;

    std::size_t size() const
    {
        return m_size;
    }
    std::size_t capacity() const
    {
        return m_capacity;
    }
    // Older bytes were overwritten.
    bool dropped() const
    {
        return m_dropped;
    }

private:
    std::size_t m_capacity;
    std::string m_storage;
    std::size_t m_start { 0 };
    std::size_t m_size { 0 };
    bool m_dropped { false };
};

}
