/*
 * Runs the configured tool servers on behalf of a web page, which sends JSON operations over a
 * bridge and gets replies and pushed status messages back. A start loads the stored secrets, asks
 * the user about a local program that is not yet approved, then joins a transport, which carries
 * messages, to a session, which turns them into steps that apply() carries out. Every way out of a
 * running state goes through end(), which answers open calls and wakes those waiting for the
 * start. Asynchronous callbacks hold a server's name and generation instead of a pointer, so an
 * answer meant for an earlier run is dropped. Nothing here is locked, so operations, callbacks and
 * timers must all arrive on one thread.
 */
#include "mcp/server_manager.h"

#include "core/identity.h"
#include "mcp/http_transport.h"
#include "mcp/stdio_transport.h"
#include "secrets/server_secrets.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kestry::mcp {

namespace {

// How long mcp.tools waits for the servers it started.
constexpr std::chrono::seconds k_tools_wait { 30 };
// The lines of error output a status carries.
constexpr std::size_t k_status_error_lines = 20;

// The steady clock keeps session deadlines and call durations right when the system time is
// changed.
Instant now()
{
    return std::chrono::steady_clock::now();
}

// Invalid UTF-8 is replaced instead of throwing, because tool descriptions, results and error
// output come from other programs and may hold any bytes.
std::string dump(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// These words are what the page receives as "state", so changing one changes the protocol. The
// switch has no default, which lets a compiler warn about a new state; the last return only serves
// a value outside the enum.
const char* state_name(ServerState state)
{
    switch (state) {
    case ServerState::Stopped:
        return "stopped";
    case ServerState::Starting:
        return "starting";
    case ServerState::Ready:
        return "ready";
    case ServerState::Failed:
        return "failed";
    case ServerState::Exited:
        return "exited";
    case ServerState::Declined:
        return "declined";
    case ServerState::Unsupported:
        return "unsupported";
    }
    return "stopped";
}

// Starting counts as running: a second start is then ignored, and a stop or a changed entry also
// ends a server still waiting for its secrets or for the launch dialog.
bool is_running(ServerState state)
{
    return state == ServerState::Starting || state == ServerState::Ready;
}

// The check for a regular file is needed because directories usually pass the X_OK test too.
// stat() follows symbolic links, so a link to a program is accepted.
bool is_executable(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Gives a copy of this process's environment as "NAME=value" strings; the GLib array is freed on
// return.
std::vector<std::string> own_environment()
{
    std::vector<std::string> environment;
    g_auto(GStrv) variables = g_get_environ();
    for (char** variable = variables; variable && *variable; ++variable)
        environment.emplace_back(*variable);
    return environment;
}

Json optional_text(const std::optional<std::string>& text)
{
    return text ? Json(*text) : Json(nullptr);
}

Json tool_json(const std::string& server, const Tool& tool)
{
    return Json {
        { "server", server },
        { "name", tool.name },
        { "title", optional_text(tool.title) },
        { "description", tool.description },
        { "inputSchema", tool.input_schema },
        { "annotations",
            {
                { "readOnlyHint", tool.read_only() },
                { "destructiveHint", tool.destructive() },
                { "idempotentHint", tool.idempotent() },
                { "openWorldHint", tool.open_world() },
                { "title", optional_text(tool.annotations.title) },
            } },
    };
}

// The entry as parse_server_config reads it, with the values of `env` and
// `headers` put back in: those the page sent, else the stored ones; a name
// with no value anywhere is left out.
OrderedJson entry_with_values(OrderedJson entry, const std::map<std::string, std::string>& env_values,
    const std::map<std::string, std::string>& header_values)
{
    // Only a null asks for a stored value. For example { "A": "x", "B": null, "C": null } with the
    // values { "B": "y" } becomes { "A": "x", "B": "y" }: A keeps what the page sent and C
    // disappears.
    const auto fill = [](OrderedJson& object, const std::map<std::string, std::string>& values) {
        if (!object.is_object())
            return;
        OrderedJson filled = OrderedJson::object();
        for (auto& [name, value] : object.items()) {
            if (value.is_string()) {
                filled[name] = value;
            } else if (value.is_null()) {
                if (const auto found = values.find(name); found != values.end())
                    filled[name] = found->second;
            } else {
                // Other types pass through unchanged, so that parse_server_config judges them and
                // not this step.
                filled[name] = value;
            }
        }
        object = std::move(filled);
    };
    if (!entry.is_object())
        return entry;
    if (const auto env = entry.find("env"); env != entry.end())
        fill(*env, env_values);
    if (const auto headers = entry.find("headers"); headers != entry.end())
        fill(*headers, header_values);
    return entry;
}

// Every name of `env` and `headers` given a stand-in value: enough to read
// the entry's kind and command before the stored values are fetched.
std::map<std::string, std::string> placeholders(const OrderedJson& entry, const char* member)
{
    std::map<std::string, std::string> values;
    if (!entry.is_object())
        return values;
    if (const auto found = entry.find(member); found != entry.end() && found->is_object()) {
        // Names that already have a string are listed too, which does no harm: fill() looks a name
        // up only when its value is null.
        for (const auto& [name, value] : found->items())
            values[name] = "";
    }
    return values;
}

// The command line as it would run now, the program found on the server's
// PATH; as written when it cannot be found (the start then says why).
std::string shown_command(ServerEntry entry)
{
    // The entry is taken by value, so putting the resolved path into it changes only this copy and
    // not the server's record.
    const auto environment = server_environment(own_environment(), entry);
    const std::string folder = working_folder_of(entry, g_get_home_dir());
    if (auto resolved = resolve_command(entry.command, environment_value(environment, "PATH"), folder, is_executable))
        entry.command = resolved.value();
    return display_command_line(entry);
}

// Wraps the single entry in a document of the form { "mcpServers": { name: entry } }, so that the
// parser for whole configurations can read it. A parse error is handed to the caller by TRY, and
// the size check guarantees that front() has something to return.
Result<ServerEntry> read_entry(const std::string& name, const OrderedJson& entry)
{
    OrderedJson document = OrderedJson::object();
    document["mcpServers"][name] = entry;
    auto config = TRY(parse_server_config(document.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)));
    if (config.servers.size() != 1)
        return Error { "The server \u201c" + name + "\u201d could not be read." };
    return std::move(config.servers.front());
}

// A file that is missing or cannot be read gives the same result as an empty one, so a first run
// without an approvals file needs no special case.
std::string read_text_file(const std::string& path)
{
    g_autofree char* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
        return {};
    return std::string(contents, length);
}

}

// One mcp.tools operation waiting for servers to start. The manager's list and the servers'
// settled callbacks share ownership, while the timer holds a bare pointer; the request must
// therefore stay in the list until it is answered or its timer is removed.
struct ServerManager::ToolsRequest {
    ToolsRequest(ServerManager* owner, BridgeReply answer)
        : manager(owner)
        , reply(std::move(answer))
    {
    }

