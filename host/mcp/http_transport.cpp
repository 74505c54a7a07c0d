/*
 * Carries JSON-RPC messages to a remote server as HTTP POSTs and hands its replies back through
 * callbacks. HttpTransport is a thin owner around a shared Core, which queues messages and sends
 * the next once the previous answer has begun. Each request is an Exchange whose ownership travels
 * through the async calls: on_sent_cb reads status and headers, on_read_cb gathers the body chunk
 * by chunk, and finish_answer settles it. Once "notifications/initialized" is accepted, a GET
 * stream is opened as well. Callbacks test Core::live before acting, so late results of a stopped
 * transport or lost session are dropped.
 */
#include "mcp/http_transport.h"

#include "core/glib_ptr.h"
#include "core/identity.h"
#include "mcp/http_rules.h"
#include "mcp/sse_parser.h"

#include <deque>
#include <libsoup/soup.h>
#include <optional>
#include <utility>

namespace kestry::mcp {

namespace {

// A stream of events answering a slow call, the server's own stream and a
// cancellation must not wait for each other in libsoup's per-host queue.
constexpr int k_connections_per_host = 16;
// Bounds one read, not the answer: a longer body arrives over several calls of on_read_cb.
constexpr gsize k_read_size = 64 * 1024;
// A session's DELETE on stop is a courtesy: it may not hold anything up.
constexpr guint k_delete_limit_seconds = 5;
// JSON-RPC's "internal error", for an answer the transport had to make up
// because the server's never arrived.
constexpr int k_transport_error = -32603;

// Accepts a null error, so callers need not check before building their text.
std::string error_text(const GError* error)
{
    return error && error->message ? error->message : "unknown error";
}

struct Core;

enum class ExchangeKind {
    Post,
    // The server's own event stream (GET), for messages no request asked for.
    Listen,
};

// One request in flight and what has been read of its answer.
struct Exchange {
    // Keeps the Core alive until the last callback has run, even when the HttpTransport is already
    // gone.
    std::shared_ptr<Core> core;
    ExchangeKind kind { ExchangeKind::Post };
    GObjectPtr<SoupMessage> message;
    GObjectPtr<GInputStream> body;
    // The sent message's method and, for a request, its id.
    std::string method;
    // Stays null for notifications, for replies to the server's own requests and for the GET
    // stream; expects_answer rests on that.
    Json id;
    bool carried_session { false };
    bool is_initialize { false };
    unsigned generation { 0 };
    BodyKind body_kind { BodyKind::Other };
    // An HTTP failure whose body is read for the server's own words.
    std::optional<std::string> failure;
    // Collects JSON bodies and the bodies of failed answers. Events of a successful stream go
    // through the parser below instead.
    std::string text;
    SseParser events { k_max_http_body_bytes };
    // Set by deliver once the matching reply has passed, so that fail_request does not add a
    // second one.
    bool answered { false };

    bool expects_answer() const
    {
        return !id.is_null();
    }

    Exchange() = default;
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    // Closing with a cancelled cancellable drops the connection at once,
    // where a plain close would first read the rest of an endless stream.
    ~Exchange()
    {
        // There is no stream to close when the send itself failed.
        if (!body)
            return;
        auto now = adopt_gobject(g_cancellable_new());
        g_cancellable_cancel(now.get());
        g_input_stream_close(body.get(), now.get(), nullptr);
    }
};

// State shared by the requests of one transport. It is held by shared_ptr because a pending GLib
// callback may outlive the transport object, and it hands out further owners of itself to each
// exchange.
struct Core : std::enable_shared_from_this<Core> {
    std::string url;
    std::string display;
    NamedValues headers;
    // Found in the constructor but kept until start(), because there are no callbacks to report it
    // to before then.
    std::optional<std::string> setup_error;
    Transport::Callbacks callbacks;

    // This and the cancellable stay null until start() succeeds in setting up.
    GObjectPtr<SoupSession> soup;
    GObjectPtr<GCancellable> cancellable;
    // Holds messages sent before start() as well as those waiting behind an unanswered POST.
    std::deque<Json> queue;
    // A POST whose answer has not begun: the next waits for it, so that the
    // server receives messages in the order they were sent.
    bool posting { false };
    bool started { false };
    // Set by the owner through stop(), after which no callback is made. The flag below is set by
    // the transport's own failure, which is reported once through on_closed.
    bool stopped { false };
    bool closed { false };

