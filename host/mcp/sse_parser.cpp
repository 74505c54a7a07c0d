/*
 * Turns stream bytes into events, keeping all progress in members so that a chunk may end
 * anywhere. feed strips a leading mark, gathers bytes into m_line and calls take_line at each line
 * end; take_line stores the field, and an empty line makes dispatch emit what has gathered. Events
 * completed before the limit is passed stay in the caller's vector.
 */
#include "mcp/sse_parser.h"

namespace kestry::mcp {

namespace {

constexpr std::string_view k_bom = "\xEF\xBB\xBF";

}

SseParser::SseParser(std::size_t max_event_bytes)
    : m_max_event_bytes(max_event_bytes)
{
}

SseParser::Status SseParser::feed(std::string_view chunk, std::vector<SseEvent>& events)
{
    if (m_status != Status::Ok)
        return m_status;
    // The mark may itself arrive split; hold its bytes until it is whole or
    // proves to be something else.
    while (m_at_start && !chunk.empty()) {
        m_bom_seen.push_back(chunk.front());
        chunk.remove_prefix(1);
        if (m_bom_seen.size() > k_bom.size() || k_bom.substr(0, m_bom_seen.size()) != m_bom_seen) {
            m_at_start = false;
            const std::string held = std::move(m_bom_seen);
            // The held bytes include the one just taken from the chunk. With m_at_start already
            // false, this call reads them as ordinary text, and the loop below goes on with the
            // rest.
            if (feed(held, events) != Status::Ok)
                return m_status;
            break;
        }
        if (m_bom_seen.size() == k_bom.size())
            m_at_start = false;
    }
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        const char c = chunk[i];
        if (m_after_cr) {
            m_after_cr = false;
            if (c == '\n')
                continue;
        }
        if (c == '\r' || c == '\n') {
            m_after_cr = c == '\r';
            take_line(events);
            if (m_status != Status::Ok)
                return m_status;
            continue;
        }
        // Take the run up to the next line end at once.
        std::size_t end = i;
        while (end < chunk.size() && chunk[end] != '\r' && chunk[end] != '\n')
            ++end;
        m_line.append(chunk.substr(i, end - i));
        // Counts the unfinished line, field name included, plus the data already joined, so a line
        // that never ends is refused too. At a limit of 16, "data: 0123456789" just fits.
        if (m_line.size() + m_data.size() > m_max_event_bytes)
            return m_status = Status::TooLarge;
        // The loop's own increment then lands on the line end, or past the chunk.
        i = end - 1;
    }
    return m_status;
}

void SseParser::take_line(std::vector<SseEvent>& events)
{
    std::string line;
    line.swap(m_line);
    if (line.empty()) {
        dispatch(events);
        return;
    }
    if (line[0] == ':')
        return;
    const auto colon = line.find(':');
    // Without a colon, npos makes the whole line the field name and the value stays empty.
    const std::string_view field = std::string_view(line).substr(0, colon);
    std::string_view value;
    if (colon != std::string::npos) {
        value = std::string_view(line).substr(colon + 1);
        if (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
    }
    if (field == "data") {
        // Tests the flag, not the text: two empty data lines must still give "\n".
        if (m_has_data)
            m_data.push_back('\n');
        m_data.append(value);
        m_has_data = true;
        if (m_data.size() > m_max_event_bytes)
            m_status = Status::TooLarge;
    } else if (field == "event") {
        m_type = value;
    } else if (field == "id") {
        if (value.find('\0') == std::string_view::npos)
            m_last_id = value;
    }
    // "retry" and unknown fields: this client does not reconnect a stream
    // by itself, and ignores what it does not know.
}

void SseParser::dispatch(std::vector<SseEvent>& events)
{
    if (m_has_data) {
        SseEvent event;
        if (!m_type.empty())
            event.type = std::move(m_type);
        event.data = std::move(m_data);
        // Copied, not moved, since later events carry the same id.
        event.id = m_last_id;
        events.push_back(std::move(event));
    }
    // Runs without data too, so that a dropped event's type does not reach the next one.
    m_type.clear();
    m_data.clear();
    m_has_data = false;
}

}
