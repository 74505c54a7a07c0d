#pragma once

#include "core/result.h"
#include "window_state/window_state.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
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
// GTK window implements it; tests use a fake that records requests.
class WindowPort {
public:
    virtual ~WindowPort() = default;

    virtual Status set_decorated(bool decorated) = 0;
    virtual Status move_outer(PixelPoint position) = 0;
    virtual Status resize_inner(PixelSize size) = 0;
    virtual Status maximize() = 0;
    virtual Status set_fullscreen(bool fullscreen) = 0;
    virtual Status show_and_focus() = 0;

    virtual Result<PixelSize> inner_size() = 0;
    virtual Result<PixelPoint> outer_position() = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<bool> is_minimized() = 0;
    virtual Result<bool> is_fullscreen() = 0;
    virtual Result<bool> is_decorated() = 0;
    virtual Result<bool> is_visible() = 0;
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

// The saved-state table and the rules that read and change it. Every access
// holds the table lock; a restore also holds the restore lock, which the move
// and resize watchers only try, so a restore never records its own changes.
class WindowStateStore {
public:
    WindowStateStore() = default;
    explicit WindowStateStore(StateTable table)
        : m_table(std::move(table))
    {
    }

    // Applies the saved record (or records the window as it is), then shows
    // and focuses it. Stops at the first failing window request.
    Status restore(const std::string& label, WindowPort& window, std::uint32_t flags);

    // Brings the label's record up to date from the window.
    Status update(const std::string& label, WindowPort& window, std::uint32_t flags);

    void window_resized(const std::string& label, PixelSize size, bool minimized, bool maximized);
    // A move onto the maximized place keeps the normal place in prev_x and
    // prev_y; when the record already holds a maximized place (it was
    // restored maximized), prev_x and prev_y stay as they are.
    void window_moved(const std::string& label, PixelPoint position, bool minimized, bool maximized);

    // Updates every record whose window is still open (first failure ends
    // it) and returns the text of the file to write.
    Result<std::string> save(std::uint32_t flags, const std::function<WindowPort*(const std::string&)>& window_for);

    StateTable snapshot() const;
    void replace_table(StateTable table);

private:
    Status update_locked(const std::string& label, WindowPort& window, std::uint32_t flags);

    mutable std::mutex m_table_lock;
    std::mutex m_restore_lock;
    // Watchers may run on the restoring thread itself (a window request can
    // emit its event at once), where trying the mutex would be undefined; they
    // read this flag instead.
    std::atomic<bool> m_restoring { false };
    StateTable m_table;
};

}
