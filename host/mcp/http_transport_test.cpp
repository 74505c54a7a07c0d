// The HTTP transport on a real main loop: against the reference
// server-everything in its Streamable HTTP mode, and against a small libsoup
// server on 127.0.0.1 that answers as a test tells it, for what the reference
// server never does.
#include "core/glib_ptr.h"
#include "core/test_main_loop.h"
#include "mcp/http_rules.h"
#include "mcp/http_transport.h"
#include "mcp/session.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <map>
#include <sstream>
#include <thread>

namespace kestry::mcp {
namespace {

using namespace std::chrono_literals;

// Keeps the main loop turning for the given time, so a test can check that something does not
// happen. The predicate turns true at the deadline. The extra second given to run_until lets the
// predicate end the wait, not the timeout.
void run_for(std::chrono::milliseconds time)
{
    const auto end = std::chrono::steady_clock::now() + time;
    run_until([&] { return std::chrono::steady_clock::now() > end; }, time + 1s);
}

// The transport kind is set here because the URL alone does not mark the entry as HTTP. Tests
// differ just in URL and headers.
ServerEntry http_entry(std::string url, NamedValues headers = {})
{
    ServerEntry entry;
    entry.name = "remote";
    entry.transport = ServerTransport::Http;
    entry.url = std::move(url);
    entry.headers = std::move(headers);
    return entry;
}

// What a server manager does with a transport, reduced to a Session and a
// record of what happened.
struct Client {
    std::unique_ptr<Transport> transport;
    // Null until start() runs begin(), and replaced by a new Session each time the transport
    // reports the old one lost.
    std::unique_ptr<Session> session;
    // Events of every session so far, in order of arrival. begin() does not clear them, so a test
    // can look back across a restart.
    std::vector<Event> events;
    // Each message as the transport delivered it, before the session sees it. Tests that send
    // their own requests straight through the transport look for the answers here.
    std::vector<Json> messages;
    // A list and not a flag, so a test can tell one call of on_closed from two.
    std::vector<std::string> closed;
    std::string log;
    int sessions_lost { 0 };

    explicit Client(const ServerEntry& entry)
        : transport(make_http_transport(entry))
    {
    }

    // The transport starts before begin(), because begin() sends the first handshake message at
    // once. The callbacks hold `this`, so a Client must stay at its address once started.
    void start()
    {
        transport->start({
            .on_message =
                [this](Json message) {
                    // Stored by copy, since the same message is encoded again for the session just
                    // below.
                    messages.push_back(message);
                    // classify takes text, so the parsed message is encoded once more. What the
                    // session wants to say in reply goes out through apply(), which means send()
                    // is called from inside on_message.
                    if (session)
                        apply(session->receive(classify(encode(message)), std::chrono::steady_clock::now()));
                },
            .on_closed = [this](std::string reason) { closed.push_back(std::move(reason)); },
            .on_session_lost =
                [this] {
                    // The same transport carries on. Just the Session is replaced, and its
                    // handshake runs again from the start.
                    ++sessions_lost;
                    begin();
                },
            .on_log = [this](std::string_view text) { log.append(text); },
        });
        begin();
    }

    // Dropping the old Session drops its state with it, calls still under way included. The new
    // one's first step holds the opening message, which apply() sends.
    void begin()
    {
        session = std::make_unique<Session>("test");
        apply(session->start(std::chrono::steady_clock::now()));
    }

    // Carries out what the session decided: outgoing messages are sent in the order given, then
    // the events are recorded. A step from start() or receive() that skipped this would leave the
    // server waiting for messages that were never sent.
    void apply(Step step)
    {
        for (const auto& message : step.outgoing)
            transport->send(message);
        for (auto& event : step.events)
            events.push_back(std::move(event));
    }

    bool ready() const
    {
        return session && session->state() == SessionState::Ready;
    }

    // Picks the events of one type, in order of arrival. They are copied, so the result stays
    // valid while later events make the vector grow.
    template <class E> std::vector<E> all() const
    {
        std::vector<E> found;
        for (const auto& event : events)
            if (const auto* e = std::get_if<E>(&event))
                found.push_back(*e);
        return found;
    }

    // Matches by id and not by position, as progress and other events lie between the answers.
    // Gives the first match, or nothing while the call is still open.
    std::optional<event::CallFinished> finished(std::int64_t id) const
    {
        for (const auto& call : all<event::CallFinished>())
            if (call.id == id)
                return call;
        return std::nullopt;
    }

