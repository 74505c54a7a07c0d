#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestry::mcp {

using Json = nlohmann::json;
// A clock reading given by the caller: this code keeps no timers.
using Instant = std::chrono::steady_clock::time_point;

// Error codes this client sends.
inline constexpr int k_invalid_request = -32600;
inline constexpr int k_method_not_found = -32601;

// Deeper values are refused before they are parsed: copying, comparing and
// writing JSON recurse, and a server could send a line of ten million "[".
inline constexpr std::size_t k_max_json_depth = 512;

// Whether `text` opens more than k_max_json_depth brackets at once. Counts
// brackets outside strings; enough to bound the depth of anything the parser
// would accept.
bool nested_too_deeply(std::string_view text);

struct RpcError {
    std::int64_t code { 0 };
    std::string message;
    Json data;
    bool operator==(const RpcError&) const = default;
};

// An answer to a request. `id` is as the server sent it (an integer or a
// string; null for an error about a message it could not read).
struct Response {
    Json id;
    // The result, or the error.
    std::variant<Json, RpcError> outcome;

    bool is_error() const
    {
        return std::holds_alternative<RpcError>(outcome);
    }
};

// A request from the server, which expects an answer with the same id.
struct Request {
    Json id;
    std::string method;
    // An object or array; null when the server sent none.
    Json params;
};

struct Notification {
    std::string method;
    Json params;
};

// A line that is no JSON-RPC 2.0 message, or one this client does not take
// (a batch). It is reported, never answered: its id, if any, may be a
// response's as well as a request's.
struct Invalid {
    std::string reason;
};

using Message = std::variant<Response, Request, Notification, Invalid>;

// One line from the server, classified. Never throws.
Message classify(std::string_view line);
// The JSON of one line, or why it is none; a transport that hands on parsed
// messages reads its lines with this.
std::variant<Json, Invalid> parse_line(std::string_view line);
// A message already parsed, classified as a line would be.
Message classify_message(Json message);

// The compact text of a message; invalid UTF-8 in strings becomes U+FFFD.
std::string encode(const Json& message);
// The same with the "\n" that ends it on a stdio server's input.
std::string encode_line(const Json& message);

Json make_request(std::int64_t id, std::string_view method, Json params = Json::object());
// A notification without parameters leaves "params" out.
Json make_notification(std::string_view method, Json params = nullptr);
Json make_cancelled(std::int64_t request_id, std::string_view reason);
Json make_result(const Json& id, Json result);
Json make_error(const Json& id, std::int64_t code, std::string_view message);

// What this client answers a request from the server: `{}` to "ping", error
// -32601 to anything else (it declares no capabilities that invite more).
Json answer_request(const Request& request);

// Requests in flight, by id. Ids are increasing integers from 1, never reused
// in a session.
class PendingRequests {
public:
    struct Entry {
        std::int64_t id { 0 };
        std::string method;
        Instant sent_at {};
    };

    enum class Match {
        // The response answers this entry, which is removed.
        Found,
        // No request with this id was sent, or it was answered already.
        UnknownId,
        // The request was cancelled; its late answer is to be ignored.
        Cancelled,
    };

    struct Taken {
        Match match { Match::UnknownId };
        std::optional<Entry> entry;
    };

    // Takes the next id and records the request under it.
    std::int64_t add(std::string method, Instant sent_at);
    // Matches a response's id: integers only, as this client sends no other.
    Taken take(const Json& id);
    // Forgets the request and remembers that answers to it are late. False
    // when it was not in flight.
    bool cancel(std::int64_t id);
    // Forgets every request, as when the server stops.
    void clear();

    const Entry* find(std::int64_t id) const;
    const std::map<std::int64_t, Entry>& entries() const
    {
        return m_entries;
    }
    std::size_t size() const
    {
        return m_entries.size();
    }

private:
    std::int64_t m_next_id { 1 };
    std::map<std::int64_t, Entry> m_entries;
    // A server may never answer a cancelled request: only the latest are
    // remembered, so a long session does not collect them without end.
    std::deque<std::int64_t> m_cancelled;
};

// How many cancelled ids are remembered for their late answers.
inline constexpr std::size_t k_remembered_cancellations = 256;

}