    ServerManager* manager;
    BridgeReply reply;
    // How many servers were starting when the request was made and have not settled yet.
    std::size_t waiting { 0 };
    // The GLib source of the time limit, 0 when none is pending.
    guint timer { 0 };
    bool answered { false };

    void finish()
    {
        // Both the last server to settle and the time limit lead here, in either order. Whichever
        // comes second finds the request answered and does nothing, so the reply is used once.
        if (answered)
            return;
        answered = true;
        // When the timer itself called, it has already set this to 0, so a source that is ending
        // is not removed again.
        if (timer)
            g_source_remove(std::exchange(timer, 0));
        Json tools = Json::array();
        // Only what can be called now is listed: tools of enabled, ready servers that are not
        // switched off. Servers that failed or are still starting show up through their statuses
        // instead.
        for (const auto& server : manager->m_servers) {
            if (!server->enabled || server->state != ServerState::Ready || !server->session)
                continue;
            for (const auto& tool : server->session->tools()) {
                if (!server->disabled_tools.contains(tool.name))
                    tools.push_back(tool_json(server->name, tool));
            }
        }
        reply.resolve_string(dump(Json { { "tools", std::move(tools) }, { "servers", manager->statuses_json() } }));
    }
};

// The deadline timer carries a bare pointer to this record, so it must be gone before the memory
// is.
ServerManager::Server::~Server()
{
    if (timer)
        g_source_remove(timer);
}

// The later initialisers read m_hooks after the argument was moved into it, so m_hooks must stay
// declared before m_consent and m_approvals in the class.
ServerManager::ServerManager(ManagerHooks hooks, secrets::ServerSecrets& secrets)
    : m_hooks(std::move(hooks))
    , m_secrets(secrets)
    , m_consent(m_hooks.parent)
    , m_approvals(LaunchApprovals::parse(read_text_file(m_hooks.approvals_path)))
{
}

// stop_all() comes first: ending the servers answers open calls and settles waiting requests,
// which needs the other members alive. It can also schedule the idle source for retired
// transports, so the sources that point at this object are removed after it.
ServerManager::~ServerManager()
{
    stop_all();
    for (const auto& request : m_tools_requests) {
        if (request->timer)
            g_source_remove(std::exchange(request->timer, 0));
    }
    if (m_retired_source)
        g_source_remove(m_retired_source);
}

// Gives each operation the same front door: the "json" member must hold the text of a JSON object,
// or the reply is rejected before the handler runs. Handlers can rely on an object but must check
// its members themselves. The callback captures this, so the manager must outlive its use by the
// bridge.
void ServerManager::add(Bridge& bridge, const char* op, Handler handler)
{
    bridge.add_operation(op, [this, handler, name = std::string(op)](const BridgeMessage& message, BridgeReply reply) {
        const auto text = message.string_member("json");
        if (!text)
            return reply.reject(name + " needs its fields as JSON text");
        // Parsing without exceptions gives a discarded value for bad text, which the next check
        // turns into a rejection.
        const auto fields = Json::parse(*text, nullptr, false);
        if (fields.is_discarded() || !fields.is_object())
            return reply.reject(name + ": the fields are not a JSON object");
        (this->*handler)(fields, std::move(reply));
    });
}

void ServerManager::add_operations(Bridge& bridge)
{
    add(bridge, "mcp.configure", &ServerManager::configure);
    add(bridge, "mcp.secrets.set", &ServerManager::set_secrets);
    add(bridge, "mcp.secrets.delete", &ServerManager::delete_secrets);
    add(bridge, "mcp.start", &ServerManager::start_operation);
    add(bridge, "mcp.stop", &ServerManager::stop_operation);
    add(bridge, "mcp.status", &ServerManager::status_operation);
    add(bridge, "mcp.tools", &ServerManager::tools_operation);
    add(bridge, "mcp.call", &ServerManager::call_operation);
    add(bridge, "mcp.cancel", &ServerManager::cancel_operation);
}

// The pointer is good only while the record exists, and a reconfiguration may destroy it. Code
// that continues later should keep the name and look it up again.
ServerManager::Server* ServerManager::find(std::string_view name)
{
    for (const auto& server : m_servers) {
        if (server->name == name)
            return server.get();
    }
    return nullptr;
}

// Tells whether a late callback still concerns the present run. If a start made the generation 5
// and a stop then made it 6, the secrets loaded for 5 find nullptr here and are ignored, even if
// the server has been started again as 7.
ServerManager::Server* ServerManager::current(const std::string& name, std::uint64_t generation)
{
    Server* server = find(name);
    return server && server->generation == generation ? server : nullptr;
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

void ServerManager::configure(const Json& fields, BridgeReply reply)
{
    const auto list = fields.find("servers");
    if (list == fields.end() || !list->is_array())
        return reply.reject("mcp.configure needs a list of servers");
    // Everything is checked before anything changes: a bad list changes nothing.
    std::set<std::string> names;
    for (const auto& setting : *list) {
        if (!setting.is_object())
            return reply.reject("mcp.configure: a server is not an object");
        const auto name = setting.find("name");
        if (name == setting.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
            return reply.reject("mcp.configure: a server has no name");
        // The set catches a repeated name here and later gives the names whose secrets are checked
        // once the new list is in place.
        if (!names.insert(name->get<std::string>()).second)
            return reply.reject("mcp.configure: the name \u201c" + name->get<std::string>() + "\u201d is used twice");
        const auto entry = setting.find("entry");
        if (entry == setting.end() || !entry->is_object())
            return reply.reject("mcp.configure: the server \u201c" + name->get<std::string>() + "\u201d has no entry");
    }

    // Records that stay are moved from m_servers into this list, in the order the page gave. What
    // is left in m_servers afterwards is exactly the servers to remove.
    std::vector<std::unique_ptr<Server>> servers;
    for (const auto& setting : *list) {
        const std::string name = setting["name"].get<std::string>();
        const OrderedJson entry = OrderedJson::parse(dump(setting["entry"]));
        // Both this text and the stored one are compact dumps, so a difference in white space
        // alone does not count as a changed entry and does not restart the server.
        const std::string entry_text = entry.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
        // Only a literal false switches a server off; a missing member, null or another type
        // leaves it on.
        const bool enabled = !setting.contains("enabled") || setting["enabled"] != false;

        std::unique_ptr<Server> record;
        if (auto found
            = std::find_if(m_servers.begin(), m_servers.end(), [&](const auto& s) { return s->name == name; });
            found != m_servers.end()) {
            // Moving the unique_ptr leaves the record at the same address, so the bare pointers
            // held by its timer and by waiting start replies stay valid.
            record = std::move(*found);
            m_servers.erase(found);
            // A running server is interrupted only when its entry changed or it was switched off;
            // a new list of disabled tools takes effect without a restart. A changed entry also
            // lifts an earlier refusal in the launch dialog, so that mcp.tools may ask again.
            if (is_running(record->state) && (record->entry_text != entry_text || !enabled))
                end(*record, ServerState::Stopped, {});
            else if (record->state == ServerState::Declined && record->entry_text != entry_text)
                record->state = ServerState::Stopped;
        } else {
            record = std::make_unique<Server>();
            record->manager = this;
            record->name = name;
        }
        record->setting = setting;
        record->enabled = enabled;
        record->disabled_tools.clear();
        if (const auto off = setting.find("disabledTools"); off != setting.end() && off->is_array()) {
            for (const auto& tool : *off) {
                if (tool.is_string())
                    record->disabled_tools.insert(tool.get<std::string>());
            }
        }
        record->entry_text = entry_text;
        // The entry kept in the record serves for the kind, the shown command and the check for
        // support. The real values are put in at each start, from entry_text, by launch() or
        // connect_remote().
        auto read
            = read_entry(name, entry_with_values(entry, placeholders(entry, "env"), placeholders(entry, "headers")));
        if (read) {
            record->entry = std::move(read.value());
            record->kind = record->entry->transport;
            record->problem.clear();
            // A running server keeps the command and message of its present run; only one at rest
            // takes them from the new entry.
            if (!is_running(record->state)) {
                record->command = record->kind == ServerTransport::Stdio ? shown_command(*record->entry)
                                                                         : display_url(*record->entry);
                if (!record->entry->supported()) {
                    record->state = ServerState::Unsupported;
                    record->message = record->entry->unsupported_reason();
                } else if (record->state == ServerState::Unsupported) {
                    // The entry was unsupported before and no longer is. mcp.tools skips the
                    // Unsupported state, so without this reset it would not start the server.
                    record->state = ServerState::Stopped;
                    record->message.clear();
                }
            }
        } else {
            record->entry.reset();
            record->problem = read.error().message;
            // The parser gave no kind, so the presence of "url" decides what the page is shown.
            record->kind = entry.contains("url") ? ServerTransport::Http : ServerTransport::Stdio;
            if (!is_running(record->state)) {
                record->state = ServerState::Failed;
                record->message = record->problem;
            }
        }
        servers.push_back(std::move(record));
    }
    // Servers no longer configured stop; their records go with them.
    for (auto& removed : m_servers) {
        // Ending these before the list is replaced answers their open calls and start requests
        // while their records still exist.
        if (is_running(removed->state))
            end(*removed, ServerState::Stopped, {});
    }
    // Destroys the removed records. Transports that were running are already in m_retired and
    // outlive them until the main loop is idle.
    m_servers = std::move(servers);
    reply.resolve_string(dump(Json { { "servers", statuses_json() } }));
    // The keyring is asked only after the reply, so names without a stored value reach the page
    // later, as a pushed status.
    for (const auto& name : names)
        check_secrets(name);
}

void ServerManager::set_secrets(const Json& fields, BridgeReply reply)
{
    const auto name = fields.find("name");
    if (name == fields.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
        return reply.reject("mcp.secrets.set needs a server name");
    // A member that is missing or not an object counts as an empty object.
    const auto member = [&](const char* key) {
        const auto found = fields.find(key);
        return found != fields.end() && found->is_object() ? *found : Json::object();
    };
    // The reply is held by a shared pointer so that copies of the callback all refer to the one
    // reply.
    auto pending = std::make_shared<BridgeReply>(std::move(reply));
    m_secrets.update(name->get<std::string>(), member("env"), member("headers"),
        [this, pending, name = name->get<std::string>()](Status status) {
            if (!status)
                pending->reject(status.error().message);
            else
                pending->resolve_string(R"({"ok":true})");
            // Runs after a failure too, so that the list of missing names follows what the keyring
            // really holds.
            check_secrets(name);
        });
}

void ServerManager::delete_secrets(const Json& fields, BridgeReply reply)
{
    const auto name = fields.find("name");
    if (name == fields.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
        return reply.reject("mcp.secrets.delete needs a server name");
    auto pending = std::make_shared<BridgeReply>(std::move(reply));
    m_secrets.remove(name->get<std::string>(), [this, pending, name = name->get<std::string>()](Status status) {
        if (!status)
            pending->reject(status.error().message);
        else
            pending->resolve_string(R"({"ok":true})");
        // A deleted value may now be missing from the server's entry; if so, the page learns of it
        // through a pushed status.
        check_secrets(name);
    });
}

void ServerManager::start_operation(const Json& fields, BridgeReply reply)
{
    const auto name = fields.find("name");
    Server* server = name != fields.end() && name->is_string() ? find(name->get<std::string>()) : nullptr;
    if (!server)
        return reply.reject("mcp.start: no such server");
    // The reply waits for the outcome of the start. A server that is already ready, or that fails
    // at once, is answered immediately; one that was starting before this call is left alone, and
    // the reply joins the wait for that start.
    start(*server);
    if (server->state != ServerState::Starting)
        return reply.resolve_string(dump(Json { { "server", status_json(*server) } }));
    auto pending = std::make_shared<BridgeReply>(std::move(reply));
    // Run by settle() on this very record, which is alive then, wherever
    // a reconfiguration has moved it.
    server->settled.push_back([this, pending, server] {
        pending->resolve_string(dump(Json { { "server", status_json(*server) } }));
    });
}

void ServerManager::stop_operation(const Json& fields, BridgeReply reply)
{
    const auto name = fields.find("name");
    Server* server = name != fields.end() && name->is_string() ? find(name->get<std::string>()) : nullptr;
    if (!server)
        return reply.reject("mcp.stop: no such server");
    // Stopping a server at rest changes nothing: a failed or declined one keeps its state and
    // message, and the reply reports them.
    if (is_running(server->state))
        end(*server, ServerState::Stopped, {});
    reply.resolve_string(dump(Json { { "server", status_json(*server) } }));
}

void ServerManager::status_operation(const Json&, BridgeReply reply)
{
    reply.resolve_string(dump(Json { { "servers", statuses_json() } }));
}

void ServerManager::tools_operation(const Json&, BridgeReply reply)
{
    auto request = std::make_shared<ToolsRequest>(this, std::move(reply));
    m_tools_requests.push_back(request);
    // Answered requests are dropped here and not in finish(), which may be running on one of them.
    // The new request is unanswered and stays.
    std::erase_if(m_tools_requests, [](const auto& r) { return r->answered; });

    for (const auto& server : m_servers) {
        // A launch the user cancelled is not asked again at every prompt:
        // Start asks again, and so does a changed launch.
        if (server->enabled && !is_running(server->state) && server->state != ServerState::Unsupported
            && server->state != ServerState::Declined)
            start(*server);
    }
    // Counted first, so that a server settling at once cannot answer early.
    for (const auto& server : m_servers) {
        if (server->state == ServerState::Starting)
            ++request->waiting;
    }
    // Nothing is starting, so the answer goes out now, with no timer.
    if (request->waiting == 0)
        return request->finish();
    for (const auto& server : m_servers) {
        if (server->state != ServerState::Starting)
            continue;
        // With two servers starting, waiting is 2; the first to settle makes it 1 and the second
        // makes it 0 and sends the answer. Failing, being stopped and being declined settle a
        // server as well as getting ready does.
        server->settled.push_back([request] {
            if (--request->waiting == 0)
                request->finish();
        });
    }
    // Limits the wait to 30 seconds, for instance while a launch dialog stays open. The page then
    // gets the tools that are ready, and servers that settle later reach it through status
    // messages.
    request->timer = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(k_tools_wait.count()),
        [](gpointer data) {
            auto* request = static_cast<ToolsRequest*>(data);
            // Returning G_SOURCE_REMOVE ends this source, so the id is cleared first to keep
            // finish() from removing it as well.
            request->timer = 0;
            request->finish();
            return G_SOURCE_REMOVE;
        },
        request.get(), nullptr);
}

void ServerManager::call_operation(const Json& fields, BridgeReply reply)
{
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = fields.find(key);
        if (found == fields.end() || !found->is_string())
            return std::nullopt;
        return found->get<std::string>();
    };
    const auto call_id = text("callId");
    const auto server_name = text("server");
    const auto tool = text("tool");
    if (!call_id || call_id->empty() || !server_name || !tool)
        return reply.reject("mcp.call needs a callId, a server and a tool");
    Json arguments = Json::object();
    // Missing or null arguments mean an empty object; another type is rejected.
    if (const auto found = fields.find("arguments"); found != fields.end() && !found->is_null()) {
        if (!found->is_object())
            return reply.reject("mcp.call: the arguments are not an object");
        arguments = *found;
    }
    Server* server = find(*server_name);
    if (!server)
        return reply.reject("mcp.call: no such server");
    // callIds must be unique over all servers, because mcp.cancel gives only the callId and
    // m_call_index has to lead to one call.
    if (m_call_index.contains(*call_id))
        return reply.reject("mcp.call: a call with this callId is running");

    // Malformed requests are rejected, but a call that merely cannot run resolves with an outcome
    // like a finished one. The duration is 0 because nothing was sent.
    const auto answer_now = [&](const char* outcome, const std::string& message) {
        reply.resolve_string(dump(Json { { "outcome", outcome }, { "message", message }, { "durationMs", 0 } }));
    };
    if (server->state != ServerState::Ready || !server->session || !server->transport)
        return answer_now("failed", "The server \u201c" + server->name + "\u201d is not running.");
    if (server->disabled_tools.contains(*tool))
        return answer_now("error", "The tool \u201c" + *tool + "\u201d is switched off.");
    auto started = server->session->call_tool(*tool, std::move(arguments), now());
    if (!started)
        return answer_now("error", started.error().message);
    const auto id = started.value().id;
    // The call is recorded before its request is sent, since answer_call() finds the reply only
    // through these two maps. They must be changed together: calls leads from the session's id to
    // the reply, m_call_index from the page's callId to the server and id.
    server->calls.emplace(id, PendingCall { *call_id, std::move(reply), now() });
    m_call_index.emplace(*call_id, std::make_pair(server->name, id));
    server->transport->send(started.value().request);
    // The new call may have an earlier deadline than the one the timer was set for.
    arm_timer(*server);
}

void ServerManager::cancel_operation(const Json& fields, BridgeReply reply)
{
    const auto call_id = fields.find("callId");
    if (call_id == fields.end() || !call_id->is_string())
        return reply.reject("mcp.cancel needs a callId");
    std::string reason = "Cancelled by the user.";
    if (const auto given = fields.find("reason"); given != fields.end() && given->is_string() && !given->empty())
        reason = given->get<std::string>();
    // A call that has already ended has nothing left to cancel.
    if (const auto found = m_call_index.find(call_id->get_ref<const std::string&>()); found != m_call_index.end()) {
        // This is a copy on purpose: answer_call() erases the map entry, while the name and id are
        // still in use.
        const auto [name, id] = found->second;
        if (Server* server = find(name); server && server->session) {
            // The session forms the messages that tell the server, and the page is answered right
            // after they are sent, without waiting for the server to agree.
            auto step = server->session->cancel_call(id, reason);
            if (server->transport) {
                for (const auto& message : step.outgoing)
                    server->transport->send(message);
            }
            answer_call(*server, id, Json { { "outcome", "cancelled" }, { "message", reason } });
            arm_timer(*server);
        }
    }
    reply.resolve_string(R"({"ok":true})");
}

// ---------------------------------------------------------------------------
// A server's life
// ---------------------------------------------------------------------------

void ServerManager::start(Server& server)
{
    if (is_running(server.state))
        return;
    // The entry could not be read when it was configured, and the reason was kept in problem.
    if (!server.entry) {
        server.state = ServerState::Failed;
        server.message = server.problem;
        return push_status(server);
    }
    if (!server.entry->supported()) {
        server.state = ServerState::Unsupported;
        server.message = server.entry->unsupported_reason();
        return push_status(server);
    }
    // A server that is switched off is refused even when mcp.start names it directly.
    if (!server.enabled) {
        server.state = ServerState::Stopped;
        server.message = "The server is switched off.";
        return push_status(server);
    }
    // The state and the new generation are set before the secrets are requested, because the
    // callback compares against them. The server stays in Starting through the keyring, the launch
    // dialog and the handshake, until a Ready event or end().
    server.state = ServerState::Starting;
    server.message.clear();
    server.errors.clear();
    const auto generation = ++server.generation;
    push_status(server);
    m_secrets.load(server.name,
        [this, name = server.name, generation](secrets::ServerSecretValues values, std::optional<std::string> problem) {
            Server* server = current(name, generation);
            if (!server)
                return;
            // A keyring problem does not stop the start. It is written to the error output shown
            // in the status, and the server goes on with the values that did arrive.
            if (problem)
                server->errors.append("kestry: " + *problem + "\n");
            note_missing(*server, values);
            if (server->kind == ServerTransport::Http)
                connect_remote(*server, values.headers);
            else
                launch(*server, values.env);
        });
}

// Reads the entry again with the real values, finds the program, and then either spawns it or asks
// the user first. Each failure goes through end(), so that whoever waits for the start is
// answered.
void ServerManager::launch(Server& server, const std::map<std::string, std::string>& env_values)
{
    const OrderedJson raw = OrderedJson::parse(server.entry_text, nullptr, false);
    auto read = read_entry(server.name, entry_with_values(raw, env_values, {}));
    if (!read)
        return end(server, ServerState::Failed, read.error().message);
    ServerEntry entry = std::move(read.value());
    if (const auto env = raw.find("env"); env != raw.end() && env->is_object()) {
        for (const auto& [name, value] : env->items()) {
            // entry_with_values() has left such a name out, so the program will not see the
            // variable. The note tells the user why a server might then complain.
            if (value.is_null() && !env_values.contains(name))
                server.errors.append("kestry: no value is stored for " + name + "; the server starts without it.\n");
        }
    }
    auto environment = server_environment(own_environment(), entry);
    const std::string folder = working_folder_of(entry, g_get_home_dir());
    auto resolved = resolve_command(entry.command, environment_value(environment, "PATH"), folder, is_executable);
    if (!resolved)
        return end(server, ServerState::Failed, resolved.error().message);
    entry.command = resolved.value();
    server.command = display_command_line(entry);
    // Taken from the entry with the program already resolved. An approval belongs to the server
    // name and this fingerprint together, so a launch that gives another fingerprint is asked
    // about again.
    const std::string fingerprint = launch_fingerprint(entry);
    if (m_approvals.approved(server.name, fingerprint))
        return spawn(server, entry, std::move(environment), folder);

    // The answer may come much later, so the callback keeps its own copies of what was described
    // to the user, and exactly that is launched. The generation check drops an answer for a server
    // that was stopped, changed or removed meanwhile.
    m_consent.ask(server.name, describe_launch(entry, environment, folder),
        [this, name = server.name, generation = server.generation, entry, environment, folder, fingerprint](
            bool approved) {
            Server* server = current(name, generation);
            if (!server)
                return;
            // Declined is kept apart from Failed so that mcp.tools does not bring the dialog back
            // each time.
            if (!approved)
                return end(*server, ServerState::Declined, "The start was cancelled in the launch dialog.");
            m_approvals.approve(name, fingerprint);
            save_approvals();
            spawn(*server, entry, environment, folder);
        });
}

// Collects the names whose value is null in the entry and absent from the stored values, written
// like "env.TOKEN" or "headers.Authorization".
void ServerManager::note_missing(Server& server, const secrets::ServerSecretValues& values)
{
    std::vector<std::string> missing;
    const OrderedJson raw = OrderedJson::parse(server.entry_text, nullptr, false);
    for (const auto& [member, known] : { std::pair { "env", &values.env }, std::pair { "headers", &values.headers } }) {
        // find() is asked only of an object; the check that follows skips a member that is missing
        // or of another type.
        const auto found = raw.is_object() ? raw.find(member) : raw.end();
        if (!raw.is_object() || found == raw.end() || !found->is_object())
            continue;
        for (const auto& [name, value] : found->items()) {
            if (value.is_null() && !known->contains(name))
                missing.push_back(std::string(member) + "." + name);
        }
    }
    // The secrets are checked after each configuration, keyring change and start, so a status is
    // pushed only when the list differs from the last one.
    if (missing == server.missing_secrets)
        return;
    server.missing_secrets = std::move(missing);
    push_status(server);
}

void ServerManager::check_secrets(const std::string& name)
{
    Server* server = find(name);
    // A name that needs a stored value is written as null, so an entry without that text needs no
    // keyring access. The word inside some other string merely causes a lookup that finds nothing
    // missing.
    if (!server || server->entry_text.find("null") == std::string::npos)
        return;
    // Looks the server up by name without a generation, because missing values concern the entry
    // and not a particular run; a stopped server is checked too.
    m_secrets.load(name, [this, name](secrets::ServerSecretValues values, std::optional<std::string> problem) {
        // A keyring that cannot be read says nothing about what it lacks.
        if (problem)
            return;
        if (Server* server = find(name))
            note_missing(*server, values);
    });
}

void ServerManager::save_approvals()
{
    // The approval holds for this run whatever happens to the file.
    if (auto saved = write_file_atomically(m_hooks.approvals_path, m_approvals.serialize()); !saved)
        g_warning("the launch approvals could not be saved: %s", saved.error().message.c_str());
}

void ServerManager::spawn(
    Server& server, const ServerEntry& resolved, std::vector<std::string> environment, std::string working_folder)
{
    // The first element is the resolved program, as argv requires, and each argument stays an
    // element of its own.
    std::vector<std::string> argv { resolved.command };
    argv.insert(argv.end(), resolved.args.begin(), resolved.args.end());
    connect(server,
        std::make_unique<StdioTransport>(
            StdioLaunch { std::move(argv), std::move(environment), std::move(working_folder), server.command }));
}

// The counterpart of launch() for remote servers: the entry is read again with the stored header
// values, and a header without one is left out.
void ServerManager::connect_remote(Server& server, const std::map<std::string, std::string>& header_values)
{
    const OrderedJson raw = OrderedJson::parse(server.entry_text, nullptr, false);
    auto read = read_entry(server.name, entry_with_values(raw, {}, header_values));
    if (!read)
        return end(server, ServerState::Failed, read.error().message);
    // A remote server runs nothing on this computer: no launch dialog.
    auto transport = make_http_transport(read.value());
    server.command = transport->display_target();
    connect(server, std::move(transport));
}

void ServerManager::connect(Server& server, std::unique_ptr<Transport> transport)
{
    // The transport and the session must both be in place before the transport starts, because its
    // callbacks use them.
    server.transport = std::move(transport);
    server.session = std::make_unique<Session>(identity::k_version);

    const auto generation = server.generation;
    Transport::Callbacks callbacks;
    // The path of each incoming message: it is classified, the session turns it into a step, and
    // apply() sends what the step asks for and handles its events.
    callbacks.on_message = [this, name = server.name, generation](Json message) {
        if (Server* server = current(name, generation); server && server->session)
            apply(*server, server->session->receive(classify_message(std::move(message)), now()));
    };
    // end() raises the generation before it stops the transport, so a closing that we caused
    // ourselves is not taken for a server that exited.
    callbacks.on_closed = [this, name = server.name, generation](std::string reason) {
        if (Server* server = current(name, generation))
            transport_closed(*server, std::move(reason));
    };
    callbacks.on_log = [this, name = server.name, generation](std::string_view text) {
        if (Server* server = current(name, generation))
            server->errors.append(text);
    };
    // A remote server that forgot the session gets a new one on the same
    // connection; calls in flight on the old one are lost with it.
    callbacks.on_session_lost = [this, name = server.name, generation] {
        Server* server = current(name, generation);
        if (!server || !server->session)
            return;
        // The ids are copied first because answer_call() erases from the map this loop walks.
        std::vector<std::int64_t> ids;
        for (const auto& [id, call] : server->calls)
            ids.push_back(id);
        for (const auto id : ids)
            answer_call(*server, id,
                Json { { "outcome", "failed" }, { "message", "The server forgot the session; the call was lost." } });
        // The generation stays the same, since the transport and its callbacks live on; raising it
        // would cut the connection off from the new session.
        server->session = std::make_unique<Session>(identity::k_version);
        apply(*server, server->session->start(now()));
    };
    server.transport->start(std::move(callbacks));
    apply(server, server.session->start(now()));
}

// Carries out what the session decided: messages are sent first, then the events are handled in
// order, and last the timer is set for the session's next deadline. A Failed event returns early,
// because end() has by then removed the session and the timer.
void ServerManager::apply(Server& server, Step step)
{
    if (server.transport) {
        for (const auto& message : step.outgoing)
            server.transport->send(message);
    }
    for (auto& event : step.events) {
        if (std::holds_alternative<event::Ready>(event)) {
            server.state = ServerState::Ready;
            server.message.clear();
            // The status is pushed before settle(), so the page hears that the server is ready
            // before the replies that waited for it.
            push_status(server);
            settle(server);
        } else if (std::holds_alternative<event::ToolsChanged>(event)) {
            push_status(server);
        } else if (auto* failed = std::get_if<event::Failed>(&event)) {
            // Calls the failure abandoned are answered by their own events,
            // which come before this one.
            return end(server, ServerState::Failed, failed->message);
        } else if (auto* progress = std::get_if<event::CallProgress>(&event)) {
            const auto call = server.calls.find(progress->id);
            // Progress may arrive for a call that was cancelled or has timed out; there is no
            // callId left to report it under.
            if (call == server.calls.end())
                continue;
            Json pushed { { "type", "progress" }, { "callId", call->second.call_id },
                { "progress", progress->progress } };
            if (progress->total)
                pushed["total"] = *progress->total;
            if (progress->message)
                pushed["message"] = *progress->message;
            if (m_hooks.push)
                m_hooks.push(dump(pushed));
        } else if (auto* finished = std::get_if<event::CallFinished>(&event)) {
            // A result from the server is "done" and an RPC error is "error". A call the session
            // gave up is reported below as "cancelled" if it timed out and as "failed" otherwise.
            if (auto* result = std::get_if<Json>(&finished->outcome))
                answer_call(server, finished->id, Json { { "outcome", "done" }, { "result", std::move(*result) } });
            else
                answer_call(server, finished->id,
                    Json { { "outcome", "error" }, { "message", std::get<RpcError>(finished->outcome).message } });
        } else if (auto* abandoned = std::get_if<event::CallAbandoned>(&event)) {
            answer_call(server, abandoned->id,
                Json {
                    { "outcome", abandoned->timed_out ? "cancelled" : "failed" }, { "message", abandoned->message } });
        } else if (auto* notice = std::get_if<event::Notice>(&event)) {
            server.errors.append("kestry: " + notice->text + "\n");
        }
    }
    arm_timer(server);
}

// The one place where a recorded call gets its reply. An unknown id is ignored, so when a
// cancellation and a late result meet, the first one answers and the other has no effect.
void ServerManager::answer_call(Server& server, std::int64_t id, Json answer)
{
    const auto call = server.calls.find(id);
    if (call == server.calls.end())
        return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now() - call->second.started);
    answer["durationMs"] = elapsed.count();
    // The index entry goes before the record that holds its key. Both are gone before the reply is
    // resolved, so the callId is free again by the time the page hears the outcome.
    m_call_index.erase(call->second.call_id);
    BridgeReply reply = std::move(call->second.reply);
    server.calls.erase(call);
    reply.resolve_string(dump(answer));
}

// A connection that closes after the server was ready means that it exited; closing any earlier
// means that the start failed.
void ServerManager::transport_closed(Server& server, std::string reason)
{
    // Calls in flight are answered "failed" with the same reason.
    end(server, server.state == ServerState::Ready ? ServerState::Exited : ServerState::Failed, std::move(reason));
}

// Takes a server out of its run: callbacks are cut off, calls answered, the transport stopped, the
// new state published and the waiters released. The order matters, as those who are told last must
// find the final state.
void ServerManager::end(Server& server, ServerState state, std::string message)
{
    // Raised first, so that whatever the steps below set off, including a closing reported by the
    // transport, belongs to an old run and is ignored.
    ++server.generation;
    if (server.timer)
        g_source_remove(std::exchange(server.timer, 0));
    std::vector<std::int64_t> ids;
    for (const auto& [id, call] : server.calls)
        ids.push_back(id);
    // An empty message stays empty in the status, but a lost call still needs a reason to show.
    const std::string why = message.empty() ? "The server was stopped." : message;
    for (const auto id : ids)
        answer_call(server, id, Json { { "outcome", "failed" }, { "message", why } });
    if (server.transport) {
        server.transport->stop();
        retire(std::move(server.transport));
    }
    server.session.reset();
    server.state = state;
    server.message = std::move(message);
    push_status(server);
    settle(server);
}

void ServerManager::settle(Server& server)
{
    // The list is emptied before its callbacks run, so that each runs once and one that registers
    // a new wait does not disturb the loop.
    auto waiting = std::exchange(server.settled, {});
    for (auto& done : waiting)
        done();
}

void ServerManager::retire(std::unique_ptr<Transport> transport)
{
    // A transport may be the one whose callback is running: it goes once
    // that has returned.
    m_retired.push_back(std::move(transport));
    // One idle source clears all the transports retired before it runs.
    if (!m_retired_source)
        m_retired_source = g_idle_add(on_retired_cb, this);
}

gboolean ServerManager::on_retired_cb(gpointer self)
{
    auto* manager = static_cast<ServerManager*>(self);
    // Cleared because this source ends now; the next retire() must schedule a new one.
    manager->m_retired_source = 0;
    manager->m_retired.clear();
    return G_SOURCE_REMOVE;
}

void ServerManager::arm_timer(Server& server)
{
    // A server has at most one timer, set for the nearest deadline, so the old one goes even if no
    // deadline follows.
    if (server.timer)
        g_source_remove(std::exchange(server.timer, 0));
    if (!server.session)
        return;
    const auto deadline = server.session->next_deadline();
    if (!deadline)
        return;
    // Rounded up with one millisecond added, so the timer does not wake before the deadline and
    // find nothing expired. A wait of 1.2 ms gives 2 + 1 = 3 ms; a deadline already past gives 0 +
    // 1 = 1 ms, which still goes through the main loop instead of recursing.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now());
    server.timer
        = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(wait.count(), 0) + 1), on_deadline_cb, &server);
}