    // Empty until a 2xx answer to "initialize" brings an id; a server may give none, and then no
    // session header is sent.
    std::string session_id;
    // Rises when a session is lost: answers to the old one are dropped.
    unsigned generation { 0 };
    HandshakeWatch handshake;
    // A request under the session's id has succeeded: a server that refuses
    // the id it just gave is broken, and starting again would never end.
    bool session_confirmed { false };
    // Keeps the GET stream to one at a time.
    bool listening { false };

    // Must be checked at the start of each async callback and again after a message is delivered,
    // since the receiver may call stop(). After a session loss raises the generation from 0 to 1,
    // an exchange still marked 0 is no longer live.
    bool live(const Exchange& exchange) const
    {
        return !stopped && !closed && exchange.generation == generation;
    }

    void log(const std::string& text)
    {
        if (!stopped && callbacks.on_log)
            callbacks.on_log(text + "\n");
    }

    void close(std::string reason)
    {
        if (stopped || closed)
            return;
        // Set before the callback runs, so a nested close() or send() returns at once and
        // on_closed is not called twice.
        closed = true;
        queue.clear();
        // After a setup error there is no cancellable yet; GLib accepts null here and does
        // nothing.
        g_cancellable_cancel(cancellable.get());
        if (callbacks.on_closed)
            callbacks.on_closed(std::move(reason));
    }

    void deliver(Exchange& exchange, Json message)
    {
        if (!live(exchange))
            return;
        // The id alone is not enough: the server numbers its own requests too, and one of those
        // can carry the same id but has a "method".
        if (exchange.expects_answer() && message.is_object() && message.contains("id") && message["id"] == exchange.id
            && !message.contains("method"))
            exchange.answered = true;
        // Has to run before on_message, because the receiver may send its next message from inside
        // that callback, and that message must already carry the new revision.
        handshake.received(message);
        if (callbacks.on_message)
            callbacks.on_message(std::move(message));
    }

    // An answer for a request whose own never came, so that the session
    // settles it now instead of at its time limit.
    void fail_request(Exchange& exchange, const std::string& text)
    {
        log(exchange.method + ": " + text);
        // For a notification or the GET stream the log line is all that happens, as nobody waits
        // for a reply.
        if (exchange.expects_answer() && !exchange.answered)
            deliver(exchange, make_error(exchange.id, k_transport_error, text));
    }