    // Calls a tool and waits for its answer.
    std::optional<event::CallFinished> call(const std::string& tool, Json arguments)
    {
        // call_tool just builds the request and gives it an id; the message reaches the server
        // through the send below. Needs a session, so start() must have run.
        auto started = session->call_tool(tool, std::move(arguments), std::chrono::steady_clock::now());
        if (!started) {
            ADD_FAILURE() << started.error().message;
            return std::nullopt;
        }
        const auto id = started.value().id;
        transport->send(started.value().request);
        // A closed transport ends the wait too, since no answer can come after that. The result is
        // then empty, as it is when the wait times out.
        run_until([&] { return finished(id).has_value() || !closed.empty(); });
        return finished(id);
    }
};

// Joins the text of all content parts; a part without text adds nothing. An error becomes "error:
// ..." text, so a failed comparison prints the server's reason.
std::string result_text(const event::CallFinished& call)
{
    if (!std::holds_alternative<Json>(call.outcome))
        return "error: " + std::get<RpcError>(call.outcome).message;
    std::string text;
    for (const auto& part : std::get<Json>(call.outcome).value("content", Json::array()))
        text += part.value("text", "");
    return text;
}

std::string source_dir()
{
    // The environment wins over the path built in at compile time, so the tests can run against a
    // source tree that has moved.
    const char* dir = std::getenv("KESTRY_SOURCE_DIR");
    return dir ? dir : KESTRY_SOURCE_DIR_DEFAULT;
}

std::string node_path()
{
    // Without the variable the bare name "node" is looked up on the PATH.
    const char* node = std::getenv("KESTRY_NODE");
    return node ? node : "node";
}

// server-everything on 127.0.0.1, through the wrapper that holds it there.
class EverythingServer {
public:
    // Blocks until the child has printed its port or 15 seconds have passed. On failure it records
    // a test failure and leaves port() at 0, so each test checks the port before going on.
    explicit EverythingServer(int port = 0)
    {
        // The process id keeps parallel test runs apart, and the counter keeps servers in one
        // process apart. The counter matters in the restart test: there the second server is built
        // before the first object is destroyed, and the first one's destructor would delete a log
        // of the same name.
        m_output = std::filesystem::temp_directory_path()
            / ("kestry-everything-" + std::to_string(::getpid()) + "-" + std::to_string(s_count++) + ".log");
        auto launcher = adopt_gobject(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
        g_subprocess_launcher_set_stdout_file_path(launcher.get(), m_output.c_str());
        // Its own file: two writers at the same offset overwrite each other.
        m_errors = m_output;
        m_errors += ".err";
        g_subprocess_launcher_set_stderr_file_path(launcher.get(), m_errors.c_str());
        g_subprocess_launcher_setenv(launcher.get(), "PORT", std::to_string(port).c_str(), TRUE);
        const std::string wrapper = source_dir() + "/tests/support/everything-http.mjs";
        const std::string node = node_path();
        GError* error = nullptr;
        m_process = adopt_gobject(
            g_subprocess_launcher_spawn(launcher.get(), &error, node.c_str(), wrapper.c_str(), nullptr));
        if (!m_process) {
            ADD_FAILURE() << "cannot start node: " << error->message;
            g_error_free(error);
            return;
        }
        // Sleeping here is fine although it stops the main loop: the server is a separate process
        // and does not need it.
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < end && m_port == 0) {
            // The log is opened and read from its start on every pass. If it ends right after
            // "listening", the number cannot be read, m_port stays 0 and the next pass tries
            // again.
            std::ifstream file(m_output);
            std::string word;
            while (file >> word)
                if (word == "listening")
                    file >> m_port;
            if (m_port == 0)
                std::this_thread::sleep_for(20ms);
        }
        if (m_port == 0)
            ADD_FAILURE() << "server-everything did not start: " << output();
    }

    ~EverythingServer()
    {
        // The process goes before its logs, so nothing is writing to them when they are removed.
        // The error_code form of remove does not throw, even for a file that was not created.
        kill();
        std::error_code ignored;
        std::filesystem::remove(m_output, ignored);
        std::filesystem::remove(m_errors, ignored);
    }

    // Returns once the process is gone, so its port is free for a successor. A second call does
    // nothing, which the restart test relies on: it kills the server itself and the destructor
    // calls this again.
    void kill()
    {
        if (!m_process)
            return;
        g_subprocess_send_signal(m_process.get(), SIGKILL);
        g_subprocess_wait(m_process.get(), nullptr, nullptr);
        m_process.reset();
    }

