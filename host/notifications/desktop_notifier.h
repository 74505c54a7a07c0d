#pragma once

#include "core/glib_ptr.h"

#include <functional>
#include <gio/gio.h>
#include <memory>
#include <set>
#include <string>

namespace kestry {
class Bridge;
}

namespace kestry::notifications {

// Desktop notifications through a GApplication that does no uniqueness of
// its own: Kestry's single-instance lock and hand-off decide which process
// runs, and only that one creates this. Clicking a notification raises the
// window and opens its chat.
class DesktopNotifier {
public:
    struct Window {
        // Whether the user has the window in front and focused.
        std::function<bool()> is_active;
        // Whether the window is on its way out: a click would find nothing.
        std::function<bool()> is_closing;
        // Brings the window to the front and shows the chat.
        std::function<void(const std::string& chat_id)> open_chat;
        // Brings the window to the front.
        std::function<void()> raise;
    };

    DesktopNotifier();
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Registers the application on the session bus; without a bus the
    // notifications are simply not shown.
    void start();
    void set_window(Window window)
    {
        m_window = std::move(window);
    }
    void clear_window()
    {
        m_window = {};
    }

    // notify.show and notify.withdraw.
    void add_operations(Bridge& bridge);

private:
    enum class Outcome { Shown, WindowActive, Unavailable };
    Outcome show(const std::string& chat_id, const std::string& title, const std::string& body);
    void withdraw(const std::string& chat_id);

    static void on_open_chat_cb(GSimpleAction*, GVariant* parameter, gpointer self);
    static void on_activate_cb(GApplication*, gpointer self);

    // Owned references
    GObjectPtr<GApplication> m_application;
    GObjectPtr<GSimpleAction> m_open_chat;

    guint m_name_owner { 0 };
    bool m_registered { false };
    Window m_window;
    // Chats with a notification on the desktop, withdrawn when opened.
    std::set<std::string, std::less<>> m_shown;
};

}