    void send(Json message);
    void pump();
    GObjectPtr<SoupMessage> new_message(const char* method, bool with_protocol_version);
    void post(Json message);
    void listen();
    void lose_session(const std::string& status_text);
    void send_delete();
    void connection_failed(const GError* error);
};

void read_next(std::unique_ptr<Exchange> exchange);
// The last argument of these callbacks is a released Exchange pointer. The callback takes it back
// into a unique_ptr first, so that each early return frees the exchange and closes its stream.
void on_sent_cb(GObject* source, GAsyncResult* result, gpointer data);
void on_read_cb(GObject* source, GAsyncResult* result, gpointer data);

GObjectPtr<SoupMessage> Core::new_message(const char* method, bool with_protocol_version)
{
    // Null when libsoup cannot make sense of the address; callers must test for it.
    auto message = adopt_gobject(soup_message_new(method, url.c_str()));
    if (!message)
        return message;
    auto* request_headers = soup_message_get_request_headers(message.get());
    // The entry's headers go in first. Those set afterwards use replace, so the transport's value
    // is the one that stands.
    for (const auto& [name, value] : headers)
        soup_message_headers_append(request_headers, name.c_str(), value.c_str());
    if (!session_id.empty())
        soup_message_headers_replace(request_headers, k_session_id_header, session_id.c_str());
    // The request for "initialize" goes without a revision, as its answer is what settles one.
    if (with_protocol_version && !handshake.protocol_version().empty())
        soup_message_headers_replace(request_headers, k_protocol_version_header, handshake.protocol_version().c_str());
    return message;
}

void Core::send(Json message)
{
    if (stopped || closed)
        return;
    queue.push_back(std::move(message));
    pump();
}

void Core::pump()
{
    // Does nothing while a POST waits for its answer to begin; on_sent_cb calls this again once it
    // has.
    if (!started || posting || stopped || closed || queue.empty())
        return;
    // Taken out of the queue before post(), which may close the transport and clear the queue.
    Json message = std::move(queue.front());
    queue.pop_front();
    post(std::move(message));
}

void Core::post(Json message)
{
    const bool initialize = handshake.is_initialize(message);
    auto soup_message = new_message(SOUP_METHOD_POST, !initialize);
    if (!soup_message) {
        close("The address " + display + " cannot be used.");
        return;
    }
    auto* request_headers = soup_message_get_request_headers(soup_message.get());
    soup_message_headers_replace(request_headers, "Accept", k_post_accept);
    const std::string text = encode(message);
    // g_bytes_new copies the text, so the local string may go while the send is still running.
    g_autoptr(GBytes) bytes = g_bytes_new(text.data(), text.size());
    soup_message_set_request_body_from_bytes(soup_message.get(), "application/json", bytes);
    // Recorded before the send begins, so that the answer to "initialize" is recognised when it
    // comes.
    handshake.sent(message);

    auto exchange = std::make_unique<Exchange>();
    exchange->core = shared_from_this();
    exchange->message = std::move(soup_message);
    exchange->method = message.is_object() ? message.value("method", "") : "";
    // An id without a "method" marks a reply to the server's own request. No answer is due for it,
    // so the exchange's id stays null.
    if (message.is_object() && message.contains("id") && message.contains("method"))
        exchange->id = message["id"];
    // Noted now because the Core's session id may have changed by the time the answer arrives.
    exchange->carried_session = !session_id.empty();
    exchange->is_initialize = initialize;
    exchange->generation = generation;
    posting = true;
    // The raw pointer is taken first because the order in which arguments are evaluated is not
    // fixed: release() could run before exchange is read in the same call.
    auto* raw = exchange.get();
    soup_session_send_async(
        soup.get(), raw->message.get(), G_PRIORITY_DEFAULT, cancellable.get(), on_sent_cb, exchange.release());
}

void Core::listen()
{
    if (listening || stopped || closed)
        return;
    auto soup_message = new_message(SOUP_METHOD_GET, true);
    if (!soup_message)
        return;
    soup_message_headers_replace(soup_message_get_request_headers(soup_message.get()), "Accept", "text/event-stream");
    // Set before the send, so a second call made before the server answers does not open another
    // stream.
    listening = true;
    auto exchange = std::make_unique<Exchange>();
    exchange->core = shared_from_this();
    exchange->kind = ExchangeKind::Listen;
    exchange->message = std::move(soup_message);
    exchange->method = "GET";
    exchange->carried_session = !session_id.empty();
    exchange->generation = generation;
    auto* raw = exchange.get();
    soup_session_send_async(
        soup.get(), raw->message.get(), G_PRIORITY_DEFAULT, cancellable.get(), on_sent_cb, exchange.release());
}

void Core::lose_session(const std::string& status_text)
{
    // If a server gives an id and answers the next request with 404, the session was never
    // confirmed and the transport closes instead of looping.
    if (!session_confirmed) {
        close("The server at " + display + " refused the session it had just begun (" + status_text + ").");
        return;
    }
    session_confirmed = false;
    // Must rise before the cancel below. The cancelled callbacks then find themselves out of date
    // and leave the new session's flags alone.
    ++generation;
    session_id.clear();
    handshake.reset();
    // Messages still waiting were meant for the old session and are dropped, not sent again.
    queue.clear();
    posting = false;
    listening = false;
    // What is still in flight belongs to the forgotten session.
    g_cancellable_cancel(cancellable.get());
    // A cancelled cancellable stays cancelled, so the new session's requests need a fresh one or
    // they would fail at once.
    cancellable = adopt_gobject(g_cancellable_new());
    log("The server forgot the session (" + status_text + "); starting a new one.");
    // Comes last because the receiver may send a new "initialize" from inside the callback, which
    // needs the state already reset.
    if (callbacks.on_session_lost)
        callbacks.on_session_lost();
}

void on_deleted_cb(GObject* source, GAsyncResult* result, gpointer data)
{
    // Holds the core, and with it the libsoup session, until the DELETE ends.
    std::unique_ptr<std::shared_ptr<Core>> core(static_cast<std::shared_ptr<Core>*>(data));
    g_autoptr(GError) error = nullptr;
    // The outcome of the DELETE is not reported: on failure there is no stream, and the error is
    // just freed.
    g_autoptr(GInputStream) stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    if (stream)
        g_input_stream_close(stream, nullptr, nullptr);
}

gboolean on_delete_limit_cb(gpointer data)
{
    // May run after the DELETE has ended, when cancelling no longer affects anything.
    g_cancellable_cancel(G_CANCELLABLE(data));
    return G_SOURCE_REMOVE;
}

void Core::send_delete()
{
    auto soup_message = new_message(SOUP_METHOD_DELETE, true);
    if (!soup_message)
        return;
    // Needs a cancellable of its own, as stop() has already cancelled the shared one. The timeout
    // holds a reference to it and gives that up when its source is removed.
    auto limit = adopt_gobject(g_cancellable_new());
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, k_delete_limit_seconds, on_delete_limit_cb, g_object_ref(limit.get()), g_object_unref);
    auto holder = std::make_unique<std::shared_ptr<Core>>(shared_from_this());
    // The message stays referenced by the session while it is sent.
    soup_session_send_async(
        soup.get(), soup_message.get(), G_PRIORITY_DEFAULT, limit.get(), on_deleted_cb, holder.release());
}

// Every branch closes the transport for good. The error must not be null, since its domain is read
// directly.
void Core::connection_failed(const GError* error)
{
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) {
        close("Could not connect to " + display + ": the connection was refused. Is the server running?");
    } else if (error->domain == G_RESOLVER_ERROR) {
        close("Could not find the server of " + display + ": " + error_text(error));
    } else if (error->domain == G_TLS_ERROR) {
        close("The secure connection to " + display + " failed: " + error_text(error));
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        close("The server at " + display + " did not respond in time.");
    } else {
        close("Could not reach " + display + ": " + error_text(error));
    }
}