    // 0 means the server did not start.
    int port() const
    {
        return m_port;
    }
    std::string url() const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/mcp";
    }
    // Standard output alone; the error stream has its own file.
    std::string output() const
    {
        std::ifstream file(m_output);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    static inline int s_count = 0;
    std::filesystem::path m_output;
    std::filesystem::path m_errors;
    GObjectPtr<GSubprocess> m_process;
    int m_port { 0 };
};

bool has_tool(const Session& session, std::string_view name)
{
    for (const auto& tool : session.tools())
        if (tool.name == name)
            return true;
    return false;
}

TEST(HttpTransportEverything, ListsToolsAndCallsOne)
{
    EverythingServer server;
    ASSERT_NE(server.port(), 0);
    Client client(http_entry(server.url()));
    client.start();
    // Waiting for either outcome makes a failed connection end the test at once with its reason,
    // where waiting for ready() alone would run into the timeout.
    ASSERT_TRUE(run_until([&] { return client.ready() || !client.closed.empty(); })) << client.log;
    ASSERT_TRUE(client.closed.empty()) << client.closed.front();
    ASSERT_TRUE(client.ready()) << client.session->failure() << "\n" << client.log;
    EXPECT_TRUE(has_tool(*client.session, "get-sum"));
    EXPECT_TRUE(has_tool(*client.session, "echo"));
    // Checks membership in the accepted list and not one fixed revision, because the server has a
    // say in which one is agreed.
    EXPECT_NE(std::find(k_accepted_protocol_versions.begin(), k_accepted_protocol_versions.end(),
                  client.session->protocol_version()),
        k_accepted_protocol_versions.end());

    // The server answers only requests under the session it gave: a call
    // that works shows the id went with it.
    const auto sum = client.call("get-sum", { { "a", 2 }, { "b", 3 } });
    ASSERT_TRUE(sum.has_value()) << client.log;
    EXPECT_NE(result_text(*sum).find("is 5"), std::string::npos) << result_text(*sum);
    // Letters outside ASCII, quotes and a line break have to survive JSON encoding on the way out
    // and decoding on the way back.
    const auto echo = client.call("echo", { { "message", "über \"quoted\"\nline" } });
    ASSERT_TRUE(echo.has_value());
    EXPECT_NE(result_text(*echo).find("über \"quoted\"\nline"), std::string::npos) << result_text(*echo);
    EXPECT_EQ(client.sessions_lost, 0);
}

TEST(HttpTransportEverything, ProgressArrivesBeforeTheAnswerOnItsStream)
{
    EverythingServer server;
    ASSERT_NE(server.port(), 0);
    Client client(http_entry(server.url()));
    client.start();
    ASSERT_TRUE(run_until([&] { return client.ready() || !client.closed.empty(); }));
    ASSERT_TRUE(client.ready()) << client.log;
    // One second split into four steps should bring four notices, the last with progress 4.
    const auto done = client.call("trigger-long-running-operation", { { "duration", 1 }, { "steps", 4 } });
    ASSERT_TRUE(done.has_value()) << client.log;
    EXPECT_TRUE(std::holds_alternative<Json>(done->outcome)) << result_text(*done);
    const auto progress = client.all<event::CallProgress>();
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress.back().progress, 4);
    // Each notice came as it was sent, not all at the end.
    std::size_t first_progress = 0;
    // 0 also stands for "none seen yet" in first_progress. Were the first notice at index 0, the
    // next one would be taken instead, which makes the comparison below stricter, not looser. That
    // there are notices at all is settled by the count of 4 above.
    std::size_t answer = 0;
    for (std::size_t i = 0; i < client.events.size(); ++i) {
        if (std::holds_alternative<event::CallProgress>(client.events[i]) && first_progress == 0)
            first_progress = i;
        if (std::holds_alternative<event::CallFinished>(client.events[i]))
            answer = i;
    }
    EXPECT_LT(first_progress, answer);
}

TEST(HttpTransportEverything, StartsANewSessionWhenTheServerRestarts)
{
    auto server = std::make_unique<EverythingServer>();
    // Kept apart from the object, because the second server must come up on the same port for the
    // client's URL to reach it.
    const int port = server->port();
    ASSERT_NE(port, 0);
    Client client(http_entry(server->url()));
    client.start();
    ASSERT_TRUE(run_until([&] { return client.ready() || !client.closed.empty(); }));
    ASSERT_TRUE(client.ready()) << client.log;

    // Must come before the assignment below. make_unique builds the new server while the old
    // object still exists, so without this the port would still be taken.
    server->kill();
    server = std::make_unique<EverythingServer>(port);
    ASSERT_EQ(server->port(), port) << server->output();

    // The first call goes to a server that never saw the session; the
    // transport starts a new one, and the next call works.
    auto started = client.session->call_tool("get-sum", { { "a", 2 }, { "b", 3 } }, std::chrono::steady_clock::now());
    ASSERT_TRUE(started.ok());
    client.transport->send(started.value().request);
    // ready() alone would be true at once, since the old session counts as ready until its loss is
    // noticed. Together the two conditions mean the second handshake is done.
    ASSERT_TRUE(run_until([&] { return client.sessions_lost == 1 && client.ready(); })) << client.log;
    EXPECT_TRUE(client.closed.empty());
    const auto sum = client.call("get-sum", { { "a", 2 }, { "b", 3 } });
    ASSERT_TRUE(sum.has_value()) << client.log;
    EXPECT_NE(result_text(*sum).find("is 5"), std::string::npos) << result_text(*sum);
    // Still 1 after a working call: the new session was kept and not replaced once more.
    EXPECT_EQ(client.sessions_lost, 1);
}

// A port nothing listens on: bound and closed again, so no one else's.
int closed_port()
{
    GError* error = nullptr;
    auto socket
        = adopt_gobject(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
    auto address = adopt_gobject(g_inet_socket_address_new_from_string("127.0.0.1", 0));
    // Port 0 asks the system for a free port. The number is read back from the bound socket, which
    // must happen before the close.
    g_socket_bind(socket.get(), address.get(), FALSE, &error);
    auto bound = adopt_gobject(G_INET_SOCKET_ADDRESS(g_socket_get_local_address(socket.get(), &error)));
    const int port = g_inet_socket_address_get_port(bound.get());
    g_socket_close(socket.get(), nullptr);
    return port;
}

TEST(HttpTransportFaults, ARefusedConnectionClosesWithAPlainReason)
{
    Client client(http_entry("http://127.0.0.1:" + std::to_string(closed_port()) + "/mcp"));
    client.start();
    ASSERT_TRUE(run_until([&] { return !client.closed.empty(); }));
    // One entry although the handshake message was already under way when the connection failed.
    EXPECT_EQ(client.closed.size(), 1u);
    EXPECT_NE(client.closed.front().find("connection was refused"), std::string::npos) << client.closed.front();
    EXPECT_NE(client.closed.front().find("127.0.0.1"), std::string::npos) << client.closed.front();
    // Called once, however many messages were waiting.
    client.transport->send(make_notification("notifications/initialized"));
    // A second call of on_closed could come later from the main loop, so the loop gets 100 ms to
    // deliver one before the count is checked again.
    run_for(100ms);
    EXPECT_EQ(client.closed.size(), 1u);
}

TEST(HttpTransportFaults, ABadEntryClosesFromTheMainLoop)
{
    // One entry has a scheme that is not HTTP. The other has a header value with a line break in
    // it: put on the wire as it stands, "a\r\nX-Injected: 1" would become a second header line.
    const std::vector<ServerEntry> entries {
        http_entry("ftp://127.0.0.1/mcp"),
        http_entry("http://127.0.0.1:1/mcp", { { "X-Evil", "a\r\nX-Injected: 1" } }),
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.url);
        Client client(entry);
        client.start();
        // Not from inside start(): the caller is not ready for it there.
        EXPECT_TRUE(client.closed.empty());
        // The report has to come once the loop runs; two seconds is ample, as no server needs to
        // answer.
        ASSERT_TRUE(run_until([&] { return !client.closed.empty(); }, 2s));
        EXPECT_EQ(client.closed.size(), 1u);
    }
}

// ---------------------------------------------------------------------------
// A libsoup server that answers as told, and records what it got.
// ---------------------------------------------------------------------------

struct Received {
    std::string method;
    // Names are stored in lower case, because HTTP header names ignore case. If a name comes
    // twice, the later value stays.
    std::map<std::string, std::string> headers;
    // Null for a request without a body, and nlohmann's "discarded" value for a body that is not
    // JSON.
    Json body;
};

class FixtureServer {
public:
    // Answers one request; the default is a well-behaved MCP server.
    using Answer = std::function<void(SoupServerMessage*, const Received&)>;

