#pragma once

#include "core/result.h"
#include "mcp/json_rpc.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestry::mcp {

// The revision this client asks for, and every revision it accepts in the
// server's answer: the older ones differ in nothing this client sends.
inline constexpr char k_protocol_version[] = "2025-11-25";
inline constexpr std::array<std::string_view, 4> k_accepted_protocol_versions {
    "2025-11-25",
    "2025-06-18",
    "2025-03-26",
    "2024-11-05",
};

// How long the server has to answer "initialize" and each page of the tool
// list.
inline constexpr std::chrono::seconds k_handshake_limit { 30 };
// How long a tool call may go without an answer or a progress notice...
inline constexpr std::chrono::seconds k_call_limit { 60 };
// ...and how long it may take in all, however often it reports progress.
inline constexpr std::chrono::minutes k_call_ceiling { 10 };
// Far more pages than any server needs; a server that keeps inventing
// cursors is stopped here.
inline constexpr std::size_t k_max_tool_list_pages = 1000;

// Hints from the server about what a tool does, as far as the server is
// trusted. Absent when the server left them out or sent no boolean.
struct ToolAnnotations {
    std::optional<std::string> title;
    std::optional<bool> read_only_hint;
    std::optional<bool> destructive_hint;
    std::optional<bool> idempotent_hint;
    std::optional<bool> open_world_hint;
    bool operator==(const ToolAnnotations&) const = default;
};

struct Tool {
    std::string name;
    // The tool's own title, else the older annotations' title.
    std::optional<std::string> title;
    std::string description;
    Json input_schema;
    // Null when the server declares none.
    Json output_schema;
    ToolAnnotations annotations;

    // The hints with the protocol's defaults for those left out. Destructive
    // and idempotent mean something only for a tool that writes.
    bool read_only() const
    {
        return annotations.read_only_hint.value_or(false);
    }
    bool destructive() const
    {
        return !read_only() && annotations.destructive_hint.value_or(true);
    }
    bool idempotent() const
    {
        return read_only() || annotations.idempotent_hint.value_or(false);
    }
    bool open_world() const
    {
        return annotations.open_world_hint.value_or(true);
    }
};

// The tools/call request. Its progress token is the request's id, so that a
// progress notice finds its call without a table of tokens.
Json make_tool_call(std::int64_t id, std::string_view name, Json arguments);

enum class SessionState {
    // start() not called yet.
    Idle,
    // "initialize" sent, no answer yet.
    Initializing,
    // The first tool list is being read.
    Listing,
    // Tools can be called. A relist may be under way; tools() holds the
    // last complete list meanwhile.
    Ready,
    // For good: the server is to be stopped.
    Failed,
};

// What each request in flight is for.
enum class Purpose {
    Initialize,
    ListTools,
    CallTool,
};

struct PendingView {
    std::int64_t id { 0 };
    Purpose purpose { Purpose::Initialize };
    std::string method;
    // The tool's name, for a call.
    std::string tool;
    Instant sent_at {};
    // The last progress notice, for a call that had one.
    std::optional<Instant> progress_at;
    // When the limits above run out for it.
    Instant deadline {};
};

// Events for the caller, in the order they happened.
namespace event {

// The handshake is done and the first tool list is in.
struct Ready { };
// A relist finished; tools() holds the new list.
struct ToolsChanged { };
// The session is over; `message` says why, for the user.
struct Failed {
    std::string message;
};
struct CallProgress {
    std::int64_t id { 0 };
    double progress { 0 };
    std::optional<double> total;
    std::optional<std::string> message;
};
// The server answered a call: the tool's result (an object, with isError
// when the tool itself failed), or a protocol error.
struct CallFinished {
    std::int64_t id { 0 };
    std::variant<Json, RpcError> outcome;
};
// No answer will come: the call timed out (and was cancelled), or the
// session failed.
struct CallAbandoned {
    std::int64_t id { 0 };
    bool timed_out { false };
    std::string message;
};

enum class NoticeKind {
    InvalidMessage,
    UnknownId,
    LateAnswer,
    SkippedTool,
    ListFailed,
};
// Something worth a line in the server's log, which changes nothing.
struct Notice {
    NoticeKind kind { NoticeKind::InvalidMessage };
    std::string text;
};

}

