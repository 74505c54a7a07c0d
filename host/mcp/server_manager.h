#pragma once

#include "mcp/launch_consent.h"
#include "mcp/launch_rules.h"
#include "mcp/ring_buffer.h"
#include "mcp/server_config.h"
#include "mcp/session.h"
#include "mcp/transport.h"
#include "shell/bridge.h"

#include <functional>
#include <glib.h>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kestry::secrets {
class ServerSecrets;
struct ServerSecretValues;
}

namespace kestry::mcp {

enum class ServerState {
    Stopped,
    Starting,
    Ready,
    Failed,
    Exited,
    Declined,
    Unsupported,
};

struct ManagerHooks {
    // Hands one event, as JSON text, to the page's window.kestry.mcpEvent.
    std::function<void(const std::string& text)> push;
    // The window a launch consent is modal to; null while there is none.
    std::function<GtkWindow*()> parent;
    // The file where approved launches are remembered.
    std::string approvals_path;
};

// Every configured tool server: its record, its running session and
// transport, and the page's mcp.* operations on them. Nothing starts until
// the page asks for a server or for the tools; nothing keeps running once
// Kestry closes.
class ServerManager {
public:
    ServerManager(ManagerHooks hooks, secrets::ServerSecrets& secrets);
    ~ServerManager();
    ServerManager(const ServerManager&) = delete;
    ServerManager& operator=(const ServerManager&) = delete;

    void add_operations(Bridge& bridge);
    // Stops every server and declines every open question; the children get
    // their TERM now and their KILL after a grace.
    void stop_all();

private:
    struct PendingCall {
        std::string call_id;
        BridgeReply reply;
        Instant started;
    };
    struct Server {
        ServerManager* manager { nullptr };
        std::string name;
        Json setting;
        bool enabled { true };
        std::set<std::string> disabled_tools;
        ServerTransport kind { ServerTransport::Stdio };
        // The entry's JSON as the page sent it (values of env and headers
        // null), which says whether its launch changed.
        std::string entry_text;
        std::optional<ServerEntry> entry;
        std::string problem;
        std::vector<std::string> missing_secrets;

        ServerState state { ServerState::Stopped };
        std::string message;
        std::string command;
        RingBuffer errors;
        std::unique_ptr<Transport> transport;
        std::unique_ptr<Session> session;
        guint timer { 0 };
        // Bumped whenever a start begins or ends, so that an answer (the
        // keyring's, the dialog's, the child's) for an older start is dropped.
        std::uint64_t generation { 0 };
        std::vector<std::function<void()>> settled;
        std::map<std::int64_t, PendingCall> calls;

        ~Server();
    };
    struct ToolsRequest;

    using Handler = void (ServerManager::*)(const Json& fields, BridgeReply reply);
    void add(Bridge& bridge, const char* op, Handler handler);

    void configure(const Json& fields, BridgeReply reply);
    void set_secrets(const Json& fields, BridgeReply reply);
    void delete_secrets(const Json& fields, BridgeReply reply);
    void start_operation(const Json& fields, BridgeReply reply);
    void stop_operation(const Json& fields, BridgeReply reply);
    void status_operation(const Json& fields, BridgeReply reply);
    void tools_operation(const Json& fields, BridgeReply reply);
    void call_operation(const Json& fields, BridgeReply reply);
    void cancel_operation(const Json& fields, BridgeReply reply);

    Server* find(std::string_view name);
    Server* current(const std::string& name, std::uint64_t generation);

    void start(Server& server);
    void launch(Server& server, const std::map<std::string, std::string>& env_values);
    void spawn(
        Server& server, const ServerEntry& resolved, std::vector<std::string> environment, std::string working_folder);
    void connect_remote(Server& server, const std::map<std::string, std::string>& header_values);
    void connect(Server& server, std::unique_ptr<Transport> transport);
    // Which of the entry's env and headers have no value on this machine
    // ("env.NAME"), pushed when that changes.
    void note_missing(Server& server, const secrets::ServerSecretValues& values);
    void check_secrets(const std::string& name);
    void apply(Server& server, Step step);
    void transport_closed(Server& server, std::string reason);
    void end(Server& server, ServerState state, std::string message);
    void settle(Server& server);
    void arm_timer(Server& server);
    void retire(std::unique_ptr<Transport> transport);
    static gboolean on_deadline_cb(gpointer server);
    static gboolean on_retired_cb(gpointer self);
    void deadline_reached(Server& server);

    void answer_call(Server& server, std::int64_t id, Json answer);
    Json status_json(const Server& server) const;
    Json statuses_json() const;
    void push_status(const Server& server);
    void save_approvals();

    ManagerHooks m_hooks;
    secrets::ServerSecrets& m_secrets;
    LaunchConsent m_consent;
    LaunchApprovals m_approvals;
    std::vector<std::unique_ptr<Server>> m_servers;
    // callId → the server and request it runs as.
    std::map<std::string, std::pair<std::string, std::int64_t>, std::less<>> m_call_index;
    std::vector<std::shared_ptr<ToolsRequest>> m_tools_requests;
    std::vector<std::unique_ptr<Transport>> m_retired;
    guint m_retired_source { 0 };
};

}