    // The server runs on the same main loop as the client under test. It answers just while a test
    // runs that loop, so tests can read and change its fields between runs without locks. The
    // handler holds `this`, so the object must stay where it is.
    FixtureServer()
        : m_server(adopt_gobject(soup_server_new(nullptr, nullptr)))
    {
        soup_server_add_handler(m_server.get(), "/mcp", on_request_cb, this, nullptr);
        GError* error = nullptr;
        // Port 0 lets the system choose, so parallel runs do not collide. The chosen port is read
        // from the server's URIs below, and the caller owns both that list and its entries.
        if (!soup_server_listen_local(m_server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        GSList* uris = soup_server_get_uris(m_server.get());
        m_port = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }

    std::string url() const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/mcp";
    }

    // Replaces answer_well for POST requests. It is looked up at each request, so a test can
    // finish a normal handshake first and set this afterwards.
    Answer answer;
    // The server's own stream (GET); by default it offers none (405).
    Answer listen;
    // Every request in order of arrival, GET and DELETE included. A new entry can move the older
    // ones, so references into it hold just until the loop runs again.
    std::vector<Received> received;
    // Read when an "initialize" is answered. A change leaves the running session alone and takes
    // effect at the next handshake.
    std::string session_id { "session-1" };
    std::string protocol_version { "2025-06-18" };

    // An empty content type means an answer without a body: status and headers are set and `body`
    // is ignored.
    static void reply(SoupServerMessage* message, unsigned status, const std::string& content_type,
        const std::string& body, const std::map<std::string, std::string>& headers = {})
    {
        auto* response_headers = soup_server_message_get_response_headers(message);
        for (const auto& [name, value] : headers)
            soup_message_headers_replace(response_headers, name.c_str(), value.c_str());
        soup_server_message_set_status(message, status, nullptr);
        // The body is copied because libsoup writes it after this returns, when the caller's
        // string may be gone.
        if (!content_type.empty())
            soup_server_message_set_response(message, content_type.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
    }

    // What a plain server answers: the handshake, an empty tool list, and
    // every other request with an empty result.
    void answer_well(SoupServerMessage* message, const Received& request)
    {
        const auto method = request.body.value("method", "");
        // A message without an id is a notification. It expects no result, so it gets 202 and an
        // empty body.
        if (!request.body.contains("id")) {
            reply(message, 202, "", "");
            return;
        }
        Json result = Json::object();
        std::map<std::string, std::string> headers;
        // The one answer that hands out the session id. The client has to repeat it, and the
        // protocol version given here, on its later requests.
        if (method == "initialize") {
            result = { { "protocolVersion", protocol_version }, { "capabilities", { { "tools", Json::object() } } },
                { "serverInfo", { { "name", "fixture" }, { "version", "1" } } } };
            headers[k_session_id_header] = session_id;
        } else if (method == "tools/list") {
            result = { { "tools", Json::array() } };
        }
        // The request's id goes back unchanged, since that is how the client matches an answer to
        // its request.
        reply(message, 200, "application/json", encode(make_result(request.body["id"], result)), headers);
    }

    // The pointers lead into `received` and hold until the next request is recorded. Read them
    // before running the main loop again.
    std::vector<const Received*> posts() const
    {
        std::vector<const Received*> found;
        for (const auto& request : received)
            if (request.method == "POST")
                found.push_back(&request);
        return found;
    }

private:
    // Records the request, then answers by method: GET goes to `listen` or gets 405, DELETE gets a
    // bare 200, and the rest goes to `answer` or answer_well.
    static void on_request_cb(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data)
    {
        auto& self = *static_cast<FixtureServer*>(data);
        Received request;
        request.method = soup_server_message_get_method(message);
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) {
            std::string lowered(name);
            // The cast matters because std::tolower is undefined for negative values, which a
            // plain char can hold.
            for (auto& c : lowered)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request.headers[lowered] = value;
        }
        auto* body = soup_server_message_get_request_body(message);
        // The last argument turns exceptions off. This runs as a callback from libsoup, and a C++
        // exception must not pass through C code.
        if (body->length > 0)
            request.body
                = Json::parse(std::string_view(body->data, static_cast<std::size_t>(body->length)), nullptr, false);
        // Recorded before it is answered, so a test that waits on `received` may go on before the
        // client has its reply.
        self.received.push_back(request);
        if (request.method == "GET") {
            if (self.listen)
                self.listen(message, self.received.back());
            else
                reply(message, 405, "", "");
            return;
        }
        if (request.method == "DELETE") {
            reply(message, 200, "", "");
            return;
        }
        if (self.answer)
            self.answer(message, self.received.back());
        else
            self.answer_well(message, self.received.back());
    }

    GObjectPtr<SoupServer> m_server;
    int m_port { 0 };
};

std::string header(const Received& request, const std::string& name)
{
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? "<none>" : found->second;
}

TEST(HttpTransportFixture, EveryRequestAfterTheHandshakeCarriesSessionAndRevision)
{
    // Declared before the client, here and in the tests below, so that it is destroyed after it.
    FixtureServer server;
    // Two of these headers collide with ones the transport sets itself. The checks expect the
    // transport's Accept and session id to win, while Authorization passes through untouched.
    Client client(http_entry(server.url(),
        { { "Authorization", "Bearer s3cret" }, { "mcp-session-id", "forged" }, { "Accept", "text/html" } }));
    client.start();
    ASSERT_TRUE(run_until([&] { return client.ready() || !client.closed.empty(); })) << client.log;
    ASSERT_TRUE(client.ready()) << client.log;

    const auto posts = server.posts();
    // The handshake takes at least three POSTs: "initialize", the "initialized" notice and the
    // tool list.
    ASSERT_GE(posts.size(), 3u);
    for (const auto* post : posts) {
        SCOPED_TRACE(post->body.dump());
        EXPECT_EQ(header(*post, "accept"), "application/json, text/event-stream");
        EXPECT_EQ(header(*post, "content-type"), "application/json");
        EXPECT_EQ(header(*post, "authorization"), "Bearer s3cret");
    }
    EXPECT_EQ(posts[0]->body["method"], "initialize");
    // Session id and revision both come from the answer to this first request, so it cannot carry
    // either, and the "forged" id of the entry must not show up in their place.
    EXPECT_EQ(header(*posts[0], "mcp-session-id"), "<none>");
    EXPECT_EQ(header(*posts[0], "mcp-protocol-version"), "<none>");
    for (std::size_t i = 1; i < posts.size(); ++i) {
        SCOPED_TRACE(posts[i]->body.dump());
        EXPECT_EQ(header(*posts[i], "mcp-session-id"), "session-1");
        EXPECT_EQ(header(*posts[i], "mcp-protocol-version"), "2025-06-18");
    }
}

TEST(HttpTransportFixture, MessagesArriveInTheOrderSent)
{
    FixtureServer server;
    Client client(http_entry(server.url()));
    client.start();
    ASSERT_TRUE(run_until([&] { return client.ready(); })) << client.log;
    // The handshake's own POSTs come first in the list; this count is where the pings begin.
    const auto before = server.posts().size();
    // All 40 are handed over before the loop runs again, so the transport has a queue to keep in
    // order. posts[before] must then hold id 1000 and posts[before + 39] id 1039.
    for (int i = 0; i < 40; ++i)
        client.transport->send(make_request(1000 + i, "ping"));
    ASSERT_TRUE(run_until([&] { return server.posts().size() == before + 40; })) << client.log;
    const auto posts = server.posts();
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(posts[before + i]->body["id"], 1000 + i);
}

TEST(HttpTransportFixture, StopEndsTheSessionWithADelete)
{
    FixtureServer server;
    Client client(http_entry(server.url()));
    client.start();
    ASSERT_TRUE(run_until([&] { return client.ready(); })) << client.log;
    client.transport->stop();
    // The object is destroyed before the test waits. The DELETE has to reach the server all the
    // same.
    client.transport.reset();
    ASSERT_TRUE(run_until([&] {
        return std::any_of(
            server.received.begin(), server.received.end(), [](const auto& r) { return r.method == "DELETE"; });
    }));
    // The DELETE is the last request: nothing follows it under a session that has ended.
    const auto& last = server.received.back();
    EXPECT_EQ(last.method, "DELETE");
    EXPECT_EQ(header(last, "mcp-session-id"), "session-1");
    // The caller ended this itself, so it is not reported as a close.
    EXPECT_TRUE(client.closed.empty());
}

TEST(HttpTransportFixture, StopEndsACallWhoseStreamStaysOpen)
{
    FixtureServer server;
    Client client(http_entry(server.url()));
    client.start();
    ASSERT_TRUE(run_until([&] { return client.ready(); })) << client.log;
    // A slow call: the stream has begun, its answer never comes.
    std::vector<SoupServerMessage*> held;
    server.answer = [&](SoupServerMessage* message, const Received& request) {
        if (request.body.value("method", "") != "tools/call")
            return server.answer_well(message, request);
        auto* headers = soup_server_message_get_response_headers(message);
        // A chunked body needs no length up front. One event is appended and the body is not
        // completed, so the response stays open after it.
        soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
        soup_message_headers_set_content_type(headers, "text/event-stream", nullptr);
        soup_server_message_set_status(message, 200, nullptr);
        auto* body = soup_server_message_get_response_body(message);
        const std::string progress = "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\","
                                     "\"params\":{\"progressToken\":900,\"progress\":1}}\n\n";
        soup_message_body_append(body, SOUP_MEMORY_COPY, progress.data(), progress.size());
        held.push_back(message);
    };
    // Sent past the Session, which knows nothing of id 900, so the test looks at the raw messages.
    client.transport->send(make_request(900, "tools/call", { { "name", "x" } }));
    ASSERT_TRUE(run_until([&] {
        return !client.messages.empty() && client.messages.back().value("method", "") == "notifications/progress";
    })) << client.log;
    // Taken once the notice is in, which proves the stream was being read when stop() came. The
    // count must not grow afterwards.
    const auto seen = client.messages.size();

    // Stopping does not wait for the rest of a stream that never ends (it
    // would hang here), and the session still ends on the server's side.
    client.transport->stop();
    client.transport.reset();
    ASSERT_TRUE(run_until([&] {
        return std::any_of(
            server.received.begin(), server.received.end(), [](const auto& r) { return r.method == "DELETE"; });
    }));
    EXPECT_EQ(client.messages.size(), seen);
    EXPECT_TRUE(client.closed.empty());
    // The call reached the server once; stopping did not send it again.
    EXPECT_EQ(held.size(), 1u);
}

TEST(HttpTransportFixture, NothingIsCalledBackAfterStop)
{
    FixtureServer server;
    Client client(http_entry(server.url()));
    client.start();
    // start() has already handed over the first handshake message, and the loop has not run since,
    // so work is pending at this moment.
    client.transport->stop();
    // Gives a late answer or error time to come back, if one were still on its way to the
    // callbacks.
    run_for(300ms);
    EXPECT_TRUE(client.messages.empty());
    EXPECT_TRUE(client.closed.empty());
    EXPECT_TRUE(client.log.empty()) << client.log;
}

TEST(HttpTransportFixture, AForgottenSessionStartsOnceMore)
{
    FixtureServer server;
    Client client(http_entry(server.url()));
    client.start();
    ASSERT_TRUE(run_until([&] { return client.ready(); })) << client.log;

    // The server forgets "session-1" and hands out "session-2" from now on.
    server.answer = [&](SoupServerMessage* message, const Received& request) {
        // 404 for a known session id is how a Streamable HTTP server says the session is gone. The
        // new "initialize" carries no id, so it passes this check and gets "session-2".
        if (header(request, "mcp-session-id") == "session-1") {
            FixtureServer::reply(message, 404, "application/json",
                R"({"jsonrpc":"2.0","error":{"code":-32001,"message":"Session not found"},"id":null})");
            return;
        }
        server.answer_well(message, request);
    };
    // Set after the first handshake; the second one picks it up.
    server.session_id = "session-2";
    client.transport->send(make_request(500, "ping"));
    ASSERT_TRUE(run_until([&] { return client.sessions_lost == 1 && client.ready(); })) << client.log;
    const auto posts = server.posts();
    // The newest POST belongs to the second handshake, so the old id has been dropped.
    const auto* last = posts.back();
    EXPECT_EQ(header(*last, "mcp-session-id"), "session-2");
    EXPECT_TRUE(client.closed.empty());
}

TEST(HttpTransportFixture, AServerThatRefusesItsOwnSessionIsClosed)
{
    // Starting again and again would never end: the transport gives up.
    FixtureServer server;
    // Set before start(): "initialize" has no id yet and succeeds, but the first request under the
    // new id is refused.
    server.answer = [&](SoupServerMessage* message, const Received& request) {
        if (header(request, "mcp-session-id") != "<none>") {
            FixtureServer::reply(message, 404, "", "");
            return;
        }
        server.answer_well(message, request);
    };
    Client client(http_entry(server.url()));
    client.start();
    ASSERT_TRUE(run_until([&] { return !client.closed.empty(); })) << client.log;
    EXPECT_NE(client.closed.front().find("HTTP 404"), std::string::npos) << client.closed.front();
    // In the test above the session had worked before the 404, so its loss was reported and a new
    // one began. Here the id was refused from its first use, which counts as a close.
    EXPECT_EQ(client.sessions_lost, 0);
}

struct FailureCase {
    // Becomes part of the test's name, so it may hold just letters, digits and underscores.
    std::string name;
    // Answers the request under test in place of the well-behaved server.
    std::function<void(SoupServerMessage*)> reply;
    // What the failed request's answer says.
    std::string said;
};

class HttpTransportFailures : public testing::TestWithParam<FailureCase> { };

// A request whose answer fails gets an error at once, and the transport
// carries on with the next.
TEST_P(HttpTransportFailures, FailTheRequestAndCarryOn)
{
    FixtureServer server;
    Client client(http_entry(server.url()));
    client.start();
    ASSERT_TRUE(run_until([&] { return client.ready(); })) << client.log;
    // Lets just the first "tools/call" fail. Were the transport to send it again, the second try
    // would get a good result, and the check for an error under id 900 would fail.
    bool failed_once = false;
    server.answer = [&](SoupServerMessage* message, const Received& request) {
        if (!failed_once && request.body.value("method", "") == "tools/call") {
            failed_once = true;
            GetParam().reply(message);
            return;
        }
        server.answer_well(message, request);
    };
    client.transport->send(make_request(900, "tools/call", { { "name", "x" } }));
    // Sent without waiting for 900, so it shows that the failure ahead of it neither blocks nor
    // drops what follows.
    client.transport->send(make_request(901, "ping"));
    ASSERT_TRUE(run_until(
        [&] {
            // Counts both answers in whichever order they come. The wait is longer than elsewhere
            // because two of the cases move 33 MiB.
            return std::count_if(client.messages.begin(), client.messages.end(), [](const Json& m) {
                return m.contains("id") && (m["id"] == 900 || m["id"] == 901);
            }) == 2;
        },
        20s))
        << client.log;
    for (const auto& message : client.messages) {
        if (message.value("id", Json()) == 900) {
            // An HTML page or a broken body holds no JSON-RPC error, so the one found here under
            // id 900 is made on the client's side.
            ASSERT_TRUE(message.contains("error")) << message.dump();
            EXPECT_NE(message["error"]["message"].get<std::string>().find(GetParam().said), std::string::npos)
                << message.dump();
        }
        if (message.value("id", Json()) == 901) {
            EXPECT_TRUE(message.contains("result")) << message.dump();
        }
    }
    EXPECT_TRUE(client.closed.empty());
}

// Each case names an answer and the words the error must contain. They cover bad statuses, a wrong
// content type, JSON cut off after "jsonrpc", bodies over the limit, and a stream that ends after
// a mere comment.
INSTANTIATE_TEST_SUITE_P(All, HttpTransportFailures,
    testing::ValuesIn(std::vector<FailureCase> {
        { "ServerError",
            [](SoupServerMessage* m) {
                // The error keeps both parts: the HTTP status and the message the server put in
                // its JSON body.
                FixtureServer::reply(m, 500, "application/json",
                    R"({"jsonrpc":"2.0","error":{"code":-32603,"message":"database offline"},"id":900})");
            },
            "HTTP 500 (Internal Server Error): database offline" },
        { "Unauthorized", [](SoupServerMessage* m) { FixtureServer::reply(m, 401, "text/plain", "no"); }, "HTTP 401" },
        { "HtmlInsteadOfJson", [](SoupServerMessage* m) { FixtureServer::reply(m, 200, "text/html", "<html></html>"); },
            "text/html" },
        { "NotJson", [](SoupServerMessage* m) { FixtureServer::reply(m, 200, "application/json", "{\"jsonrpc\":"); },
            "not JSON" },
        { "BodyOver32MiB",
            [](SoupServerMessage* m) {
                // 33u << 20 is 34,603,008 bytes of filler, one MiB past the limit of 33,554,432.
                // The JSON is otherwise valid, so its size is what fails it.
                FixtureServer::reply(m, 200, "application/json",
                    R"({"jsonrpc":"2.0","id":900,"result":{"x":")" + std::string(33u << 20, 'x') + "\"}}");
            },
            "larger than 32 MiB" },
        { "EventOver32MiB",
            [](SoupServerMessage* m) {
                // The same size inside a single event, as the limit has to hold for one event of a
                // stream as well as for a plain body.
                FixtureServer::reply(m, 200, "text/event-stream",
                    R"(data: {"jsonrpc":"2.0","id":900,"result":{"x":")" + std::string(33u << 20, 'x') + "\"}}\n\n");
            },
            "larger than 32 MiB" },
        { "StreamEndsWithoutTheAnswer",
            [](SoupServerMessage* m) { FixtureServer::reply(m, 200, "text/event-stream", ": nothing\n\n"); },
            "without a reply" },
    }),
    [](const auto& info) { return info.param.name; });

