#pragma once

#include "window_state/gtk_window_port.h"
#include "window_state/window_rules.h"

#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string>

namespace kestry::window_state {

// Remembers the main window across runs: reads the file at start, restores
// and watches the window while it lives, writes the file at exit.
class WindowStateFacility {
public:
    WindowStateFacility() = default;
    ~WindowStateFacility();
    WindowStateFacility(const WindowStateFacility&) = delete;
    WindowStateFacility& operator=(const WindowStateFacility&) = delete;

    static std::string file_path();

    // An unusable file leaves the table empty, silently.
    void load();

    // Restores the window's saved state (which shows it), then watches it.
    void attach(const std::string& label, GtkWindow* window);
    void close_requested();
    void detach();

    // Updates the open window and writes the file.
    Status save();

private:
    WindowPort* window_for(const std::string& label);
    static gboolean on_configure_cb(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_state_cb(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_settled_cb(gpointer self);
    void schedule_check();
    void check_window();

    WindowStateStore m_store;
    std::string m_label;
    GtkWindow* m_window { nullptr }; // borrowed; detached before it goes
    std::unique_ptr<GtkWindowPort> m_port;
    std::optional<PixelSize> m_last_size;
    std::optional<PixelPoint> m_last_position;
    guint m_settle_source { 0 };
};

}
