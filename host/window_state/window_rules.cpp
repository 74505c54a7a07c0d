/*
 * Decides what a saved record does to a window and what a window's changes do to its record. A
 * restore applies the record through the port, or fills it from the window when nothing useful is
 * saved; afterwards resize and move events keep it current, and a save re-reads the open windows
 * and serializes the table. These paths share the table and a flag that mutes events during a
 * restore. The record's x and y may hold a maximized place, in which case prev_x and prev_y hold
 * the normal one.
 */
#include "window_state/window_rules.h"

#include <algorithm>
#include <array>

namespace kestry::window_state {

// The sums are done in 64 bits because a 32-bit x plus an unsigned 32-bit width can exceed either
// type.
bool rectangle_touches_monitor(const WindowStateRecord& record, const MonitorRect& monitor)
{
    const std::int64_t left = record.x;
    const std::int64_t top = record.y;
    const std::int64_t right = left + record.width;
    const std::int64_t bottom = top + record.height;
    const auto on_monitor = [&](std::int64_t x, std::int64_t y) {
        // Left and top edges belong to the monitor, right and bottom do not: a monitor at 0 with
        // width 100 holds x from 0 to 99. An empty monitor therefore holds no point.
        return monitor.left <= x && x < std::int64_t { monitor.left } + monitor.width && monitor.top <= y
            && y < std::int64_t { monitor.top } + monitor.height;
    };
    return on_monitor(left, top) || on_monitor(right, top) || on_monitor(left, bottom) || on_monitor(right, bottom);
}

PixelSize clamp_to_largest_work_area(PixelSize size, const std::vector<MonitorRect>& work_areas)
{
    const MonitorRect* largest = nullptr;
    // Negative sides count as 0, so two negative sides cannot multiply into a positive area.
    const auto area
        = [](const MonitorRect& rect) { return std::int64_t { std::max(0, rect.width) } * std::max(0, rect.height); };
    for (const auto& rect : work_areas) {
        // The strict comparison keeps the first of equally large areas.
        if (area(rect) > 0 && (!largest || area(rect) > area(*largest)))
            largest = &rect;
    }
    if (!largest)
        return size;
    // The chosen area is positive, so both sides are too and the casts keep their values. Each
    // side is limited alone: 4000x700 on 1920x1050 gives 1920x700.
    return { std::min(size.width, static_cast<std::uint32_t>(largest->width)),
        std::min(size.height, static_cast<std::uint32_t>(largest->height)) };
}

Status WindowStateStore::restore(const std::string& label, WindowPort& window, StateFlags flags)
{
    m_restoring = true;
    // Clears the flag on every way out, including the early returns of TRY; left set, it would
    // mute all later moves and resizes.
    struct Done {
        bool& restoring;
        ~Done()
        {
            restoring = false;
        }
    } done { m_restoring };

    bool show = false;
    const auto found = m_table.find(label);
    if (found != m_table.end() && !found->second.is_default()) {
        const auto record = found->second;
        if (has_any(flags, StateFlags::Decorations))
            window.set_decorated(record.decorated);
        if (has_any(flags, StateFlags::Position)) {
            const auto monitors = TRY(window.monitors());
            // For a maximized record x and y are the maximized place, so the window is sent to its
            // previous, normal place instead.
            const PixelPoint target
                = record.maximized ? PixelPoint { record.prev_x, record.prev_y } : PixelPoint { record.x, record.y };
            for (const auto& monitor : monitors) {
                if (rectangle_touches_monitor(record, monitor))
                    window.move_outer(target);
            }
        }
        if (has_any(flags, StateFlags::Size)) {
            const auto work_areas = TRY(window.work_areas());
            window.resize_inner(clamp_to_largest_work_area({ record.width, record.height }, work_areas));
        }
        // Maximizing follows the move and resize so that the window has its normal geometry to
        // return to when un-maximized.
        if (has_any(flags, StateFlags::Maximized) && record.maximized)
            window.maximize();
        if (has_any(flags, StateFlags::Fullscreen))
            window.set_fullscreen(record.fullscreen);
        show = record.visible;
    } else {
        // With nothing saved, or only defaults, the window itself is the source. It is read before
        // being shown, so a window still hidden is recorded as not visible, yet it is shown if the
        // flags ask for it.
        const auto size = window.inner_size();
        const auto position = window.outer_position();
        WindowStateRecord record;
        record.width = size.width;
        record.height = size.height;
        record.x = position.x;
        record.y = position.y;
        record.maximized = window.is_maximized();
        record.visible = window.is_visible();
        record.decorated = window.is_decorated();
        record.fullscreen = window.is_fullscreen();
        m_table.insert_or_assign(label, record);
        show = true;
    }
    if (has_any(flags, StateFlags::Visible) && show)
        window.show_and_focus();

    m_table.try_emplace(label);
    return success();
}

void WindowStateStore::update(const std::string& label, WindowPort& window, StateFlags flags)
{
    // Queried for size and position as well, since a maximized window's geometry must not replace
    // the normal one.
    const bool maximized
        = has_any(flags, StateFlags::Size | StateFlags::Position | StateFlags::Maximized) && window.is_maximized();
    const bool minimized = has_any(flags, StateFlags::Size | StateFlags::Position) && window.is_minimized();

    auto& record = m_table[label];
    if (has_any(flags, StateFlags::Maximized))
        record.maximized = maximized;
    if (has_any(flags, StateFlags::Fullscreen))
        record.fullscreen = window.is_fullscreen();
    if (has_any(flags, StateFlags::Decorations))
        record.decorated = window.is_decorated();
    if (has_any(flags, StateFlags::Visible))
        record.visible = window.is_visible();
    if (has_any(flags, StateFlags::Size) && !maximized && !minimized) {
        const auto size = window.inner_size();
        // One zero side rejects the whole size, leaving the last usable width and height.
        if (size.width > 0 && size.height > 0) {
            record.width = size.width;
            record.height = size.height;
        }
    }
    // Writes x and y without shifting the old values into prev_x and prev_y; only reported moves
    // do that.
    if (has_any(flags, StateFlags::Position) && !maximized && !minimized) {
        const auto position = window.outer_position();
        record.x = position.x;
        record.y = position.y;
    }
}

void WindowStateStore::window_resized(const std::string& label, PixelSize size, bool minimized, bool maximized)
{
    if (m_restoring || minimized || maximized)
        return;
    auto& record = m_table[label];
    record.width = size.width;
    record.height = size.height;
}

// Unlike a resize, a move while maximized is recorded. From (100, 50), a maximized move to (0, 0)
// leaves prev at (100, 50) and x, y at (0, 0), which is the pair a later restore relies on.
void WindowStateStore::window_moved(const std::string& label, PixelPoint position, bool minimized, bool maximized)
{
    if (m_restoring || minimized)
        return;
    auto& record = m_table[label];
    // A window restored maximized gets the window manager's moves after the
    // restore has ended; x and y then hold the maximized place already, and
    // shifting them into prev_x and prev_y would lose the normal place.
    if (!(maximized && record.maximized)) {
        record.prev_x = record.x;
        record.prev_y = record.y;
    }
    record.x = position.x;
    record.y = position.y;
    record.maximized = maximized;
}

std::string WindowStateStore::save(StateFlags flags, const std::function<WindowPort*(const std::string&)>& window_for)
{
    // The update finds its label already in the table, so it inserts nothing while the loop runs.
    // A label whose window is gone keeps its record as it stands.
    for (const auto& [label, record] : m_table) {
        if (auto* window = window_for(label))
            update(label, *window, flags);
    }
    return serialize_state_file(m_table);
}

void WindowStateStore::replace_table(StateTable table)
{
    m_table = std::move(table);
}

}