// Called when the body has been read to its end, for failed and successful answers alike.
void finish_answer(std::unique_ptr<Exchange> exchange)
{
    auto& core = *exchange->core;
    if (!core.live(*exchange))
        return;
    if (exchange->failure) {
        // The server's error, if its body held one, says more than the status.
        std::string text = *exchange->failure;
        // A body that is not JSON leaves the status text alone. With one, "HTTP 500 (Internal
        // Server Error)" and an error message "disk full" become "HTTP 500 (Internal Server
        // Error): disk full".
        if (auto messages = parse_messages(exchange->text); messages.ok()) {
            for (const auto& message : messages.value()) {
                if (message.is_object() && message.contains("error") && message["error"].is_object()) {
                    const auto& said = message["error"].value("message", Json());
                    if (said.is_string())
                        text += ": " + said.get<std::string>();
                    // The first error object settles the text, even if it has no message string.
                    break;
                }
            }
        }
        core.fail_request(*exchange, text);
        return;
    }
    if (exchange->kind == ExchangeKind::Listen) {
        // The end of the server's own stream fails nothing. Clearing the flag lets a later
        // listen() open a new one.
        core.listening = false;
        return;
    }
    if (exchange->body_kind == BodyKind::Json) {
        auto messages = parse_messages(exchange->text);
        if (!messages) {
            core.fail_request(*exchange, messages.error().message);
            return;
        }
        for (auto& message : messages.value()) {
            core.deliver(*exchange, std::move(message));
            if (!core.live(*exchange))
                return;
        }
    }
    // Also catches an event stream that ended before the reply to its request came.
    if (!exchange->answered)
        core.fail_request(*exchange, "The server ended its answer without a reply.");
}

// Hands each complete event of a stream on; false when the exchange is over.
bool take_events(Exchange& exchange, std::string_view chunk)
{
    auto& core = *exchange.core;
    std::vector<SseEvent> events;
    const auto status = exchange.events.feed(chunk, events);
    for (auto& event : events) {
        // Other event types, and events without data, carry no message for the session.
        if (event.type != "message" || event.data.empty())
            continue;
        auto messages = parse_messages(event.data);
        if (!messages) {
            // One unreadable event does not end the stream, whereas an unreadable JSON body fails
            // its request.
            core.log(exchange.method + ": " + messages.error().message);
            continue;
        }
        for (auto& message : messages.value()) {
            core.deliver(exchange, std::move(message));
            if (!core.live(exchange))
                return false;
        }
    }
    // Checked after the events are delivered, so a reply that was complete before the oversized
    // event still counts, and the failure is then just logged.
    if (status == SseParser::Status::TooLarge) {
        core.fail_request(exchange, "The server sent an event larger than 32 MiB.");
        return false;
    }
    return true;
}

