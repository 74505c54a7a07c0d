#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestry::mcp {

// One event of a text/event-stream body.
struct SseEvent {
    // "message" unless the server named it.
    std::string type { "message" };
    // The event's data lines joined by "\n".
    std::string data;
    // The last id the stream set, carried by every later event until changed.
    std::string id;
    bool operator==(const SseEvent&) const = default;
};

// Reads an event stream in whatever pieces the network delivers: a line, a
// "\r\n" or a UTF-8 character may be split across chunks. Lines end in
// "\r\n", "\n" or a lone "\r"; a leading byte-order mark is skipped.
class SseParser {
public:
    enum class Status {
        Ok,
        // One event (or one line) outgrew the limit; the parser stays in
        // this state and reads nothing more.
        TooLarge,
    };

    explicit SseParser(std::size_t max_event_bytes);

    // Appends the events the chunk completes to `events`.
    Status feed(std::string_view chunk, std::vector<SseEvent>& events);
    Status status() const
    {
        return m_status;
    }

private:
    void take_line(std::vector<SseEvent>& events);
    void dispatch(std::vector<SseEvent>& events);

    std::size_t m_max_event_bytes;
    Status m_status { Status::Ok };
    std::string m_line;
    // A "\r" ended the last line; a "\n" right after it belongs to it.
    bool m_after_cr { false };
    bool m_at_start { true };
    std::string m_bom_seen;
    std::string m_type;
    std::string m_data;
    bool m_has_data { false };
    std::string m_last_id;
};

}
