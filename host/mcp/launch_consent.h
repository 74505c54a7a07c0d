#pragma once

#include "mcp/launch_rules.h"

#include <deque>
#include <functional>
#include <gtk/gtk.h>
#include <string>

namespace kestry::mcp {

// The question before a server's program first runs, in a native dialog
// modal to the window: the page cannot draw it, answer it or skip it. One
// dialog at a time; others wait their turn.
class LaunchConsent {
public:
    using Answer = std::function<void(bool approved)>;

    // `parent` is the window the dialog belongs to; null while there is none
    // (starting, closing), which declines.
    explicit LaunchConsent(std::function<GtkWindow*()> parent);
    ~LaunchConsent();
    LaunchConsent(const LaunchConsent&) = delete;
    LaunchConsent& operator=(const LaunchConsent&) = delete;

    void ask(std::string server, LaunchDescription description, Answer answer);
    // Declines every question, the one shown included (Kestry is closing).
    void decline_all();

private:
    struct Question {
        std::string server;
        LaunchDescription description;
        Answer answer;
    };

    static void on_response_cb(GtkDialog* dialog, gint response, gpointer self);
    static void on_destroyed_cb(GtkWidget* dialog, gpointer self);
    void show_next();
    void answer_current(bool approved);

    std::function<GtkWindow*()> m_parent;
    std::deque<Question> m_waiting;
    // Borrowed: the dialog is destroyed when answered.
    GtkWidget* m_dialog { nullptr };
    Answer m_current;
};

}
