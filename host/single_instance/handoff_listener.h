#pragma once

#include "core/unique_fd.h"
#include "single_instance/handoff.h"

#include <chrono>
#include <functional>
#include <glib.h>
#include <list>
#include <memory>

namespace kestry::single_instance {

// Takes hand-offs from the listening socket on the default main context
// without ever blocking it: each connection is read as its bytes arrive, up
// to one bounded message, and dropped when it takes longer than the limit.
// A sender of another user is refused at once.
class HandoffListener {
public:
    using Handler = std::function<void(Handoff)>;

    static constexpr std::chrono::milliseconds k_default_read_limit { 5000 };
    // More senders at once than any user starts by hand.
    static constexpr std::size_t k_max_connections = 16;

    // `listen_fd` is borrowed and must be non-blocking; it outlives this.
    HandoffListener(int listen_fd, Handler handler, std::chrono::milliseconds read_limit = k_default_read_limit);
    ~HandoffListener();
    HandoffListener(const HandoffListener&) = delete;
    HandoffListener& operator=(const HandoffListener&) = delete;

    // From now on senders are told the instance is closing, and their
    // hand-offs are not passed on.
    void set_closing()
    {
        m_closing = true;
    }

    // Senders that have had their answer so far.
    std::size_t answered() const
    {
        return m_answered;
    }

private:
    struct Connection;

    static gboolean on_acceptable_cb(gint fd, GIOCondition, gpointer self);
    static gboolean on_readable_cb(gint fd, GIOCondition condition, gpointer connection);
    static gboolean on_read_limit_cb(gpointer connection);
    void accept_one();
    // Removes the connection; passes its hand-off on when there is one.
    void finish(Connection& connection, std::optional<Handoff> handoff);

    int m_listen_fd;
    Handler m_handler;
    std::chrono::milliseconds m_read_limit;
    guint m_listen_source { 0 };
    bool m_closing { false };
    std::size_t m_answered { 0 };
    std::list<std::unique_ptr<Connection>> m_connections;
};

}
