/*
 * Turns the window-state rules' requests and queries into GTK 3 calls on one borrowed window.
 * Requests divide physical pixels by the window's scale factor before they reach GTK, and queries
 * multiply what GTK returns by the same factor. Minimized and fullscreen are read from the GDK
 * window's state bits, while the other flags come straight from GTK. Both monitor lists go through
 * one loop that differs only in which rectangle it asks GDK for.
 */
#include "window_state/gtk_window_port.h"

#include <algorithm>
#include <gdk/gdkx.h>

namespace kestry::window_state {

// Never below 1, because the callers divide by it.
int GtkWindowPort::scale() const
{
    return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(m_window)));
}

// A widget has no GDK window until it is realized; the empty state then makes the window read as
// neither minimized nor fullscreen.
GdkWindowState GtkWindowPort::gdk_state() const
{
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
    return gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState(0);
}

void GtkWindowPort::set_decorated(bool decorated)
{
    gtk_window_set_decorated(m_window, decorated);
}

void GtkWindowPort::move_outer(PixelPoint position)
{
    // Integer division drops the remainder: at scale 2 a saved x of 101 becomes 50, which reads
    // back as 100.
    gtk_window_move(m_window, position.x / scale(), position.y / scale());
}

void GtkWindowPort::resize_inner(PixelSize size)
{
    const auto logical = [&](std::uint32_t pixels) {
        // The cap comes before the cast so that a huge saved size still fits an int: 4294967295
        // becomes 1073741824, or 536870912 at scale 2. The floor of 1 is there because GTK
        // requires a positive size, and 1 pixel at scale 2 would divide to 0.
        return std::max(1, static_cast<int>(std::min<std::uint32_t>(pixels, 1u << 30)) / scale());
    };
    gtk_window_resize(m_window, logical(size.width), logical(size.height));
}

void GtkWindowPort::maximize()
{
    gtk_window_maximize(m_window);
}

void GtkWindowPort::set_fullscreen(bool fullscreen)
{
    if (fullscreen)
        gtk_window_fullscreen(m_window);
    else
        gtk_window_unfullscreen(m_window);
}

void GtkWindowPort::show_and_focus()
{
    gtk_widget_show(GTK_WIDGET(m_window));
    bring_to_front(m_window);
}

PixelSize GtkWindowPort::inner_size()
{
    int width = 0, height = 0;
    gtk_window_get_size(m_window, &width, &height);
    return PixelSize { static_cast<std::uint32_t>(std::max(0, width * scale())),
        static_cast<std::uint32_t>(std::max(0, height * scale())) };
}

PixelPoint GtkWindowPort::outer_position()
{
    int x = 0, y = 0;
    gtk_window_get_position(m_window, &x, &y);
    return PixelPoint { x * scale(), y * scale() };
}

bool GtkWindowPort::is_maximized()
{
    return static_cast<bool>(gtk_window_is_maximized(m_window));
}

bool GtkWindowPort::is_minimized()
{
    return (gdk_state() & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool GtkWindowPort::is_fullscreen()
{
    return (gdk_state() & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

bool GtkWindowPort::is_decorated()
{
    return static_cast<bool>(gtk_window_get_decorated(m_window));
}

bool GtkWindowPort::is_visible()
{
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(m_window)));
}

// area_of selects the full geometry or the work area; the GDK getters passed in already have this
// signature.
Result<std::vector<MonitorRect>> GtkWindowPort::monitor_rects(void (*area_of)(GdkMonitor*, GdkRectangle*))
{
    auto* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    if (!display)
        return Error { "no display" };
    std::vector<MonitorRect> rects;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        auto* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        area_of(monitor, &area);
        const int factor = std::max(1, gdk_monitor_get_scale_factor(monitor));
        // Offset and size are both scaled by that monitor's own factor, so a 1280x720 area at
        // factor 2 is listed as 2560x1440.
        rects.push_back({ area.x * factor, area.y * factor, area.width * factor, area.height * factor });
    }
    return rects;
}

Result<std::vector<MonitorRect>> GtkWindowPort::monitors()
{
    return monitor_rects(gdk_monitor_get_geometry);
}

Result<std::vector<MonitorRect>> GtkWindowPort::work_areas()
{
    return monitor_rects(gdk_monitor_get_workarea);
}

void bring_to_front(GtkWindow* window)
{
    gtk_window_deiconify(window);
    gtk_widget_show(GTK_WIDGET(window));
    // A request without a fresh timestamp is taken as focus stealing by some
    // window managers, which then only flag the window.
    guint32 timestamp = gtk_get_current_event_time();
    // Looked up after the show, since showing a toplevel realizes it and so creates its GDK
    // window.
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    // GDK_CURRENT_TIME here means no event is being handled, or one without a time. Only the X11
    // backend can be asked for the server's time, so on other backends the value is passed on
    // unchanged.
    if (timestamp == GDK_CURRENT_TIME && gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        timestamp = gdk_x11_get_server_time(gdk_window);
    gtk_window_present_with_time(window, timestamp);
}

}
