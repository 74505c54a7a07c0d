#pragma once

// For tests only: turning GLib's default main loop until something happens.

#include <chrono>
#include <functional>
#include <glib.h>

namespace kestry {

// Runs the main loop until `done` holds or the time is up; false if it is up.
inline bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Wakes at least every 20 ms to look at the clock.
        bool fired = false;
        const guint tick = g_timeout_add(
            20,
            [](gpointer data) {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &fired);
        g_main_context_iteration(nullptr, TRUE);
        if (!fired)
            g_source_remove(tick);
    }
    return true;
}

}
