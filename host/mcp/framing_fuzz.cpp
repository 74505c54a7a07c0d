// libFuzzer target: a server's output, framed into lines and classified.
// The framer yields the same lines and status however the bytes are split,
// never a line over its cap; every line classifies without a crash, and a
// message survives being written and read again; a session fed the lines
// never crashes and only ever sends messages that read back as messages.

#include "mcp/json_rpc.h"
#include "mcp/line_framing.h"
#include "mcp/session.h"

#include <chrono>

// Last, so that its macro reaches none of the headers above.
#include "mcp/fuzz_check.h"

namespace {

using namespace kestry::mcp;

std::vector<std::string> frame(LineFramer& framer, const std::vector<std::string_view>& pieces)
{
    std::vector<std::string> lines;
    for (const auto piece : pieces) {
        auto framed = framer.feed(piece);
        check(framed.status == framer.status());
        lines.insert(lines.end(), framed.lines.begin(), framed.lines.end());
    }
    framer.finish();
    return lines;
}

// The message written again from its parts.
Json rebuilt(const Message& message)
{
    if (const auto* response = std::get_if<Response>(&message)) {
        if (const auto* error = std::get_if<RpcError>(&response->outcome))
            return make_error(response->id, error->code, error->message);
        return make_result(response->id, std::get<Json>(response->outcome));
    }
    if (const auto* request = std::get_if<Request>(&message)) {
        Json json = { { "jsonrpc", "2.0" }, { "id", request->id }, { "method", request->method } };
        if (!request->params.is_null())
            json["params"] = request->params;
        return json;
    }
    const auto& notification = std::get<Notification>(message);
    return make_notification(notification.method, notification.params);
}

bool same(const Message& a, const Message& b)
{
    if (a.index() != b.index())
        return false;
    if (const auto* response = std::get_if<Response>(&a)) {
        const auto& other = std::get<Response>(b);
        if (response->id != other.id || response->outcome.index() != other.outcome.index())
            return false;
        if (const auto* error = std::get_if<RpcError>(&response->outcome))
            return error->code == std::get<RpcError>(other.outcome).code
                && error->message == std::get<RpcError>(other.outcome).message;
        return std::get<Json>(response->outcome) == std::get<Json>(other.outcome);
    }
    if (const auto* request = std::get_if<Request>(&a)) {
        const auto& other = std::get<Request>(b);
        return request->id == other.id && request->method == other.method && request->params == other.params;
    }
    const auto& notification = std::get<Notification>(a);
    const auto& other = std::get<Notification>(b);
    return notification.method == other.method && notification.params == other.params;
}

void check_sent(const Step& step)
{
    for (const auto& message : step.outgoing) {
        const auto line = encode_line(message);
        check(line.find('\n') == line.size() - 1);
        check(!std::holds_alternative<Invalid>(classify(line)));
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // A small cap for some inputs, so that its edge is reached often.
    const std::size_t cap = size > 0 && data[0] < 32 ? 1 + data[0] * 4u : k_max_line_length;

    LineFramer whole(cap);
    const auto lines = frame(whole, { bytes });
    const std::size_t first_cut = size > 1 ? data[1] % (size + 1) : 0;
    const std::size_t second_cut = size > 2 ? first_cut + data[2] % (size - first_cut + 1) : first_cut;
    LineFramer split(cap);
    const auto split_lines = frame(split,
        { bytes.substr(0, first_cut), bytes.substr(first_cut, second_cut - first_cut), bytes.substr(second_cut) });
    check(lines == split_lines);
    check(whole.status() == split.status());
    check(whole.pending_capacity() <= std::max<std::size_t>(cap + 1, 32));

    const Instant start = Instant {} + std::chrono::hours(1);
    Session session("fuzz");
    check_sent(session.start(start));
    bool called = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        check(!line.empty() && line.size() <= cap && line.find('\n') == std::string::npos);

        const auto message = classify(line);
        if (!std::holds_alternative<Invalid>(message)) {
            const auto again = classify(encode(rebuilt(message)));
            check(same(message, again));
        }

        const Instant now = start + std::chrono::seconds(i);
        const auto step = session.receive(message, now);
        check_sent(step);
        if (session.state() == SessionState::Ready && !session.tools().empty() && !called) {
            called = true;
            const auto call = session.call_tool(session.tools().front().name, Json::object(), now);
            check(call.ok());
            check_sent({ { call.value().request }, {} });
        }
        check((session.state() == SessionState::Failed) == !session.failure().empty());
    }
    // Whatever is still in flight after the limits are applied has time left.
    const Instant late = start + std::chrono::seconds(lines.size()) + std::chrono::minutes(11);
    check_sent(session.expire(late));
    for (const auto& pending : session.pending())
        check(pending.deadline > late);
    return 0;
}
