#pragma once

#include "window_state/window_rules.h"

#include <gtk/gtk.h>

namespace kestry::window_state {

// The rules' window requests on a GtkWindow. GTK speaks logical pixels; the
// rules and the file speak physical ones, so sizes and positions are scaled
// by the window's scale factor both ways.
class GtkWindowPort final : public WindowPort {
public:
    explicit GtkWindowPort(GtkWindow* window)
        : m_window(window)
    {
    }

    void set_decorated(bool decorated) override;
    void move_outer(PixelPoint position) override;
    void resize_inner(PixelSize size) override;
    void maximize() override;
    void set_fullscreen(bool fullscreen) override;
    void show_and_focus() override;

    PixelSize inner_size() override;
    PixelPoint outer_position() override;
    bool is_maximized() override;
    bool is_minimized() override;
    bool is_fullscreen() override;
    bool is_decorated() override;
    bool is_visible() override;
    Result<std::vector<MonitorRect>> monitors() override;
    Result<std::vector<MonitorRect>> work_areas() override;

private:
    int scale() const;
    Result<std::vector<MonitorRect>> monitor_rects(void (*area_of)(GdkMonitor*, GdkRectangle*));
    GdkWindowState gdk_state() const;

    GtkWindow* m_window; // borrowed: the main window outlives every use
};

// Brings a window to the front: out of the minimized state, shown, focused.
void bring_to_front(GtkWindow* window);

}
