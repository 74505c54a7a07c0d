/*
 * Cuts a server's output, which arrives in chunks of any size, into lines, and caps how long a
 * line may get. feed() returns the lines completed so far and holds the unfinished rest in
 * m_pending; finish() is called when the output ends and tells whether something was left over.
 * Once the status leaves Open it does not change again, and further chunks are ignored.
 */
#include "mcp/line_framing.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kestry::mcp {

namespace {

std::string size_text(std::size_t bytes)
{
    constexpr std::size_t mebibyte = 1024 * 1024;
    // Only whole mebibytes are shortened: 20971520 becomes "20 MiB", while 1572864 stays in bytes
    // and is not rounded.
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}

std::string framing_status_message(FramingStatus status, std::size_t max_line_length)
{
    switch (status) {
    case FramingStatus::Open:
        return "The server's output is open.";
    case FramingStatus::LineTooLong:
        return "The server sent a message longer than " + size_text(max_line_length)
            + ", so Kestry stopped reading its output.";
    case FramingStatus::Ended:
        return "The server closed its output.";
    case FramingStatus::EndedMidLine:
        return "The server closed its output in the middle of a message.";
    }
    return {};
}

LineFramer::LineFramer(std::size_t max_line_length)
    : m_max_line_length(max_line_length)
{
}

// An unfinished line of `length` bytes ending in `last` can still end within
// the cap, counting the "\r" that a "\n" would strip.
bool LineFramer::fits(std::size_t length, char last) const
{
    if (length <= m_max_line_length)
        return true;
    // With a cap of 10, 11 bytes ending in "\r" are kept, since a "\n" coming next makes them a
    // line of 10.
    return length == m_max_line_length + 1 && last == '\r';
}

void LineFramer::keep(std::string_view bytes)
{
    const std::size_t needed = m_pending.size() + bytes.size();
    if (needed > m_pending.capacity()) {
        // Grow geometrically, but never past what a line within the cap
        // needs: std::string's own growth could double a 20 MiB buffer to 40.
        const std::size_t ceiling = m_max_line_length + 1;
        // With a cap of 1000, a capacity of 600 and 700 bytes needed, doubling asks for 1200 and
        // the ceiling cuts that to 1001. It cannot cut below what is needed, because feed() has
        // checked the length first.
        const std::size_t wanted = std::min(std::max(needed, 2 * m_pending.capacity()), ceiling);
        std::string bigger;
        bigger.reserve(wanted);
        bigger.append(m_pending);
        m_pending.swap(bigger);
    }
    m_pending.append(bytes);
}

void LineFramer::emit(std::string line, std::vector<std::string>& lines)
{
    // Stripped before the test for emptiness, so that a bare "\r\n" yields no line.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (!line.empty())
        lines.push_back(std::move(line));
}

FramedLines LineFramer::feed(std::string_view chunk)
{
    FramedLines out;
    while (m_status == FramingStatus::Open && !chunk.empty()) {
        const auto* newline = static_cast<const char*>(std::memchr(chunk.data(), '\n', chunk.size()));
        const std::size_t piece_length = newline ? static_cast<std::size_t>(newline - chunk.data()) : chunk.size();
        const std::string_view piece = chunk.substr(0, piece_length);
        const std::size_t length = m_pending.size() + piece.size();
        // The last byte may have come with an earlier chunk: after "ab\r", a chunk starting with
        // "\n" has an empty piece, and the "\r" is found in m_pending.
        const char last = !piece.empty() ? piece.back() : (!m_pending.empty() ? m_pending.back() : '\0');
        const bool within = newline ? length - (last == '\r' ? 1 : 0) <= m_max_line_length : fits(length, last);
        // The rest of the chunk is dropped, but lines completed before the long one are still
        // returned.
        if (!within) {
            m_status = FramingStatus::LineTooLong;
            m_pending = std::string();
            break;
        }
        if (!newline) {
            keep(piece);
            break;
        }
        if (m_pending.empty()) {
            emit(std::string(piece), out.lines);
        } else {
            keep(piece);
            emit(std::exchange(m_pending, std::string()), out.lines);
        }
        chunk.remove_prefix(piece_length + 1);
    }
    out.status = m_status;
    return out;
}

FramingStatus LineFramer::finish()
{
    if (m_status == FramingStatus::Open) {
        // Text without its closing "\n" is not handed out as a line, as it may be only part of a
        // message.
        m_status = m_pending.empty() ? FramingStatus::Ended : FramingStatus::EndedMidLine;
        m_pending = std::string();
    }
    return m_status;
}

}
