#pragma once

#include "core/result.h"
#include "mcp/json_rpc.h"
#include "mcp/server_config.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry::mcp {

// The most a remote server may send as one JSON body or one event: the same
// bound as a stdio server's line.
inline constexpr std::size_t k_max_http_body_bytes = std::size_t { 32 } << 20;

inline constexpr char k_session_id_header[] = "Mcp-Session-Id";
inline constexpr char k_protocol_version_header[] = "MCP-Protocol-Version";
inline constexpr char k_post_accept[] = "application/json, text/event-stream";

// What a server answered a POST with, by its Content-Type.
enum class BodyKind {
    Json,
    EventStream,
    // Anything else, or no Content-Type at all.
    Other,
};
BodyKind body_kind(std::string_view content_type);

// What the transport does with an answer, from its status alone.
enum class AnswerAction {
    // A 2xx with a body of messages to read.
    Read,
    // The message was taken and nothing comes back (202, 204, or a 2xx
    // answering a notification).
    Accepted,
    // 404 (or 400) to a request that carried the session's id: the server
    // forgot it, or restarted and never knew it.
    SessionLost,
    // Any other status: the message failed.
    Failed,
};
AnswerAction answer_action(unsigned status, bool carried_session_id, bool expects_answer);

// For the user and the server's log: "HTTP 500 (Internal Server Error)".
std::string http_status_text(unsigned status, std::string_view reason_phrase);

// Headers the transport sets itself; an entry's header of the same name
// (any case) is left out, so that a pasted config cannot break the framing
// or pose as another session.
bool is_transport_header(std::string_view name);

// The entry's headers fit to send: names that are HTTP tokens and values
// without line breaks or other control characters, which could end the
// header early and smuggle in another. The error names every bad header.
Result<NamedValues> checked_headers(const NamedValues& headers);

// An http:// or https:// address with a host; the error says what is wrong.
Status check_server_url(std::string_view url);

// The text of a JSON body or an event's data, as the messages in it: one
// message, or each element of a batch. Text that is no JSON, or is nested
// too deeply to read safely, is an error for the server's log.
Result<std::vector<Json>> parse_messages(std::string_view text);

// Follows the handshake passing through the transport: which request is
// "initialize", and the protocol revision its answer settled on. Every later
// request carries that revision in its header.
class HandshakeWatch {
public:
    void sent(const Json& message);
    // True when `message` answers "initialize" (which resets the revision,
    // as a new session began).
    bool received(const Json& message);
    void reset();

    bool is_initialize(const Json& message) const;
    const std::string& protocol_version() const
    {
        return m_protocol_version;
    }

private:
    Json m_initialize_id;
    std::string m_protocol_version;
};

}
