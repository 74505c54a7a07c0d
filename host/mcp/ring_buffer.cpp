/*
 * Keeps the newest bytes of a stream in a fixed circular store and reads them back as text.
 * append() writes at the end of the kept range and moves its start forward when old bytes are
 * overwritten; text() unrolls the range into one string, and last_lines() works on that copy.
 * m_dropped tells text() whether its first bytes may be the rest of a cut character.
 */
#include "mcp/ring_buffer.h"

#include <algorithm>
#include <vector>

namespace kestry::mcp {

namespace {

bool is_continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

bool is_blank(std::string_view line)
{
    return line.find_first_not_of(" \t\r\f\v") == std::string_view::npos;
}

}

RingBuffer::RingBuffer(std::size_t capacity)
    : m_capacity(capacity)
{
}

void RingBuffer::append(std::string_view bytes)
{
    // A ring of no capacity keeps nothing but still notes that bytes were lost; returning here
    // also keeps the "%" below from dividing by zero.
    if (m_capacity == 0 || bytes.empty()) {
        m_dropped = m_dropped || !bytes.empty();
        return;
    }
    if (m_storage.empty())
        m_storage.resize(m_capacity);
    if (bytes.size() >= m_capacity) {
        // Filling an empty ring exactly loses nothing: 4 bytes into a capacity of 4 leave
        // m_dropped false.
        m_dropped = m_dropped || m_size > 0 || bytes.size() > m_capacity;
        bytes.remove_prefix(bytes.size() - m_capacity);
        std::copy(bytes.begin(), bytes.end(), m_storage.begin());
        m_start = 0;
        m_size = m_capacity;
        return;
    }
    const std::size_t end = (m_start + m_size) % m_capacity;
    // With capacity 10, m_start 6 and m_size 2, `end` is 8: of five new bytes, two go to 8 and
    // three wrap to 0.
    const std::size_t first = std::min(bytes.size(), m_capacity - end);
    std::copy_n(bytes.begin(), first, m_storage.begin() + static_cast<std::ptrdiff_t>(end));
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.end(), m_storage.begin());
    m_size += bytes.size();
    if (m_size > m_capacity) {
        m_start = (m_start + (m_size - m_capacity)) % m_capacity;
        m_size = m_capacity;
        m_dropped = true;
    }
}

void RingBuffer::clear()
{
    m_start = 0;
    m_size = 0;
    m_dropped = false;
}

std::string RingBuffer::text() const
{
    std::string kept;
    kept.reserve(m_size);
    const std::size_t first = std::min(m_size, m_capacity - m_start);
    kept.append(m_storage, m_start, first);
    kept.append(m_storage, 0, m_size - first);
    if (m_dropped) {
        // One to three continuation bytes are the tail of a sequence whose
        // lead byte was dropped. A longer run was never valid UTF-8, and
        // cutting into it would hide what the server wrote.
        std::size_t skip = 0;
        while (skip < kept.size() && skip < 4 && is_continuation(kept[skip]))
            ++skip;
        if (skip < 4)
            kept.erase(0, skip);
    }
    return kept;
}

std::string RingBuffer::last_lines(std::size_t count) const
{
    const std::string kept = text();
    std::vector<std::string_view> lines;
    std::string_view rest(kept);
    // Walks from the end, so older lines are not looked at once `count` is met. The piece after a
    // final line feed is empty and is skipped as blank.
    while (!rest.empty() && lines.size() < count) {
        const std::size_t newline = rest.rfind('\n');
        const std::size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
        std::string_view line = rest.substr(begin);
        rest = rest.substr(0, newline == std::string_view::npos ? 0 : newline);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!is_blank(line))
            lines.push_back(line);
    }
    std::string joined;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (!joined.empty())
            joined += '\n';
        joined.append(*line);
    }
    return joined;
}

}
