/*
 * Runs the client side of one MCP session as a state machine that does no I/O and reads no clock:
 * the time is passed in, and messages to send and events to report are handed back, mostly in a
 * Step. The state goes from Idle to Initializing, then through Listing if the server offers tools,
 * to Ready; Failed can follow and is final. A request waits in m_pending until it is answered,
 * cancelled or expired, and a tool call also has an entry in m_calls under the same id. The caller
 * has to send what it gets in order and call expire when next_deadline is reached, since nothing
 * here times out by itself.
 */
#include "mcp/session.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kestry::mcp {

namespace {

// A field of the wrong type reads the same as a missing one, so callers have a single case to
// handle.
std::optional<std::string> string_field(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// The empty result keeps a hint the server left out distinct from one it set to false.
std::optional<bool> bool_field(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_boolean())
        return std::nullopt;
    return found->get<bool>();
}

std::optional<double> number_field(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number())
        return std::nullopt;
    return found->get<double>();
}

// The tool, or why it cannot be offered.
std::variant<Tool, std::string> read_tool(Json item)
{
    if (!item.is_object())
        return std::string("it is not an object");
    auto name = string_field(item, "name");
    if (!name || name->empty())
        return std::string("it has no name");
    const auto schema = item.find("inputSchema");
    if (schema == item.end() || !schema->is_object())
        return "\"" + *name + "\" has no input schema";

    Tool tool;
    tool.name = std::move(*name);
    // item is this function's own copy, so its parts can be moved out; the lookups below read
    // other keys.
    tool.input_schema = std::move(*schema);
    tool.description = string_field(item, "description").value_or("");
    // Unlike the input schema, an output schema that is missing or no object does not cost the
    // server its tool; the field just stays unset.
    if (const auto output = item.find("outputSchema"); output != item.end() && output->is_object())
        tool.output_schema = std::move(*output);
    if (const auto annotations = item.find("annotations"); annotations != item.end() && annotations->is_object()) {
        tool.annotations.title = string_field(*annotations, "title");
        tool.annotations.read_only_hint = bool_field(*annotations, "readOnlyHint");
        tool.annotations.destructive_hint = bool_field(*annotations, "destructiveHint");
        tool.annotations.idempotent_hint = bool_field(*annotations, "idempotentHint");
        tool.annotations.open_world_hint = bool_field(*annotations, "openWorldHint");
    }
    tool.title = string_field(item, "title");
    // The tool's own title wins over the one in its annotations. An empty string counts as a
    // title, so it is kept.
    if (!tool.title)
        tool.title = tool.annotations.title;
    return tool;
}

std::string accepted_versions_text()
{
    std::string text;
    for (std::size_t i = 0; i < k_accepted_protocol_versions.size(); ++i) {
        // The last separator differs from the others: three revisions A, B and C give "A, B and
        // C", two give "A and B".
        if (i > 0)
            text += i + 1 == k_accepted_protocol_versions.size() ? " and " : ", ";
        text += k_accepted_protocol_versions[i];
    }
    return text;
}

// For example, code -32601 with the message "Method not found" reads "Method not found (error
// -32601)".
std::string error_text(const RpcError& error)
{
    return error.message + " (error " + std::to_string(error.code) + ")";
}

std::string seconds_text(std::chrono::seconds limit)
{
    return std::to_string(limit.count()) + " seconds";
}

// The fallback to CallTool holds because the methods put into m_pending are "initialize",
// "tools/list" and "tools/call". A fourth kind of request needs its own case here, or its answer
// would be reported as a finished call.
Purpose purpose_of(const std::string& method)
{
    if (method == "initialize")
        return Purpose::Initialize;
    if (method == "tools/list")
        return Purpose::ListTools;
    return Purpose::CallTool;
}

}

// The request id doubles as the progress token, which lets on_notification look a token up in
// m_calls directly.
Json make_tool_call(std::int64_t id, std::string_view name, Json arguments)
{
    return make_request(id, "tools/call",
        { { "name", name }, { "arguments", std::move(arguments) }, { "_meta", { { "progressToken", id } } } });
}

Session::Session(std::string client_version)
    : m_client_version(std::move(client_version))
{
}

