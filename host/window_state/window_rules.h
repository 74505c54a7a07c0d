#pragma once

#include "core/result.h"
#include "window_state/window_state.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kestry::window_state {

struct PixelPoint {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    bool operator==(const PixelPoint&) const = default;
};

struct PixelSize {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    bool operator==(const PixelSize&) const = default;
};

struct MonitorRect {
    std::int32_t left { 0 };
    std::int32_t top { 0 };
    std::int32_t width { 0 };
    std::int32_t height { 0 };
};

// The window requests and queries the rules need, in physical pixels. The
// GTK window implements it; tests use a fake that records requests. Only the
// monitor lists can fail: they need the window's display. Every other call is
// one GTK cannot refuse.
class WindowPort {
public:
    virtual ~WindowPort() = default;

    virtual void set_decorated(bool decorated) = 0;
    virtual void move_outer(PixelPoint position) = 0;
    virtual void resize_inner(PixelSize size) = 0;
    virtual void maximize() = 0;
    virtual void set_fullscreen(bool fullscreen) = 0;
    virtual void show_and_focus() = 0;

    virtual PixelSize inner_size() = 0;
    virtual PixelPoint outer_position() = 0;
    virtual bool is_maximized() = 0;
    virtual bool is_minimized() = 0;
    virtual bool is_fullscreen() = 0;
    virtual bool is_decorated() = 0;
    virtual bool is_visible() = 0;
    virtual Result<std::vector<MonitorRect>> monitors() = 0;
    // Each monitor's area less the panels and docks the desktop keeps there.
    virtual Result<std::vector<MonitorRect>> work_areas() = 0;
};

// Whether any corner of the saved rectangle lies on the monitor.
bool rectangle_touches_monitor(const WindowStateRecord& record, const MonitorRect& monitor);

// A saved size no larger than the largest work area (by its area), so that a
// file written on a bigger screen, or edited by hand, cannot make a window
// larger than any screen it could be shown on. Unchanged without work areas.
PixelSize clamp_to_largest_work_area(PixelSize size, const std::vector<MonitorRect>& work_areas);

// The saved-state table and the rules that read and change it. The host runs
// them all on its one (GTK) thread.
class WindowStateStore {
public:
    WindowStateStore() = default;
    explicit WindowStateStore(StateTable table)
        : m_table(std::move(table))
    {
    }

    // Applies the saved record (or records the window as it is), then shows
    // and focuses it. A monitor list that cannot be read stops it there,
    // with the window not shown.
    Status restore(const std::string& label, WindowPort& window, StateFlags flags);

    // Brings the label's record up to date from the window.
    void update(const std::string& label, WindowPort& window, StateFlags flags);

    // What the window reports of its own changes. While a restore runs they
    // are the restore's own requests coming back (a window request can emit
    // its event at once), and are not recorded.
    void window_resized(const std::string& label, PixelSize size, bool minimized, bool maximized);
    // A move onto the maximized place keeps the normal place in prev_x and
    // prev_y; when the record already holds a maximized place (it was
    // restored maximized), prev_x and prev_y stay as they are.
    void window_moved(const std::string& label, PixelPoint position, bool minimized, bool maximized);

    // Updates every record whose window is still open and returns the text
    // of the file to write.
    std::string save(StateFlags flags, const std::function<WindowPort*(const std::string&)>& window_for);

    const StateTable& table() const
    {
        return m_table;
    }
    void replace_table(StateTable table);

private:
    bool m_restoring { false };
    StateTable m_table;
};

}