TEST(HttpTransportFixture, HearsTheServersOwnStreamOnceTheHandshakeIsDone)
{
    FixtureServer server;
    // The stream is held open until the first tool list is in.
    SoupServerMessage* held = nullptr;
    // Pausing makes libsoup hold the response after the handler returns. The test keeps the
    // message and answers it later.
    server.listen = [&](SoupServerMessage* message, const Received&) {
        held = message;
        soup_server_message_pause(message);
    };
    Client client(http_entry(server.url()));
    client.start();
    // The GET and the tool list can finish in either order, so the test waits for both.
    ASSERT_TRUE(run_until([&] { return client.ready() && held; })) << client.log;
    const auto lists = [&] {
        return std::count_if(server.received.begin(), server.received.end(),
            [](const auto& r) { return r.body.is_object() && r.body.value("method", "") == "tools/list"; });
    };
    EXPECT_EQ(lists(), 1);
    // The response is filled in first and released by the unpause below.
    FixtureServer::reply(held, 200, "text/event-stream",
        "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}\n\n");
    soup_server_message_unpause(held);
    // The notice makes the session list its tools again.
    ASSERT_TRUE(run_until([&] { return !client.all<event::ToolsChanged>().empty(); })) << client.log;
    // The first list belongs to the handshake. By the time ToolsChanged is recorded, the second
    // has been asked for.
    EXPECT_EQ(lists(), 2);

    // These iterators stay valid because the main loop does not run again before the test ends.
    const auto get
        = std::find_if(server.received.begin(), server.received.end(), [](const auto& r) { return r.method == "GET"; });
    ASSERT_NE(get, server.received.end());
    EXPECT_EQ(header(*get, "accept"), "text/event-stream");
    EXPECT_EQ(header(*get, "mcp-session-id"), "session-1");
    EXPECT_EQ(header(*get, "mcp-protocol-version"), "2025-06-18");
    // Only after the server took "initialized".
    const auto initialized = std::find_if(server.received.begin(), server.received.end(),
        [](const auto& r) { return r.body.is_object() && r.body.value("method", "") == "notifications/initialized"; });
    // `received` is in order of arrival, so comparing positions compares which request came first.
    EXPECT_LT(initialized - server.received.begin(), get - server.received.begin());
}

