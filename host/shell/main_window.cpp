#include "shell/main_window.h"

#include "assets/asset_lookup.h"
#include "core/identity.h"
#include "downloads/download_name.h"
#include "links/click_rule.h"
#include "shell/bridge.h"

#include <array>
#include <string>

namespace kestry {

static std::string app_folder(const char* base)
{
    g_autofree char* path = g_build_filename(base, identity::k_identifier, "webview", nullptr);
    return path;
}

Result<std::unique_ptr<MainWindow>> MainWindow::create(Bridge& bridge)
{
    auto window = std::make_unique<MainWindow>(Token {});
    if (auto status = window->build(bridge); !status)
        return status.error();
    return window;
}

MainWindow::~MainWindow()
{
    if (m_context)
        g_signal_handlers_disconnect_by_data(m_context.get(), this);
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_window.get(), this);
        if (m_view)
            g_signal_handlers_disconnect_by_data(m_view, this);
        if (m_open)
            gtk_widget_destroy(m_window.get());
    }
}

static void set_window_icon(GtkWindow* window)
{
    const auto* entry = assets::find_asset(assets::compiled_assets(), "/public/icon/favicon.png");
    if (!entry || entry->path != "public/icon/favicon.png")
        return;
    const auto bytes = assets::decompress(*entry);
    if (!bytes)
        return;
    auto loader = adopt_gobject(gdk_pixbuf_loader_new());
    if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr)
        || !gdk_pixbuf_loader_close(loader.get(), nullptr))
        return;
    if (auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
        gtk_window_set_icon(window, pixbuf);
}

Status MainWindow::build(Bridge& bridge)
{
    const auto data_dir = app_folder(g_get_user_data_dir());
    const auto cache_dir = app_folder(g_get_user_cache_dir());
    for (const auto& dir : { data_dir, cache_dir }) {
        if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
            return Error { "cannot create the web view profile folder " + dir + ": " + g_strerror(errno) };
    }

    m_data_manager = adopt_gobject(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    m_context = adopt_gobject(webkit_web_context_new_with_website_data_manager(m_data_manager.get()));
    // Registered as an ordinary (not local) scheme: a local scheme may not
    // load its own scripts.
    webkit_web_context_register_uri_scheme(m_context.get(), identity::k_app_scheme, on_app_request_cb, this, nullptr);
    g_signal_connect(m_context.get(), "download-started", G_CALLBACK(on_download_started_cb), this);

    m_content_manager = adopt_gobject(webkit_user_content_manager_new());
    auto allow_list = std::to_array<const char*>({ "app://localhost/*", nullptr });
    g_autoptr(WebKitUserScript) click_rule = webkit_user_script_new(links::click_rule_script(),
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list.data(), nullptr);
    webkit_user_content_manager_add_script(m_content_manager.get(), click_rule);

    auto* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        "web-context", m_context.get(),
        "user-content-manager", m_content_manager.get(),
        nullptr));
    if (!view_widget)
        return Error { "cannot create the web view" };
    m_view = WEBKIT_WEB_VIEW(view_widget);
    bridge.attach(m_content_manager.get(), m_view);
    if (g_getenv("KESTRY_PAGE_CONSOLE"))
        g_object_set(webkit_web_view_get_settings(m_view), "enable-write-console-messages-to-stdout", TRUE, nullptr);

    // Chat servers that send no CORS headers must still answer the page.
    auto cors = std::to_array<const char*>({ "http://*/*", "https://*/*", nullptr });
    webkit_web_view_set_cors_allowlist(m_view, cors.data());

    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy_cb), this);
    g_signal_connect(m_view, "notify::zoom-level", G_CALLBACK(on_zoom_changed_cb), this);

    m_window = GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref_sink(gtk_window_new(GTK_WINDOW_TOPLEVEL))));
    if (!m_window)
        return Error { "cannot create the main window" };
    m_open = true;
    auto* window = GTK_WINDOW(m_window.get());
    gtk_window_set_title(window, identity::k_main_window_title);
    gtk_window_set_default_size(window, identity::k_initial_width, identity::k_initial_height);
    GdkGeometry hints {};
    hints.min_width = identity::k_minimum_width;
    hints.min_height = identity::k_minimum_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    set_window_icon(window);
    gtk_container_add(GTK_CONTAINER(window), view_widget);
    gtk_widget_show(view_widget);
    gtk_widget_grab_focus(view_widget);

    g_signal_connect(m_window.get(), "delete-event", G_CALLBACK(on_delete_cb), this);
    g_signal_connect(m_window.get(), "destroy", G_CALLBACK(on_destroy_cb), this);
    return success();
}