// Works once: in a state other than Idle it returns an empty step, so a second call sends no
// second handshake.
Step Session::start(Instant now)
{
    Step step;
    if (m_state != SessionState::Idle)
        return step;
    m_state = SessionState::Initializing;
    const auto id = m_pending.add("initialize", now);
    // No client capabilities: this client offers the server no sampling,
    // roots or elicitation, so the server has nothing to ask of it.
    step.outgoing.push_back(make_request(id, "initialize",
        {
            { "protocolVersion", k_protocol_version },
            { "capabilities", Json::object() },
            { "clientInfo", { { "name", "Kestry" }, { "version", m_client_version } } },
        }));
    return step;
}

Step Session::receive_line(std::string_view line, Instant now)
{
    return receive(classify(line), now);
}

Step Session::receive(Message message, Instant now)
{
    Step step;
    // After a failure m_pending is empty, so a late answer would otherwise be reported as having
    // an unknown id.
    if (m_state == SessionState::Idle || m_state == SessionState::Failed)
        return step;
    if (auto* response = std::get_if<Response>(&message)) {
        on_response(std::move(*response), now, step);
    } else if (const auto* request = std::get_if<Request>(&message)) {
        // A request from the server is answered in the same step and leaves the session's state as
        // it was.
        step.outgoing.push_back(answer_request(*request));
    } else if (const auto* notification = std::get_if<Notification>(&message)) {
        on_notification(*notification, now, step);
    } else if (const auto* invalid = std::get_if<Invalid>(&message)) {
        step.events.push_back(event::Notice { event::NoticeKind::InvalidMessage, invalid->reason });
    }
    return step;
}

void Session::on_response(Response response, Instant now, Step& step)
{
    auto taken = m_pending.take(response.id);
    if (taken.match == PendingRequests::Match::UnknownId) {
        step.events.push_back(event::Notice { event::NoticeKind::UnknownId,
            "The server answered a request with id " + encode(response.id) + ", which is not in flight." });
        return;
    }
    if (taken.match == PendingRequests::Match::Cancelled) {
        step.events.push_back(event::Notice { event::NoticeKind::LateAnswer,
            "The server answered request " + encode(response.id) + " after it was cancelled; the answer is ignored." });
        return;
    }
    const auto& entry = *taken.entry;
    switch (purpose_of(entry.method)) {
    case Purpose::Initialize:
        on_initialized(std::move(response), now, step);
        return;
    case Purpose::ListTools:
        on_tool_page(std::move(response), now, step);
        return;
    case Purpose::CallTool:
        // The call leaves m_calls before its event is pushed, so a later failure does not report
        // it as abandoned too.
        m_calls.erase(entry.id);
        if (auto* result = std::get_if<Json>(&response.outcome); result && !result->is_object()) {
            // Code 0: this client's finding, not one of the server's codes.
            response.outcome = RpcError { 0, "The server's answer to the call is not an object.", std::move(*result) };
        }
        step.events.push_back(event::CallFinished { entry.id, std::move(response.outcome) });
        return;
    }
}

// Nothing the server says about itself is stored until its revision is accepted. Each check that
// fails ends the session through fail_into.
void Session::on_initialized(Response response, Instant now, Step& step)
{
    if (const auto* error = std::get_if<RpcError>(&response.outcome)) {
        fail_into("The server refused to start the session: " + error_text(*error) + ".", step);
        return;
    }
    auto& result = std::get<Json>(response.outcome);
    if (!result.is_object()) {
        fail_into("The server's answer to \"initialize\" is not an object.", step);
        return;
    }
    const auto version = string_field(result, "protocolVersion");
    if (!version) {
        fail_into("The server's answer to \"initialize\" names no protocol revision.", step);
        return;
    }
    // The server may answer with another revision than the one proposed; it has to match an
    // accepted one exactly.
    if (std::find(k_accepted_protocol_versions.begin(), k_accepted_protocol_versions.end(), *version)
        == k_accepted_protocol_versions.end()) {
        fail_into("The server speaks MCP revision \"" + *version + "\", which Kestry does not support (it supports "
                + accepted_versions_text() + ").",
            step);
        return;
    }
    m_protocol_version = *version;
    if (const auto capabilities = result.find("capabilities");
        capabilities != result.end() && capabilities->is_object())
        m_server_capabilities = std::move(*capabilities);
    if (const auto info = result.find("serverInfo"); info != result.end() && info->is_object()) {
        m_server_name = string_field(*info, "name").value_or("");
        m_server_version = string_field(*info, "version").value_or("");
    }
    m_instructions = string_field(result, "instructions").value_or("");

    // This has to stand ahead of the first tools/list in the step: the protocol wants the
    // handshake closed before normal requests.
    step.outgoing.push_back(make_notification("notifications/initialized"));
    // A server that offers no tools is asked for none: it might answer
    // tools/list with an error.
    if (m_server_capabilities.contains("tools")) {
        // Listing marks the first read of the list: while it lasts, a failed read ends the
        // session, and a complete one makes it Ready.
        m_state = SessionState::Listing;
        begin_listing(now, step);
    } else {
        m_state = SessionState::Ready;
        step.events.push_back(event::Ready {});
    }
}

