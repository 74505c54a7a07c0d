#pragma once

#include "mcp/json_rpc.h"

#include <functional>
#include <string>
#include <string_view>

namespace kestry::mcp {

// How one server's messages travel: lines on a child's pipes (stdio), or
// POSTs answered with JSON or an event stream (Streamable HTTP). The server
// manager owns one per running server, feeds what arrives to its Session and
// sends what the Session returns. Everything runs on the main loop.
class Transport {
public:
    struct Callbacks {
        // One JSON-RPC message from the server, in the order it arrived.
        std::function<void(Json message)> on_message;
        // The server is gone for good (exited, crashed, broke its framing,
        // refused the connection); `reason` is for the user. Called at most
        // once, and never after stop().
        std::function<void(std::string reason)> on_closed;
        // A remote server forgot the session (404 to its Mcp-Session-Id):
        // the manager starts a new Session ("initialize" again) on the same
        // transport.
        std::function<void()> on_session_lost;
        // Free-form text for the Tools section: a child's error output, or
        // a remote server's failures.
        std::function<void(std::string_view text)> on_log;
    };

    virtual ~Transport() = default;
    Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Connects (or spawns) and begins delivering. Failing to start is
    // reported through on_closed, from the main loop, not by a return.
    virtual void start(Callbacks callbacks) = 0;
    // Queues one message; writes keep their order.
    virtual void send(const Json& message) = 0;
    // Ends the connection; no callback runs after it. A child: close its
    // input, then TERM and KILL its process group.
    virtual void stop() = 0;
    // What the user sees as the server's command or address.
    virtual std::string display_target() const = 0;
};

}
