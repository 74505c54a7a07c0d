#include "shell/application.h"

#include "core/identity.h"
#include "links/link_opener.h"
#include "mcp/server_manager.h"
#include "mcp/stdio_transport.h"
#include "notifications/desktop_notifier.h"
#include "secrets/secret_store.h"
#include "secrets/server_secrets.h"
#include "shell/bridge.h"
#include "shell/main_window.h"
#include "shell/rendering_mode.h"
#include "single_instance/handoff_listener.h"
#include "single_instance/instance.h"
#include "window_state/gtk_window_port.h"
#include "window_state/window_state_facility.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <memory>

namespace kestry {

namespace {

class Application {
public:
    int run(int argc, char** argv);

private:
    static gboolean on_loop_ready_cb(gpointer self);
    static gboolean on_terminate_cb(gpointer self);
    void create_main_window();
    void handoff_received();
    void close_main_window();
    void fail_setup(const std::string& message);
    void exit_steps();

    // Registered in start-up order: single instance, window state, links.
    std::unique_ptr<single_instance::SingleInstance> m_single_instance;
    window_state::WindowStateFacility m_window_state;
    Bridge m_bridge;
    notifications::DesktopNotifier m_notifier;
    secrets::ServerSecrets m_server_secrets;
    std::unique_ptr<mcp::ServerManager> m_tool_servers;

    std::unique_ptr<MainWindow> m_main_window;
    std::unique_ptr<single_instance::HandoffListener> m_handoff_listener;
    bool m_closing { false };
    bool m_state_saved { false };
    int m_status { 0 };
};

int Application::run(int argc, char** argv)
{
    // Before anything starts a thread or reads it.
    if (const char* value = rendering::compositing_switch(
            g_getenv(rendering::k_disable_compositing_variable), rendering::has_render_node("/dev/dri")))
        g_setenv(rendering::k_disable_compositing_variable, value, TRUE);

    g_set_prgname(identity::k_identifier);
    g_set_application_name(identity::k_product_name);

    m_single_instance = std::make_unique<single_instance::SingleInstance>(g_get_user_runtime_dir());
    links::add_link_operations(m_bridge);
    secrets::add_secret_operations(m_bridge);
    m_notifier.add_operations(m_bridge);
    // A tool server that stops reading its input must not end Kestry: a
    // write to it then fails with EPIPE, which says the server is gone.
    std::signal(SIGPIPE, SIG_IGN);
    m_tool_servers = std::make_unique<mcp::ServerManager>(
        mcp::ManagerHooks {
            [this](const std::string& text) {
                if (m_main_window)
                    m_main_window->push_mcp_event(text);
            },
            [this]() -> GtkWindow* {
                if (m_closing || !m_main_window || !m_main_window->is_open())
                    return nullptr;
                return m_main_window->window();
            },
            std::string(g_get_user_config_dir()) + "/" + identity::k_identifier + "/mcp-approvals.json",
        },
        m_server_secrets);
    m_tool_servers->add_operations(m_bridge);

    const std::vector<std::string> arguments(argv, argv + argc);
    const auto role = m_single_instance->check(single_instance::current_working_folder(), arguments);
    if (role == single_instance::Role::HandedOff)
        return 0;
    m_window_state.load();

    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "error: cannot open the display\n");
        m_single_instance->release();
        return identity::k_setup_failure_status;
    }
    // Only the instance that runs registers for notifications; one that
    // handed off has already returned.
    m_notifier.start();
    if (m_single_instance->listen_fd() >= 0)
        m_handoff_listener = std::make_unique<single_instance::HandoffListener>(
            m_single_instance->listen_fd(), [this](single_instance::Handoff) { handoff_received(); });
    // A session ending, a closed terminal or `kill` closes the window like
    // the user would, so its state is kept and no tool server is left behind.
    g_unix_signal_add(SIGTERM, on_terminate_cb, this);
    g_unix_signal_add(SIGINT, on_terminate_cb, this);
    g_unix_signal_add(SIGHUP, on_terminate_cb, this);

    g_idle_add_full(G_PRIORITY_DEFAULT, on_loop_ready_cb, this, nullptr);
    gtk_main();

    exit_steps();
    return m_status;
}

gboolean Application::on_loop_ready_cb(gpointer self)
{
    static_cast<Application*>(self)->create_main_window();
    return G_SOURCE_REMOVE;
}

void Application::create_main_window()
{
    auto created = MainWindow::create(m_bridge);
    if (!created) {
        fail_setup(created.error().message);
        return;
    }
    m_main_window = std::move(created.value());
    m_main_window->set_close_handler([this] { close_main_window(); });
    m_main_window->load_entry_page();
    m_window_state.attach(identity::k_main_window_label, m_main_window->window());
    m_notifier.set_window({
        .is_active = [this] { return m_main_window && m_main_window->is_active(); },
        .is_closing = [this] { return m_closing; },
        .open_chat =
            [this](const std::string& chat_id) {
                if (!m_main_window || !m_main_window->is_open() || m_closing)
                    return;
                window_state::bring_to_front(m_main_window->window());
                m_main_window->open_chat(chat_id);
            },
        .raise = [this] { handoff_received(); },
    });
}

void Application::handoff_received()
{
    // The working folder and arguments are not used: a second start only
    // brings the running window to the front.
    if (m_main_window && m_main_window->is_open() && !m_closing)
        window_state::bring_to_front(m_main_window->window());
}

gboolean Application::on_terminate_cb(gpointer self)
{
    static_cast<Application*>(self)->close_main_window();
    return G_SOURCE_CONTINUE;
}

// The one way out, for the window manager's close, SIGTERM and SIGINT alike.
// The page's writes reach its database in the background, so the window
// stays (hidden) until the page has stored them, and the lock is held until
// the very end so that a new start cannot read the database half-written.
void Application::close_main_window()
{
    if (m_closing)
        return; // A second request joins the close under way.
    if (!m_main_window || !m_main_window->is_open()) {
        gtk_main_quit();
        return;
    }
    m_closing = true;
    if (m_handoff_listener)
        m_handoff_listener->set_closing();
    // The servers get their TERM now, while the page stores its data.
    m_tool_servers->stop_all();
    // Read while the window is still mapped: once hidden it would be saved
    // as hidden (and open hidden next time), and its maximized and minimized
    // states are gone.
    m_window_state.close_requested();
    m_window_state.detach();
    // Failures at exit are ignored: the last good file stays in place.
    (void)m_window_state.save();
    m_state_saved = true;
    m_main_window->hide_and_flush(
        std::chrono::milliseconds(identity::k_close_limit_ms), [this] { m_main_window->destroy(); });
}

void Application::fail_setup(const std::string& message)
{
    std::fprintf(stderr, "Failed to setup app: %s\n", message.c_str());
    m_status = identity::k_setup_failure_status;
    gtk_main_quit();
}

void Application::exit_steps()
{
    m_notifier.clear_window();
    m_tool_servers->stop_all();
    mcp::StdioTransport::finish_stops();
    m_tool_servers.reset();
    m_window_state.detach();
    if (!m_state_saved)
        (void)m_window_state.save();
    m_main_window.reset();
    m_handoff_listener.reset();
    m_single_instance->release();
}

}

int run_application(int argc, char** argv)
{
    Application application;
    return application.run(argc, argv);
}

}