// Resets what belongs to one pass over the list but leaves m_tools alone, so calls are still
// checked against the old list while a new one is read.
void Session::begin_listing(Instant now, Step& step)
{
    m_partial.clear();
    m_partial_names.clear();
    m_cursors.clear();
    m_pages = 0;
    m_list_changed_meanwhile = false;
    request_page(std::nullopt, now, step);
}

void Session::request_page(const std::optional<std::string>& cursor, Instant now, Step& step)
{
    const auto id = m_pending.add("tools/list", now);
    Json params = Json::object();
    if (cursor)
        params["cursor"] = *cursor;
    step.outgoing.push_back(make_request(id, "tools/list", std::move(params)));
    // While this is set, a change notice only raises a flag instead of starting a second listing
    // beside this one.
    m_list_request = id;
    ++m_pages;
}

void Session::on_tool_page(Response response, Instant now, Step& step)
{
    m_list_request.reset();
    // The pages read so far may predate the change, and their cursors may
    // no longer hold: read the list again from the start.
    if (m_list_changed_meanwhile) {
        // This comes before the error check, so an error answer also leads to a fresh read if the
        // list changed meanwhile.
        begin_listing(now, step);
        return;
    }
    if (const auto* error = std::get_if<RpcError>(&response.outcome)) {
        listing_failed("The server could not list its tools: " + error_text(*error) + ".", now, step);
        return;
    }
    auto& result = std::get<Json>(response.outcome);
    const auto tools = result.is_object() ? result.find("tools") : result.end();
    if (!result.is_object() || tools == result.end() || !tools->is_array()) {
        listing_failed("The server's tool list is malformed.", now, step);
        return;
    }
    // One bad tool is skipped with a notice and the rest are kept. The position counts from 0
    // within this page, not within the whole list.
    for (std::size_t position = 0; position < tools->size(); ++position) {
        auto read = read_tool(std::move((*tools)[position]));
        if (auto* why = std::get_if<std::string>(&read)) {
            step.events.push_back(event::Notice { event::NoticeKind::SkippedTool,
                "The server's tool at position " + std::to_string(position) + " is skipped: " + *why + "." });
            continue;
        }
        auto& tool = std::get<Tool>(read);
        // The set of names spans the pages of one pass, so a duplicate is found even when its
        // first copy came on an earlier page.
        if (!m_partial_names.insert(tool.name).second) {
            step.events.push_back(event::Notice { event::NoticeKind::SkippedTool,
                "The server lists the tool \"" + tool.name + "\" twice; the first is kept." });
            continue;
        }
        m_partial.push_back(std::move(tool));
    }

    // An empty cursor ends the list too: read as a cursor, it could only
    // restart it.
    if (auto cursor = string_field(result, "nextCursor"); cursor && !cursor->empty()) {
        // Cursors that run A, B, A would loop forever; the second A stops the listing.
        if (m_cursors.contains(*cursor)) {
            listing_failed("The server's tool list repeats a page.", now, step);
            return;
        }
        // m_pages already includes the page just read, so a list may fill exactly the maximum
        // number of pages, provided the last one names no further cursor.
        if (m_pages >= k_max_tool_list_pages) {
            listing_failed(
                "The server's tool list runs past " + std::to_string(k_max_tool_list_pages) + " pages.", now, step);
            return;
        }
        m_cursors.insert(*cursor);
        request_page(cursor, now, step);
        return;
    }

    // The new list replaces the old one only here, after its last page, so a partial list is never
    // offered.
    m_tools = std::move(m_partial);
    m_partial.clear();
    m_partial_names.clear();
    if (m_state == SessionState::Listing) {
        m_state = SessionState::Ready;
        step.events.push_back(event::Ready {});
    } else {
        step.events.push_back(event::ToolsChanged {});
    }
}

