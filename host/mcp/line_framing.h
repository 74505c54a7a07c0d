#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestry::mcp {

// A stdio server writes one JSON-RPC message per line. No real message comes
// near this; the cap keeps a server that never ends a line from taking the
// host's memory.
inline constexpr std::size_t k_max_line_length = 32u * 1024 * 1024;

enum class FramingStatus {
    Open,
    // A line went past the cap. Nothing more is read: the caller stops the
    // server.
    LineTooLong,
    // finish() with nothing pending.
    Ended,
    // finish() with an unterminated line pending: the server stopped in the
    // middle of a message, which is dropped.
    EndedMidLine,
};

// What to tell the user about a status, in one sentence.
std::string framing_status_message(FramingStatus status, std::size_t max_line_length = k_max_line_length);

struct FramedLines {
    // Complete lines in order, without their "\n" or a "\r" before it. Empty
    // lines are not messages and are left out.
    std::vector<std::string> lines;
    FramingStatus status { FramingStatus::Open };
};

// Splits a byte stream, read in chunks of any size, into lines. Each byte is
// looked at once: a chunk is searched for line feeds, never the part of a
// line already kept. The kept part of an unfinished line never holds more
// than the cap plus one byte (a "\r" that may end it).
class LineFramer {
public:
    explicit LineFramer(std::size_t max_line_length = k_max_line_length);

    // Once the status is no longer Open, further chunks are ignored.
    FramedLines feed(std::string_view chunk);
    // The end of the stream.
    FramingStatus finish();

    FramingStatus status() const
    {
        return m_status;
    }
    std::size_t max_line_length() const
    {
        return m_max_line_length;
    }
    // The unfinished line kept so far, and the memory reserved for it.
    std::size_t pending_size() const
    {
        return m_pending.size();
    }
    std::size_t pending_capacity() const
    {
        return m_pending.capacity();
    }

private:
    bool fits(std::size_t length, char last) const;
    void keep(std::string_view bytes);
    void emit(std::string line, std::vector<std::string>& lines);

    std::size_t m_max_line_length;
    std::string m_pending;
    FramingStatus m_status { FramingStatus::Open };
};

}
