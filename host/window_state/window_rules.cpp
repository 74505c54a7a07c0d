#include "window_state/window_rules.h"

#include <algorithm>
#include <array>

namespace kestry::window_state {

// Evaluates a window request; a failure ends the enclosing rule.
#define KESTRY_TRY(expression)                                                                                         \
    do {                                                                                                               \
        if (auto status_ = (expression); !status_)                                                                     \
            return status_.error();                                                                                    \
    } while (false)

#define KESTRY_TRY_ASSIGN(target, expression)                                                                          \
    do {                                                                                                               \
        auto result_ = (expression);                                                                                   \
        if (!result_)                                                                                                  \
            return result_.error();                                                                                    \
        target = result_.value();                                                                                      \
    } while (false)

bool rectangle_touches_monitor(const WindowStateRecord& record, const MonitorRect& monitor)
{
    const std::int64_t left = record.x;
    const std::int64_t top = record.y;
    const std::int64_t right = left + record.width;
    const std::int64_t bottom = top + record.height;
    const auto on_monitor = [&](std::int64_t x, std::int64_t y) {
        return monitor.left <= x && x < std::int64_t { monitor.left } + monitor.width && monitor.top <= y
            && y < std::int64_t { monitor.top } + monitor.height;
    };
    return on_monitor(left, top) || on_monitor(right, top) || on_monitor(left, bottom) || on_monitor(right, bottom);
}

PixelSize clamp_to_largest_work_area(PixelSize size, const std::vector<MonitorRect>& work_areas)
{
    const MonitorRect* largest = nullptr;
    const auto area
        = [](const MonitorRect& rect) { return std::int64_t { std::max(0, rect.width) } * std::max(0, rect.height); };
    for (const auto& rect : work_areas) {
        if (area(rect) > 0 && (!largest || area(rect) > area(*largest)))
            largest = &rect;
    }
    if (!largest)
        return size;
    return { std::min(size.width, static_cast<std::uint32_t>(largest->width)),
        std::min(size.height, static_cast<std::uint32_t>(largest->height)) };
}

Status WindowStateStore::restore(const std::string& label, WindowPort& window, std::uint32_t flags)
{
    std::lock_guard restore_guard(m_restore_lock);
    m_restoring = true;
    struct Done {
        std::atomic<bool>& flag;
        ~Done()
        {
            flag = false;
        }
    } done { m_restoring };
    std::lock_guard table_guard(m_table_lock);

    bool show = false;
    const auto found = m_table.find(label);
    if (found != m_table.end() && !found->second.is_default()) {
        const auto record = found->second;
        if (flags & Decorations)
            KESTRY_TRY(window.set_decorated(record.decorated));
        if (flags & Position) {
            std::vector<MonitorRect> monitors;
            KESTRY_TRY_ASSIGN(monitors, window.monitors());
            const PixelPoint target
                = record.maximized ? PixelPoint { record.prev_x, record.prev_y } : PixelPoint { record.x, record.y };
            for (const auto& monitor : monitors) {
                if (rectangle_touches_monitor(record, monitor))
                    KESTRY_TRY(window.move_outer(target));
            }
        }
        if (flags & Size) {
            std::vector<MonitorRect> work_areas;
            KESTRY_TRY_ASSIGN(work_areas, window.work_areas());
            KESTRY_TRY(window.resize_inner(clamp_to_largest_work_area({ record.width, record.height }, work_areas)));
        }
        if ((flags & Maximized) && record.maximized)
            KESTRY_TRY(window.maximize());
        if (flags & Fullscreen)
            KESTRY_TRY(window.set_fullscreen(record.fullscreen));
        show = record.visible;
    } else {
        WindowStateRecord record;
        PixelSize size;
        PixelPoint position;
        KESTRY_TRY_ASSIGN(size, window.inner_size());
        KESTRY_TRY_ASSIGN(position, window.outer_position());
        KESTRY_TRY_ASSIGN(record.maximized, window.is_maximized());
        KESTRY_TRY_ASSIGN(record.visible, window.is_visible());
        KESTRY_TRY_ASSIGN(record.decorated, window.is_decorated());
        KESTRY_TRY_ASSIGN(record.fullscreen, window.is_fullscreen());
        record.width = size.width;
        record.height = size.height;
        record.x = position.x;
        record.y = position.y;
        m_table.insert_or_assign(label, record);
        show = true;
    }
    if ((flags & Visible) && show)
        KESTRY_TRY(window.show_and_focus());

    m_table.try_emplace(label);
    return success();
}

Status WindowStateStore::update(const std::string& label, WindowPort& window, std::uint32_t flags)
{
    std::lock_guard table_guard(m_table_lock);
    return update_locked(label, window, flags);
}

Status WindowStateStore::update_locked(const std::string& label, WindowPort& window, std::uint32_t flags)
{
    bool maximized = false;
    bool minimized = false;
    if (flags & (Size | Position | Maximized))
        KESTRY_TRY_ASSIGN(maximized, window.is_maximized());
    if (flags & (Size | Position))
        KESTRY_TRY_ASSIGN(minimized, window.is_minimized());

    auto& record = m_table[label];
    if (flags & Maximized)
        record.maximized = maximized;
    if (flags & Fullscreen)
        KESTRY_TRY_ASSIGN(record.fullscreen, window.is_fullscreen());
    if (flags & Decorations)
        KESTRY_TRY_ASSIGN(record.decorated, window.is_decorated());
    if (flags & Visible)
        KESTRY_TRY_ASSIGN(record.visible, window.is_visible());
    if ((flags & Size) && !maximized && !minimized) {
        PixelSize size;
        KESTRY_TRY_ASSIGN(size, window.inner_size());
        if (size.width > 0 && size.height > 0) {
            record.width = size.width;
            record.height = size.height;
        }
    }
    if ((flags & Position) && !maximized && !minimized) {
        PixelPoint position;
        KESTRY_TRY_ASSIGN(position, window.outer_position());
        record.x = position.x;
        record.y = position.y;
    }
    return success();
}

void WindowStateStore::window_resized(const std::string& label, PixelSize size, bool minimized, bool maximized)
{
    if (m_restoring || minimized || maximized)
        return;
    std::lock_guard table_guard(m_table_lock);
    auto& record = m_table[label];
    record.width = size.width;
    record.height = size.height;
}

void WindowStateStore::window_moved(const std::string& label, PixelPoint position, bool minimized, bool maximized)
{
    if (m_restoring || minimized)
        return;
    std::lock_guard table_guard(m_table_lock);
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

Result<std::string> WindowStateStore::save(
    std::uint32_t flags, const std::function<WindowPort*(const std::string&)>& window_for)
{
    std::lock_guard table_guard(m_table_lock);
    for (const auto& [label, record] : m_table) {
        if (auto* window = window_for(label))
            KESTRY_TRY(update_locked(label, *window, flags));
    }
    return serialize_state_file(m_table);
}

void WindowStateStore::replace_table(StateTable table)
{
    std::lock_guard table_guard(m_table_lock);
    m_table = std::move(table);
}

StateTable WindowStateStore::snapshot() const
{
    std::lock_guard table_guard(m_table_lock);
    return m_table;
}

}