using Event = std::variant<event::Ready, event::ToolsChanged, event::Failed, event::CallProgress, event::CallFinished,
    event::CallAbandoned, event::Notice>;

// What one input to the session produced: messages to send to the server,
// in order, and events for the caller.
struct Step {
    std::vector<Json> outgoing;
    std::vector<Event> events;
};

struct CallStarted {
    std::int64_t id { 0 };
    Json request;
};

// The client's side of one connection to a server, with no I/O and no timers:
// the caller feeds it lines and clock readings, sends what it returns and
// arms a timer for next_deadline().
class Session {
public:
    explicit Session(std::string client_version);

    // Sends "initialize". Only from Idle.
    Step start(Instant now);
    // A line from the server.
    Step receive_line(std::string_view line, Instant now);
    Step receive(Message message, Instant now);

    // Ready only, for a tool of the current list, with an object of
    // arguments.
    Result<CallStarted> call_tool(std::string_view name, Json arguments, Instant now);
    // Sends notifications/cancelled for a call in flight; its answer, if it
    // comes, is ignored. Nothing for any other id: "initialize" is never
    // cancelled.
    Step cancel_call(std::int64_t id, std::string_view reason);
    // Applies the time limits to every request in flight: the handshake's
    // end the session, a call's are cancelled.
    Step expire(Instant now);
    // The transport ended (the server exited, its output was cut off): every
    // call in flight is abandoned.
    Step fail(std::string message);

    std::vector<PendingView> pending() const;
    std::optional<Instant> next_deadline() const;

    SessionState state() const
    {
        return m_state;
    }
    const std::string& failure() const
    {
        return m_failure;
    }
    const std::vector<Tool>& tools() const
    {
        return m_tools;
    }
    const std::string& protocol_version() const
    {
        return m_protocol_version;
    }
    const std::string& server_name() const
    {
        return m_server_name;
    }
    const std::string& server_version() const
    {
        return m_server_version;
    }
    const Json& server_capabilities() const
    {
        return m_server_capabilities;
    }
    const std::string& instructions() const
    {
        return m_instructions;
    }

private:
    struct Call {
        std::string tool;
        std::optional<Instant> progress_at;
    };

    Instant deadline_of(const PendingRequests::Entry& entry) const;
    void on_response(Response response, Instant now, Step& step);
    void on_initialized(Response response, Instant now, Step& step);
    void on_tool_page(Response response, Instant now, Step& step);
    void on_notification(const Notification& notification, Instant now, Step& step);
    void begin_listing(Instant now, Step& step);
    void request_page(const std::optional<std::string>& cursor, Instant now, Step& step);
    void listing_failed(std::string message, Instant now, Step& step);
    void fail_into(std::string message, Step& step);

    std::string m_client_version;
    SessionState m_state { SessionState::Idle };
    std::string m_failure;
    PendingRequests m_pending;
    std::map<std::int64_t, Call> m_calls;

    std::string m_protocol_version;
    std::string m_server_name;
    std::string m_server_version;
    Json m_server_capabilities = Json::object();
    std::string m_instructions;

    std::vector<Tool> m_tools;
    // The listing under way: its request, the pages so far and the cursors
    // seen, and whether the list changed while it ran.
    std::optional<std::int64_t> m_list_request;
    std::vector<Tool> m_partial;
    std::set<std::string> m_partial_names;
    std::set<std::string> m_cursors;
    std::size_t m_pages { 0 };
    bool m_list_changed_meanwhile { false };
};

}