TEST(HttpTransportFixture, ReadsEveryMessageOfAnEventStream)
{
    FixtureServer server;
    Client client(http_entry(server.url()));
    client.start();
    ASSERT_TRUE(run_until([&] { return client.ready(); })) << client.log;
    server.answer = [&](SoupServerMessage* message, const Received& request) {
        if (request.body.value("method", "") != "tools/call") {
            server.answer_well(message, request);
            return;
        }
        // A notice, a request from the server, a comment, then the answer in
        // two data lines, with every kind of line end.
        const std::string stream
            = "event: message\r\ndata: "
              R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":900,"progress":1}})"
              "\r\n\r\n: keep-alive\n\n"
              "data: "
              R"({"jsonrpc":"2.0","id":"s1","method":"ping"})"
              "\r\rdata: {\"jsonrpc\":\"2.0\",\"id\":900,\ndata: \"result\":{\"ok\":true}}\n\n";
        // The whole stream goes out as one body, so the client must split it into events itself,
        // at CR LF, LF and CR line ends alike.
        FixtureServer::reply(message, 200, "text/event-stream", stream);
    };
    client.transport->send(make_request(900, "tools/call", { { "name", "x" } }));
    ASSERT_TRUE(run_until([&] {
        return !client.messages.empty() && client.messages.back().value("id", Json()) == 900;
    })) << client.log;
    // Messages from the handshake come first in the list, so the three from this stream are
    // counted from its end. The comment line must not show up among them.
    const auto n = client.messages.size();
    ASSERT_GE(n, 3u);
    EXPECT_EQ(client.messages[n - 3]["method"], "notifications/progress");
    EXPECT_EQ(client.messages[n - 2]["method"], "ping");
    // The two data lines are joined by a line break. It falls between `"id":900,` and `"result"`,
    // where JSON allows white space, so the joined text parses as one message.
    EXPECT_EQ(client.messages[n - 1]["result"]["ok"], true);
}

}
}
