#include "single_instance/handoff_listener.h"

#include <array>
#include <cerrno>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestry::single_instance {

struct HandoffListener::Connection {
    HandoffListener* owner;
    UniqueFd fd;
    FrameReader reader;
    guint read_source { 0 };
    guint limit_source { 0 };

    ~Connection()
    {
        if (read_source)
            g_source_remove(read_source);
        if (limit_source)
            g_source_remove(limit_source);
    }
};

HandoffListener::HandoffListener(int listen_fd, Handler handler, std::chrono::milliseconds read_limit)
    : m_listen_fd(listen_fd)
    , m_handler(std::move(handler))
    , m_read_limit(read_limit)
{
    if (m_listen_fd >= 0)
        m_listen_source = g_unix_fd_add(m_listen_fd, G_IO_IN, on_acceptable_cb, this);
}

HandoffListener::~HandoffListener()
{
    if (m_listen_source)
        g_source_remove(m_listen_source);
}

gboolean HandoffListener::on_acceptable_cb(gint, GIOCondition, gpointer self)
{
    static_cast<HandoffListener*>(self)->accept_one();
    return G_SOURCE_CONTINUE;
}

void HandoffListener::accept_one()
{
    UniqueFd fd(::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd || m_connections.size() >= k_max_connections)
        return;
    ucred peer {};
    socklen_t peer_size = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 || peer.uid != ::getuid())
        return;

    auto connection = std::make_unique<Connection>();
    connection->owner = this;
    connection->fd = std::move(fd);
    auto* raw = connection.get();
    raw->read_source
        = g_unix_fd_add(raw->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable_cb, raw);
    raw->limit_source = g_timeout_add(static_cast<guint>(m_read_limit.count()), on_read_limit_cb, raw);
    m_connections.push_back(std::move(connection));
}

gboolean HandoffListener::on_readable_cb(gint fd, GIOCondition, gpointer data)
{
    auto& connection = *static_cast<Connection*>(data);
    auto& owner = *connection.owner;
    std::array<char, 16384> buffer;
    std::optional<Handoff> handoff;
    for (;;) {
        const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return G_SOURCE_CONTINUE;
        if (n > 0) {
            const auto state = connection.reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            if (state == FrameReader::State::Incomplete)
                continue;
            if (state == FrameReader::State::Complete) {
                // One byte into an empty socket buffer always fits.
                const char answer = owner.m_closing ? k_answer_closing : k_answer_taken;
                if (::send(fd, &answer, 1, MSG_NOSIGNAL) == 1)
                    ++owner.m_answered;
                if (!owner.m_closing && connection.reader.header().kind == k_handoff_kind)
                    handoff = decode_handoff_text(connection.reader.data());
            }
        }
        // Answered, refused, or the sender hung up: this source ends with
        // the connection.
        connection.read_source = 0;
        owner.finish(connection, std::move(handoff));
        return G_SOURCE_REMOVE;
    }
}

gboolean HandoffListener::on_read_limit_cb(gpointer data)
{
    auto& connection = *static_cast<Connection*>(data);
    connection.limit_source = 0;
    connection.owner->finish(connection, std::nullopt);
    return G_SOURCE_REMOVE;
}

void HandoffListener::finish(Connection& connection, std::optional<Handoff> handoff)
{
    m_connections.remove_if([&](const auto& held) { return held.get() == &connection; });
    if (handoff && m_handler)
        m_handler(std::move(*handoff));
}

}
