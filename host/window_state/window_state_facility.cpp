/*
 * Carries one window's state between the GTK window, the store in memory and a file in the user's
 * configuration folder. load() has to run before attach(), because the restore works from the
 * table that load() put in the store. While the window is attached, its events merely start a
 * timer, and the check that follows passes changed sizes and positions to the store. save()
 * reaches the window through window_for(), which finds it just between attach() and detach().
 */
#include "window_state/window_state_facility.h"

#include "core/identity.h"

namespace kestry::window_state {

// Window managers report a change as a burst of events (a maximize moves,
// resizes and then sets the state). Reading the window once the burst has
// settled sees the final state, so a maximized size is never taken for the
// normal one.
constexpr guint k_settle_ms = 60;

WindowStateFacility::~WindowStateFacility()
{
    detach();
}

std::string WindowStateFacility::file_path()
{
    g_autofree char* path
        = g_build_filename(g_get_user_config_dir(), identity::k_identifier, k_state_filename, nullptr);
    // The returned std::string takes its copy before g_autofree frees the buffer.
    return path;
}

void WindowStateFacility::load()
{
    g_autofree char* text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file_path().c_str(), &text, &length, nullptr))
        return;
    if (auto table = parse_state_file(std::string_view(text, length)))
        m_store.replace_table(std::move(*table));
}

void WindowStateFacility::attach(const std::string& label, GtkWindow* window)
{
    m_label = label;
    m_window = window;
    m_port = std::make_unique<GtkWindowPort>(window);
    // Only the monitor lists can fail, and the window was just made on the
    // display GTK opened; a restore stopped there would leave it unshown.
    MUST(m_store.restore(label, *m_port, StateFlags::All));
    // Taken after the restore and before the handlers are connected, so the first check compares
    // against the restored geometry.
    m_last_size = m_port->inner_size();
    m_last_position = m_port->outer_position();
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure_cb), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state_cb), this);
}

void WindowStateFacility::close_requested()
{
    if (m_port)
        m_store.update(m_label, *m_port, StateFlags::All);
}

void WindowStateFacility::detach()
{
    // The timer carries `this`, so it must not outlive the facility. Zeroing the id lets detach()
    // run again, as it does from the destructor.
    if (m_settle_source)
        g_source_remove(std::exchange(m_settle_source, 0));
    if (m_window)
        g_signal_handlers_disconnect_by_data(m_window, this);
    m_window = nullptr;
    m_port.reset();
}

WindowPort* WindowStateFacility::window_for(const std::string& label)
{
    return m_port && label == m_label ? m_port.get() : nullptr;
}

Status WindowStateFacility::save()
{
    const auto text = m_store.save(StateFlags::All, [this](const std::string& label) { return window_for(label); });
    const auto path = file_path();
    g_autofree char* folder = g_path_get_dirname(path.c_str());
    // A folder that already exists counts as success; the mode applies to folders created here.
    if (g_mkdir_with_parents(folder, 0700) != 0)
        return Error { std::string("cannot create ") + folder + ": " + g_strerror(errno) };
    return write_file_atomically(path, text);
}

gboolean WindowStateFacility::on_configure_cb(GtkWidget*, GdkEvent*, gpointer self)
{
    static_cast<WindowStateFacility*>(self)->schedule_check();
    // FALSE lets GTK go on handling the event.
    return FALSE;
}

gboolean WindowStateFacility::on_state_cb(GtkWidget*, GdkEvent*, gpointer self)
{
    static_cast<WindowStateFacility*>(self)->schedule_check();
    return FALSE;
}

void WindowStateFacility::schedule_check()
{
    // Each new event restarts the wait: events at 0, 20 and 50 ms lead to one check at about 110
    // ms.
    if (m_settle_source)
        g_source_remove(m_settle_source);
    m_settle_source = g_timeout_add(k_settle_ms, on_settled_cb, this);
}

gboolean WindowStateFacility::on_settled_cb(gpointer self)
{
    auto* facility = static_cast<WindowStateFacility*>(self);
    // The source ends with this call. With the old id kept, schedule_check() or detach() would
    // later try to remove a source that is gone.
    facility->m_settle_source = 0;
    facility->check_window();
    return G_SOURCE_REMOVE;
}

void WindowStateFacility::check_window()
{
    if (!m_port)
        return;
    const auto size = m_port->inner_size();
    const auto position = m_port->outer_position();
    const bool minimized = m_port->is_minimized();
    const bool maximized = m_port->is_maximized();
    if (size != m_last_size) {
        m_store.window_resized(m_label, size, minimized, maximized);
        m_last_size = size;
    }
    if (position != m_last_position) {
        m_store.window_moved(m_label, position, minimized, maximized);
        m_last_position = position;
    }
}

}