void on_read_cb(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GBytes) bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    auto& core = *exchange->core;
    // Comes before the error is looked at, so a read cancelled by stop() or a lost session ends
    // silently.
    if (!core.live(*exchange))
        return;
    if (!bytes) {
        if (exchange->kind == ExchangeKind::Listen)
            core.listening = false;
        core.fail_request(*exchange, "The connection broke before the answer was complete: " + error_text(error));
        return;
    }
    gsize size = 0;
    const auto* bytes_data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // An empty chunk without an error is how GIO reports the end of a stream.
    if (size == 0) {
        finish_answer(std::move(exchange));
        return;
    }
    const std::string_view chunk(bytes_data, size);
    // A failed answer is gathered as text even if it is typed as an event stream, because
    // finish_answer parses it whole.
    if (!exchange->failure && exchange->body_kind == BodyKind::EventStream) {
        if (!take_events(*exchange, chunk)) {
            if (exchange->kind == ExchangeKind::Listen)
                core.listening = false;
            return;
        }
    } else {
        // Tested before the append, so the stored text stays within the cap. If a failure's body
        // is too long, the status alone is reported.
        if (exchange->text.size() + size > k_max_http_body_bytes) {
            if (exchange->failure)
                core.fail_request(*exchange, *exchange->failure);
            else
                core.fail_request(*exchange, "The server's answer is larger than 32 MiB.");
            return;
        }
        exchange->text.append(chunk);
    }
    // The next read starts after this chunk is dealt with, so an exchange has one read pending at
    // a time.
    read_next(std::move(exchange));
}

void read_next(std::unique_ptr<Exchange> exchange)
{
    auto* raw = exchange.get();
    g_input_stream_read_bytes_async(
        raw->body.get(), k_read_size, G_PRIORITY_DEFAULT, raw->core->cancellable.get(), on_read_cb, exchange.release());
}

// Runs when the answer's headers are in and its body is still unread.
void on_sent_cb(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(data));
    g_autoptr(GError) error = nullptr;
    // Taken over before the live check, so that an outdated exchange still closes its stream when
    // destroyed.
    exchange->body = adopt_gobject(soup_session_send_finish(SOUP_SESSION(source), result, &error));
    auto& core = *exchange->core;
    // Must precede the change to posting: a callback from a lost session would otherwise clear the
    // flag of the new session's POST.
    if (!core.live(*exchange))
        return;
    const bool is_post = exchange->kind == ExchangeKind::Post;
    if (is_post)
        core.posting = false;
    if (!exchange->body) {
        // A GET stream that cannot be opened costs just the server's unprompted messages, so it is
        // logged. A POST that cannot be sent closes the transport.
        if (!is_post) {
            core.listening = false;
            core.log("The server's event stream could not be opened: " + error_text(error));
            return;
        }
        core.connection_failed(error);
        return;
    }

    auto* message = exchange->message.get();
    const unsigned status = soup_message_get_status(message);
    auto* response_headers = soup_message_get_response_headers(message);
    // Stored before pump() runs below, so that the next message already carries the new id.
    if (exchange->is_initialize && status >= 200 && status < 300) {
        const char* id = soup_message_headers_get_one(response_headers, k_session_id_header);
        core.session_id = id ? id : "";
    }
    const char* content_type = soup_message_headers_get_content_type(response_headers, nullptr);
    exchange->body_kind = body_kind(content_type ? content_type : "");

    if (!is_post) {
        // 405: the server offers no stream of its own, which is allowed.
        if (status >= 200 && status < 300 && exchange->body_kind == BodyKind::EventStream) {
            read_next(std::move(exchange));
            return;
        }
        core.listening = false;
        // The last argument has no bearing on whether the session counts as lost, as that rule is
        // tested first.
        if (answer_action(status, exchange->carried_session, true) == AnswerAction::SessionLost)
            core.lose_session(http_status_text(status, soup_message_get_reason_phrase(message)));
        else if (status != 405)
            core.log("The server's event stream: " + http_status_text(status, soup_message_get_reason_phrase(message)));
        return;
    }

    // The order holds from here: the server has the message.
    core.pump();
    // Sending the next message can close the transport, when no request can be made for its
    // address.
    if (!core.live(*exchange))
        return;

    const auto action = answer_action(status, exchange->carried_session, exchange->expects_answer());
    // An "initialize" sent without an id confirms nothing; it takes a later request under the id
    // to show that the server accepts it.
    if (exchange->carried_session && (action == AnswerAction::Read || action == AnswerAction::Accepted))
        core.session_confirmed = true;
    switch (action) {
    case AnswerAction::SessionLost:
        core.lose_session(http_status_text(status, soup_message_get_reason_phrase(message)));
        return;
    case AnswerAction::Accepted:
        // The handshake is complete once the server took "initialized": from
        // then on it may send messages of its own.
        if (exchange->method == "notifications/initialized")
            core.listen();
        return;
    case AnswerAction::Failed:
        // Keeps the status text and reads on, so that finish_answer can add the server's own
        // message to it.
        exchange->failure = http_status_text(status, soup_message_get_reason_phrase(message));
        read_next(std::move(exchange));
        return;
    case AnswerAction::Read:
        break;
    }
    if (exchange->body_kind == BodyKind::Other) {
        core.fail_request(*exchange,
            std::string("The server answered with ") + (content_type ? content_type : "no content type")
                + ", not JSON or an event stream.");
        return;
    }
    // A declared length lets an oversized JSON body be refused before any of it is read. Without
    // one, on_read_cb applies the cap as chunks come in. Event streams are left out because their
    // cap is per event, not for the whole stream.
    if (soup_message_headers_get_encoding(response_headers) == SOUP_ENCODING_CONTENT_LENGTH
        && soup_message_headers_get_content_length(response_headers) > static_cast<goffset>(k_max_http_body_bytes)
        && exchange->body_kind == BodyKind::Json) {
        core.fail_request(*exchange, "The server's answer is larger than 32 MiB.");
        return;
    }
    read_next(std::move(exchange));
}

