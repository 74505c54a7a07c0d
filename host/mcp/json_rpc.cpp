/*
 * Turns lines from a server into typed JSON-RPC messages, builds the messages that go back, and
 * pairs answers with the requests they belong to. A line passes a depth scan, then the parser,
 * then a sort by its members; the first step that fails ends it as an Invalid with a reason. The
 * builders return Json values, which become text only in encode or encode_line. PendingRequests
 * issues the id to hand to make_request, and later takes the id of the Response. It holds no lock,
 * so callers on several threads must serialise their calls.
 */
#include "mcp/json_rpc.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kestry::mcp {

namespace {

// Floats fail even when whole: 1.0 is no integer here. Null fails too; classify_message makes the
// one exception for it.
bool is_request_id(const Json& id)
{
    return id.is_string() || id.is_number_integer();
}

// Yields an RpcError for whatever value it gets, so a malformed error still settles its request. A
// bare "boom" ends up in data, with code 0.
RpcError read_error(Json error)
{
    RpcError read;
    if (!error.is_object()) {
        read.message = "The server answered with an error it did not describe.";
        read.data = std::move(error);
        return read;
    }
    // The parser stores non-negative integers as unsigned. One above the signed range is clamped,
    // so 18446744073709551615 becomes 9223372036854775807 instead of wrapping to -1.
    if (const auto code = error.find("code"); code != error.end() && code->is_number_integer())
        read.code = code->is_number_unsigned() ? static_cast<std::int64_t>(
                        std::min<std::uint64_t>(code->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
                                               : code->get<std::int64_t>();
    if (const auto message = error.find("message"); message != error.end() && message->is_string())
        read.message = message->get<std::string>();
    else
        read.message = "The server answered with an error it did not describe.";
    // Absent data leaves the null default, so it looks the same as an explicit null.
    if (const auto data = error.find("data"); data != error.end())
        read.data = std::move(*data);
    return read;
}

}

bool nested_too_deeply(std::string_view text)
{
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            // An escape covers exactly one character: in \\" the second backslash is used up, and
            // the quote does close the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            // The 512th open bracket passes and the 513th refuses the text, without reading the
            // rest.
            if (++depth > k_max_json_depth)
                return true;
            break;
        case ']':
        case '}':
            // Stray closers are left for the parser to reject; without this check the unsigned
            // depth would wrap to a huge value.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

std::variant<Json, Invalid> parse_line(std::string_view line)
{
    if (nested_too_deeply(line))
        return Invalid { "The message is nested more than " + std::to_string(k_max_json_depth) + " levels deep." };
    // The false turns exceptions off: bad input comes back as a discarded value, which the next
    // check catches.
    Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded())
        return Invalid { "The line is not JSON." };
    return message;
}

Message classify(std::string_view line)
{
    auto parsed = parse_line(line);
    if (auto* invalid = std::get_if<Invalid>(&parsed))
        return std::move(*invalid);
    return classify_message(std::move(std::get<Json>(parsed)));
}

// Takes the message by value so that its members can be moved out. A method decides first: with
// one present, any result or error is ignored.
Message classify_message(Json message)
{
    if (message.is_array())
        return Invalid { "The line is a batch of messages, which this client does not take." };
    if (!message.is_object())
        return Invalid { "The line is not a JSON object." };

    const auto version = message.find("jsonrpc");
    // The string check must come before get_ref, which throws on another type.
    if (version == message.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0")
        return Invalid { "The message does not say \"jsonrpc\": \"2.0\"." };

    const auto id = message.find("id");
    const bool has_id = id != message.end();

    if (const auto method = message.find("method"); method != message.end()) {
        if (!method->is_string())
            return Invalid { "The message's method is not a string." };
        Json params = nullptr;
        if (const auto found = message.find("params"); found != message.end()) {
            // An explicit null is refused here; only leaving params out gives null params.
            if (!found->is_object() && !found->is_array())
                return Invalid { "The message's params are neither an object nor an array." };
            params = std::move(*found);
        }
        // Presence counts, not value: a method with "id": null is an invalid request, not a
        // notification.
        if (!has_id)
            return Notification { std::move(method->get_ref<std::string&>()), std::move(params) };
        if (!is_request_id(*id))
            return Invalid { "The request's id is neither a string nor an integer." };
        return Request { std::move(*id), std::move(method->get_ref<std::string&>()), std::move(params) };
    }

    if (!has_id)
        return Invalid { "The message has neither a method nor an id." };
    const auto result = message.find("result");
    const auto error = message.find("error");
    const bool has_result = result != message.end();
    const bool has_error = error != message.end();
    // Equal flags mean both or neither. A "result": null counts as a result, since only presence
    // is tested.
    if (has_result == has_error)
        return Invalid { has_result ? "The response holds both a result and an error."
                                    : "The response holds neither a result nor an error." };
    // A server that could not read a message answers with a null id.
    if (!is_request_id(*id) && !(has_error && id->is_null()))
        return Invalid { "The response's id is neither a string nor an integer." };
    if (has_error)
        return Response { std::move(*id), read_error(std::move(*error)) };
    return Response { std::move(*id), std::move(*result) };
}

std::string encode(const Json& message)
{
    // Without the replace handler, dump throws on invalid UTF-8. Line breaks inside strings come
    // out escaped, so the text stays on one line.
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string encode_line(const Json& message)
{
    std::string line = encode(message);
    line += '\n';
    return line;
}

Json make_request(std::int64_t id, std::string_view method, Json params)
{
    Json request = { { "jsonrpc", "2.0" }, { "id", id }, { "method", method } };
    if (!params.is_null())
        request["params"] = std::move(params);
    return request;
}

Json make_notification(std::string_view method, Json params)
{
    Json notification = { { "jsonrpc", "2.0" }, { "method", method } };
    if (!params.is_null())
        notification["params"] = std::move(params);
    return notification;
}

Json make_cancelled(std::int64_t request_id, std::string_view reason)
{
    // The id travels inside params: a top-level id would make this a request.
    return make_notification("notifications/cancelled", { { "requestId", request_id }, { "reason", reason } });
}

Json make_result(const Json& id, Json result)
{
    return { { "jsonrpc", "2.0" }, { "id", id }, { "result", std::move(result) } };
}

Json make_error(const Json& id, std::int64_t code, std::string_view message)
{
    return { { "jsonrpc", "2.0" }, { "id", id }, { "error", { { "code", code }, { "message", message } } } };
}

Json answer_request(const Request& request)
{
    if (request.method == "ping")
        return make_result(request.id, Json::object());
    return make_error(request.id, k_method_not_found, "Method not found");
}

std::int64_t PendingRequests::add(std::string method, Instant sent_at)
{
    // The counter advances on each call and clear leaves it alone, so an answer from before a
    // clear cannot match a newer request.
    const std::int64_t id = m_next_id++;
    m_entries.emplace(id, Entry { id, std::move(method), sent_at });
    return id;
}

// An id is in flight or remembered as cancelled, not both, since cancel moves it from one to the
// other.
PendingRequests::Taken PendingRequests::take(const Json& id)
{
    if (!id.is_number_integer())
        return {};
    // Converting such a value to a signed key would change it: 18446744073709551615 would become
    // -1.
    if (id.is_number_unsigned() && id.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return {};
    const auto key = id.get<std::int64_t>();
    if (const auto found = m_entries.find(key); found != m_entries.end()) {
        // The entry is moved out first, because erase invalidates the iterator.
        Taken taken { Match::Found, std::move(found->second) };
        m_entries.erase(found);
        return taken;
    }
    if (const auto cancelled = std::find(m_cancelled.begin(), m_cancelled.end(), key); cancelled != m_cancelled.end()) {
        m_cancelled.erase(cancelled);
        return { Match::Cancelled, std::nullopt };
    }
    return {};
}

bool PendingRequests::cancel(std::int64_t id)
{
    // Only an id that was in flight goes on, so a second cancel cannot store it twice. Telling the
    // server is left to the caller, with make_cancelled.
    if (m_entries.erase(id) == 0)
        return false;
    m_cancelled.push_back(id);
    if (m_cancelled.size() > k_remembered_cancellations)
        m_cancelled.pop_front();
    return true;
}

void PendingRequests::clear()
{
    m_entries.clear();
    m_cancelled.clear();
}

// The pointer holds until take, cancel or clear removes that entry; adding others does not move
// it.
const PendingRequests::Entry* PendingRequests::find(std::int64_t id) const
{
    const auto found = m_entries.find(id);
    return found == m_entries.end() ? nullptr : &found->second;
}

}