gboolean ServerManager::on_deadline_cb(gpointer data)
{
    auto* server = static_cast<Server*>(data);
    // Cleared before the work, because apply() sets the timer anew and would otherwise remove the
    // source that is running.
    server->timer = 0;
    server->manager->deadline_reached(*server);
    return G_SOURCE_REMOVE;
}

// The session decides which requests have run out of time; apply() answers them and sets the timer
// for the next deadline.
void ServerManager::deadline_reached(Server& server)
{
    if (server.session)
        apply(server, server.session->expire(now()));
}

void ServerManager::stop_all()
{
    // Open launch questions are turned down before the servers are ended. An answer arriving after
    // that would fail the generation check and start nothing.
    m_consent.decline_all();
    for (const auto& server : m_servers) {
        if (is_running(server->state))
            end(*server, ServerState::Stopped, {});
    }
    // Deletes the transports now instead of waiting for an idle main loop, which may not run again
    // at shutdown. For that reason this must not be called from within a transport's callback.
    m_retired.clear();
}

// ---------------------------------------------------------------------------
// What the page sees
// ---------------------------------------------------------------------------

Json ServerManager::status_json(const Server& server) const
{
    Json status {
        { "name", server.name },
        { "kind", transport_name(server.kind) },
        { "state", state_name(server.state) },
        { "command", server.command },
        { "message", server.message },
        { "stderr", server.errors.last_lines(k_status_error_lines) },
    };
    // Left out when nothing is missing, so the page must treat an absent member as an empty list.
    if (!server.missing_secrets.empty())
        status["missingSecrets"] = server.missing_secrets;
    // All the tools of a ready server are listed, including those switched off, unlike the answer
    // to mcp.tools; the page can thus still show them.
    if (server.state == ServerState::Ready && server.session) {
        Json tools = Json::array();
        for (const auto& tool : server.session->tools())
            tools.push_back(tool_json(server.name, tool));
        status["tools"] = std::move(tools);
    }
    return status;
}

Json ServerManager::statuses_json() const
{
    Json list = Json::array();
    for (const auto& server : m_servers)
        list.push_back(status_json(*server));
    return list;
}

// Sends the whole status of one server, not just what changed. Without a push hook it does
// nothing, and the page can still ask through mcp.status.
void ServerManager::push_status(const Server& server)
{
    if (m_hooks.push)
        m_hooks.push(dump(Json { { "type", "status" }, { "server", status_json(server) } }));
}

}
