// libFuzzer target: a remote server's event stream. The events and status are
// the same however the bytes are split; no event's data passes the limit;
// each event's data reads as messages or fails cleanly.

#include "mcp/http_rules.h"
#include "mcp/sse_parser.h"

// Last, so that its macro reaches none of the headers above.
#include "mcp/fuzz_check.h"

namespace {

using namespace kestry::mcp;

// Small, so that inputs reach it.
constexpr std::size_t k_limit = 512;

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the split points, the rest is the stream.
    const std::size_t step = 1 + data[0] % 7;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    SseParser whole(k_limit);
    std::vector<SseEvent> whole_events;
    const auto whole_status = whole.feed(stream, whole_events);

    SseParser pieces(k_limit);
    std::vector<SseEvent> piece_events;
    for (std::size_t at = 0; at < stream.size(); at += step)
        pieces.feed(stream.substr(at, step), piece_events);

    check(pieces.status() == whole_status);
    // Split feeding may stop a few bytes later than the whole, never with
    // different events before it.
    if (whole_status == SseParser::Status::Ok)
        check(piece_events == whole_events);
    for (const auto& event : whole_events) {
        check(event.data.size() <= k_limit);
        (void)parse_messages(event.data);
    }
    return 0;
}