void MainWindow::load_entry_page()
{
    webkit_web_view_load_uri(m_view, identity::k_entry_page);
}

void MainWindow::on_app_request_cb(WebKitURISchemeRequest* request, gpointer)
{
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto* entry = uri.starts_with(identity::k_app_prefix) || uri == "app://localhost"
        ? assets::find_asset(assets::compiled_assets(), path ? path : "")
        : nullptr;
    auto bytes = entry ? assets::decompress(*entry) : std::nullopt;
    if (!bytes) {
        auto empty = adopt_gobject(g_memory_input_stream_new());
        auto response = adopt_gobject(webkit_uri_scheme_response_new(empty.get(), 0));
        webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
        webkit_uri_scheme_request_finish_with_response(request, response.get());
        return;
    }
    const auto type = std::string(assets::content_type_for(entry->path, std::string_view(bytes->data(), bytes->size())));
    const auto size = bytes->size();
    g_autoptr(GBytes) body = g_bytes_new(bytes->data(), size);
    auto stream = adopt_gobject(g_memory_input_stream_new_from_bytes(body));
    auto response = adopt_gobject(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

static bool navigation_allowed(std::string_view uri)
{
    return uri.starts_with(identity::k_app_prefix) || uri.starts_with("blob:") || uri == "about:blank";
}

gboolean MainWindow::on_decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        // A file dropped outside the page's drop area arrives here as a
        // navigation to file://; so does any link the click rule left alone.
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri || !navigation_allowed(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

void MainWindow::on_download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer self)
{
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination_cb), self);
}

gboolean MainWindow::on_decide_destination_cb(WebKitDownload* download, gchar* suggested, gpointer)
{
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    const std::string folder = downloads ? downloads : g_get_home_dir();
    g_mkdir_with_parents(folder.c_str(), 0755);
    const auto name = unique_download_name(suggested ? suggested : "", [&](const std::string& candidate) {
        g_autofree char* path = g_build_filename(folder.c_str(), candidate.c_str(), nullptr);
        return g_file_test(path, G_FILE_TEST_EXISTS);
    });
    g_autofree char* path = g_build_filename(folder.c_str(), name.c_str(), nullptr);
    g_autofree char* uri = g_filename_to_uri(path, nullptr, nullptr);
    if (!uri) {
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    return TRUE;
}

void MainWindow::on_zoom_changed_cb(WebKitWebView* view, GParamSpec*, gpointer)
{
    // Page zoom stays off whatever input or gesture tries to change it.
    if (webkit_web_view_get_zoom_level(view) != 1.0)
        webkit_web_view_set_zoom_level(view, 1.0);
}

gboolean MainWindow::on_delete_cb(GtkWidget*, GdkEvent*, gpointer self)
{
    auto* window = static_cast<MainWindow*>(self);
    if (window->m_close_handler)
        window->m_close_handler();
    return FALSE;
}

void MainWindow::on_destroy_cb(GtkWidget*, gpointer self)
{
    auto* window = static_cast<MainWindow*>(self);
    window->m_open = false;
    window->m_view = nullptr;
    gtk_main_quit();
}

}
