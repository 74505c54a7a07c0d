#include "shell/application.h"

#include "core/identity.h"
#include "shell/bridge.h"
#include "shell/main_window.h"

#include <cstdio>
#include <gtk/gtk.h>
#include <memory>

namespace kestry {

namespace {

class Application {
public:
    int run(int argc, char** argv);

private:
    static gboolean on_loop_ready_cb(gpointer self);
    void create_main_window();
    void fail_setup(const std::string& message);

    Bridge m_bridge;
    std::unique_ptr<MainWindow> m_main_window;
    int m_status { 0 };
};

int Application::run(int argc, char** argv)
{
    g_set_prgname(identity::k_identifier);
    g_set_application_name(identity::k_product_name);

    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "error: cannot open the display\n");
        return identity::k_setup_failure_status;
    }

    g_idle_add_full(G_PRIORITY_DEFAULT, on_loop_ready_cb, this, nullptr);
    gtk_main();

    m_main_window.reset();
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
    m_main_window->load_entry_page();
    gtk_widget_show(GTK_WIDGET(m_main_window->window()));
    gtk_window_present(m_main_window->window());
}

void Application::fail_setup(const std::string& message)
{
    std::fprintf(stderr, "Failed to setup app: %s\n", message.c_str());
    m_status = identity::k_setup_failure_status;
    gtk_main_quit();
}

}

int run_application(int argc, char** argv)
{
    Application application;
    return application.run(argc, argv);
}

}