gboolean on_start_failed_cb(gpointer data)
{
    // Only borrows the pointer: drop_core frees it when GLib removes the source. If stop() came
    // first, close() returns without a report.
    auto& core = *static_cast<std::shared_ptr<Core>*>(data);
    if (core->setup_error)
        core->close(*core->setup_error);
    return G_SOURCE_REMOVE;
}

void drop_core(gpointer data)
{
    std::unique_ptr<std::shared_ptr<Core>> core(static_cast<std::shared_ptr<Core>*>(data));
}

// The owner's side of the transport: it fills the Core, starts and stops it, and leaves the rest
// to it.
class HttpTransport final : public Transport {
public:
    explicit HttpTransport(const ServerEntry& entry)
        : m_core(std::make_shared<Core>())
    {
        m_core->url = entry.url;
        m_core->display = display_url(entry);
        // A bad address or header does not throw. The transport is still built, and start()
        // reports the fault through on_closed.
        if (auto url = check_server_url(entry.url); !url) {
            m_core->setup_error = url.error().message;
        } else if (auto headers = checked_headers(entry.headers); !headers) {
            m_core->setup_error = "The server " + display_word(entry.name)
                + " cannot be reached with its headers: " + headers.error().message;
        } else {
            m_core->headers = std::move(headers.value());
        }
    }

    ~HttpTransport() override
    {
        stop();
    }

    void start(Callbacks callbacks) override
    {
        auto& core = *m_core;
        // Works once: a stopped transport cannot be started again.
        if (core.started || core.stopped)
            return;
        core.callbacks = std::move(callbacks);
        core.started = true;
        if (core.setup_error) {
            // Reported from the main loop rather than here, so that on_closed does not run before
            // start() has returned. The source holds its own share of the Core until then.
            g_idle_add_full(G_PRIORITY_DEFAULT, on_start_failed_cb,
                std::make_unique<std::shared_ptr<Core>>(m_core).release(), drop_core);
            return;
        }
        const std::string user_agent = std::string(identity::k_product_name) + "/" + identity::k_version;
        core.soup = adopt_gobject(soup_session_new_with_options("max-conns-per-host", k_connections_per_host,
            "max-conns", 2 * k_connections_per_host, "user-agent", user_agent.c_str(), nullptr));
        core.cancellable = adopt_gobject(g_cancellable_new());
        // Sends the first message that was queued before the start.
        core.pump();
    }

    void send(const Json& message) override
    {
        m_core->send(message);
    }

    void stop() override
    {
        auto& core = *m_core;
        if (core.stopped)
            return;
        const bool was_open = core.started && !core.closed && !core.setup_error;
        // Set before the cancel, so that the callbacks it triggers find the exchange no longer
        // live and report nothing.
        core.stopped = true;
        core.queue.clear();
        if (core.cancellable)
            g_cancellable_cancel(core.cancellable.get());
        // There is a session to end on the server just when the transport was still open and an id
        // had been given.
        if (was_open && !core.session_id.empty())
            core.send_delete();
    }

    std::string display_target() const override
    {
        return m_core->display;
    }

private:
    std::shared_ptr<Core> m_core;
};

}

std::unique_ptr<Transport> make_http_transport(const ServerEntry& entry)
{
    return std::make_unique<HttpTransport>(entry);
}

}