// A failure of the first read is fatal, because there is no list to fall back on. A later one
// costs only a notice, and m_tools stays.
void Session::listing_failed(std::string message, Instant now, Step& step)
{
    m_partial.clear();
    m_partial_names.clear();
    if (m_state == SessionState::Listing) {
        fail_into(std::move(message), step);
        return;
    }
    step.events.push_back(event::Notice { event::NoticeKind::ListFailed, message + " The last list is kept." });
    // on_tool_page has already dealt with a raised flag before it gets here, so this restart
    // serves a listing that expired after a change was announced.
    if (std::exchange(m_list_changed_meanwhile, false))
        begin_listing(now, step);
}

void Session::on_notification(const Notification& notification, Instant now, Step& step)
{
    if (notification.method == "notifications/tools/list_changed") {
        // Before the handshake ends the list has not been read yet, and the
        // first read will be fresh.
        if (m_state == SessionState::Initializing)
            return;
        if (m_list_request)
            m_list_changed_meanwhile = true;
        else if (m_state == SessionState::Ready)
            begin_listing(now, step);
        return;
    }
    if (notification.method == "notifications/progress") {
        if (!notification.params.is_object())
            return;
        const auto token = notification.params.find("progressToken");
        if (token == notification.params.end() || !token->is_number_integer())
            return;
        // Converted to a signed id, such a token would wrap: 18446744073709551615 would become -1.
        if (token->is_number_unsigned()
            && token->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return;
        const auto call = m_calls.find(token->get<std::int64_t>());
        const auto progress = number_field(notification.params, "progress");
        // A notice after the answer, or for no call of ours, changes nothing.
        if (call == m_calls.end() || !progress)
            return;
        // This moves the call's deadline, see deadline_of. A notice without a numeric "progress"
        // has returned above and buys no time.
        call->second.progress_at = now;
        step.events.push_back(event::CallProgress { call->first, *progress, number_field(notification.params, "total"),
            string_field(notification.params, "message") });
    }
    // Log messages and changes to resources or prompts: nothing here uses
    // them.
}

// The call counts as pending, and its time runs, as soon as this returns, so the caller has to
// send the message it gets. A refused call leaves no trace in the session.
Result<CallStarted> Session::call_tool(std::string_view name, Json arguments, Instant now)
{
    if (m_state == SessionState::Failed)
        return Error { m_failure };
    // Covers Idle, Initializing and Listing. Reading the list again later leaves the state at
    // Ready, so calls go on meanwhile.
    if (m_state != SessionState::Ready)
        return Error { "The server is still starting." };
    const bool known = std::any_of(m_tools.begin(), m_tools.end(), [&](const Tool& tool) { return tool.name == name; });
    if (!known)
        return Error { "The server has no tool named \"" + std::string(name) + "\"." };
    if (arguments.is_null())
        arguments = Json::object();
    if (!arguments.is_object())
        return Error { "A tool's arguments must be a JSON object." };
    const auto id = m_pending.add("tools/call", now);
    m_calls.emplace(id, Call { std::string(name), std::nullopt });
    return CallStarted { id, make_tool_call(id, name, std::move(arguments)) };
}

Step Session::cancel_call(std::int64_t id, std::string_view reason)
{
    Step step;
    // An id that is finished, expired or unknown, or that belongs to the handshake or a listing,
    // is not in m_calls, and nothing is sent for it.
    if (m_calls.erase(id) == 0)
        return step;
    // m_pending remembers the cancelled id, so an answer that crosses the cancellation is reported
    // as late, not as unknown.
    m_pending.cancel(id);
    step.outgoing.push_back(make_cancelled(id, reason));
    return step;
}

// Requests outside m_calls get the fixed handshake limit. A call's limit restarts with each
// progress notice, up to a ceiling counted from sending. Were the limit 60 seconds and the ceiling
// 600, progress at 50 would move the deadline to 110, and progress at 590 would move it to 600,
// not 650.
Instant Session::deadline_of(const PendingRequests::Entry& entry) const
{
    const auto call = m_calls.find(entry.id);
    if (call == m_calls.end())
        return entry.sent_at + k_handshake_limit;
    const Instant active = std::max(entry.sent_at, call->second.progress_at.value_or(entry.sent_at));
    return std::min(active + k_call_limit, entry.sent_at + k_call_ceiling);
}

Step Session::expire(Instant now)
{
    Step step;
    if (m_state == SessionState::Idle || m_state == SessionState::Failed)
        return step;
    // The entries are copied out first, because handling them cancels requests in m_pending and
    // may add a new tools/list.
    std::vector<PendingRequests::Entry> expired;
    for (const auto& [id, entry] : m_pending.entries()) {
        // A deadline equal to now has passed, so a timer that fires exactly on next_deadline finds
        // its request expired.
        if (deadline_of(entry) <= now)
            expired.push_back(entry);
    }
    for (const auto& entry : expired) {
        switch (purpose_of(entry.method)) {
        case Purpose::Initialize:
            fail_into("The server did not answer \"initialize\" within " + seconds_text(k_handshake_limit) + ".", step);
            return step;
        case Purpose::ListTools:
            if (m_state == SessionState::Listing) {
                fail_into(
                    "The server did not send its tool list within " + seconds_text(k_handshake_limit) + ".", step);
                return step;
            }
            // The old request has to be gone before listing_failed runs, as that may start a new
            // listing and set m_list_request again.
            m_pending.cancel(entry.id);
            m_list_request.reset();
            step.outgoing.push_back(make_cancelled(entry.id, "The tool list took too long."));
            listing_failed(
                "The server did not send its tool list within " + seconds_text(k_handshake_limit) + ".", now, step);
            break;
        case Purpose::CallTool: {
            // Worked out while the call is still in m_calls; after the erase, deadline_of would
            // apply the handshake limit. If both bounds fall together, the ceiling is named.
            const bool ceiling = deadline_of(entry) == entry.sent_at + k_call_ceiling;
            const std::string message = ceiling
                ? "The tool took longer than " + std::to_string(k_call_ceiling.count()) + " minutes."
                : "The tool did not answer within " + seconds_text(k_call_limit) + ".";
            m_calls.erase(entry.id);
            m_pending.cancel(entry.id);
            step.outgoing.push_back(make_cancelled(entry.id, message));
            // The true marks a call that ran out of time; fail_into passes false for calls that
            // end with the session.
            step.events.push_back(event::CallAbandoned { entry.id, true, message });
            break;
        }
        }
    }
    return step;
}

// The first failure stands: a later one returns an empty step, so Failed is reported once and
// m_failure keeps its text.
Step Session::fail(std::string message)
{
    Step step;
    if (m_state != SessionState::Failed)
        fail_into(std::move(message), step);
    return step;
}

// Each open call gets its CallAbandoned before the Failed event. No cancellations are sent, and
// call_tool gives the stored message as its refusal from then on.
void Session::fail_into(std::string message, Step& step)
{
    m_state = SessionState::Failed;
    m_failure = message;
    for (const auto& [id, call] : m_calls)
        step.events.push_back(event::CallAbandoned { id, false, message });
    m_calls.clear();
    m_pending.clear();
    m_list_request.reset();
    m_partial.clear();
    m_partial_names.clear();
    step.events.push_back(event::Failed { std::move(message) });
}

// The tool name and last progress are filled in for calls alone; a handshake or listing request
// has neither.
std::vector<PendingView> Session::pending() const
{
    std::vector<PendingView> views;
    for (const auto& [id, entry] : m_pending.entries()) {
        PendingView view { id, purpose_of(entry.method), entry.method, {}, entry.sent_at, std::nullopt,
            deadline_of(entry) };
        if (const auto call = m_calls.find(id); call != m_calls.end()) {
            view.tool = call->second.tool;
            view.progress_at = call->second.progress_at;
        }
        views.push_back(std::move(view));
    }
    return views;
}

// Empty when no request is pending. Sending, answers and progress all shift the result, so it has
// to be asked for again after each of them.
std::optional<Instant> Session::next_deadline() const
{
    std::optional<Instant> next;
    for (const auto& [id, entry] : m_pending.entries()) {
        const auto deadline = deadline_of(entry);
        if (!next || deadline < *next)
            next = deadline;
    }
    return next;
}

}
