/*
 * Builds the one window with its web view and carries it from the first load to the close. The
 * page's files come from the compiled-in assets through on_app_request_cb, and navigations pass a
 * gate that load_entry_page informs beforehand. The host speaks to the page through asynchronous
 * JavaScript calls that share one cancellable, which the destructor cancels. Closing runs from
 * hide_and_flush to destroy(), whose signal ends the GTK main loop; m_open and m_closing tell the
 * other methods how far that has gone.
 */
#include "shell/main_window.h"

#include "assets/asset_lookup.h"
#include "core/identity.h"
#include "downloads/download_name.h"
#include "links/click_rule.h"
#include "shell/bridge.h"
#include "shell/rendering_mode.h"

#include <array>
#include <string>

namespace kestry {

// On a volume of 100 GB these allow 50 GB for one origin and 80 GB for all origins together.
constexpr double k_origin_storage_ratio = 0.5;
constexpr double k_total_storage_ratio = 0.8;

static std::string app_folder(const char* base)
{
    // The returned std::string is a copy, made before g_autofree releases the path.
    g_autofree char* path = g_build_filename(base, identity::k_identifier, "webview", nullptr);
    return path;
}

Result<std::unique_ptr<MainWindow>> MainWindow::create(Bridge& bridge)
{
    auto window = std::make_unique<MainWindow>(Token {});
    // A build that fails part-way is cleaned up by the destructor, which therefore tests each
    // member before using it.
    TRY(window->build(bridge));
    return window;
}

MainWindow::~MainWindow()
{
    // Answers still on their way find the call cancelled and leave `this`
    // alone.
    if (m_page_calls)
        g_cancellable_cancel(m_page_calls.get());
    // A timeout left in place would fire with a pointer to a window that is gone.
    if (m_flush_limit_source)
        g_source_remove(std::exchange(m_flush_limit_source, 0));
    if (m_context)
        g_signal_handlers_disconnect_by_data(m_context.get(), this);
    if (m_automation)
        g_signal_handlers_disconnect_by_data(m_automation.get(), this);
    if (m_window) {
        // Disconnected before the widget is destroyed, so on_destroy_cb does not run from here and
        // the destructor does not end the main loop.
        g_signal_handlers_disconnect_by_data(m_window.get(), this);
        // m_view is null once the window has been destroyed, since the view goes with it.
        if (m_view)
            g_signal_handlers_disconnect_by_data(m_view, this);
        if (m_open)
            gtk_widget_destroy(m_window.get());
    }
}

static void set_window_icon(GtkWindow* window)
{
    const auto* entry = assets::find_asset(assets::compiled_assets(), "/public/icon/favicon.png");
    // The path is compared as well, so an entry that the lookup returns under another path is not
    // taken for the icon. Each failure in this function just leaves the window without an icon.
    if (!entry || entry->path != "public/icon/favicon.png")
        return;
    const auto bytes = assets::decompress(*entry);
    if (!bytes)
        return;
    auto loader = adopt_gobject(gdk_pixbuf_loader_new());
    // The loader must be closed before its image is complete, and closing also reports a truncated
    // file.
    if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr)
        || !gdk_pixbuf_loader_close(loader.get(), nullptr))
        return;
    // The loader owns the pixbuf; the window takes its own reference, so the loader may go at the
    // end of this function.
    if (auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
        gtk_window_set_icon(window, pixbuf);
}

// Creates the objects in the order they depend on each other: the data manager goes into the
// context, and the context and content manager go into the view when it is constructed. Nothing is
// loaded here, so the scheme, scripts and signal handlers are in place before the first request.
Status MainWindow::build(Bridge& bridge)
{
    const auto data_dir = app_folder(g_get_user_data_dir());
    const auto cache_dir = app_folder(g_get_user_cache_dir());
    for (const auto& dir : { data_dir, cache_dir }) {
        // Mode 0700 keeps the chats in the profile readable by this user only. Folders that
        // already exist count as success.
        if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
            return Error { "cannot create the web view profile folder " + dir + ": " + g_strerror(errno) };
    }

    // Years of chats with photos reach hundreds of megabytes; the storage
    // quota is a share of the volume that holds the profile, for this one
    // origin and for all of them.
    m_data_manager = adopt_gobject(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
        "base-cache-directory", cache_dir.c_str(), "origin-storage-ratio", k_origin_storage_ratio,
        "total-storage-ratio", k_total_storage_ratio, nullptr));
    m_context = adopt_gobject(webkit_web_context_new_with_website_data_manager(m_data_manager.get()));
    // Registered as an ordinary (not local) scheme: a local scheme may not
    // load its own scripts.
    webkit_web_context_register_uri_scheme(m_context.get(), identity::k_app_scheme, on_app_request_cb, this, nullptr);
    g_signal_connect(m_context.get(), "download-started", G_CALLBACK(on_download_started_cb), this);
    // The system tests drive the page through WebKit's WebDriver; a user's
    // run never accepts an automation session.
    const gboolean automated = g_strcmp0(g_getenv("KESTRY_AUTOMATION"), "1") == 0;
    // Only the exact value 1 switches automation on. The same flag goes to the view below, because
    // the context and the view must both allow it.
    if (automated) {
        webkit_web_context_set_automation_allowed(m_context.get(), TRUE);
        g_signal_connect(m_context.get(), "automation-started", G_CALLBACK(on_automation_started_cb), this);
    }

    m_content_manager = adopt_gobject(webkit_user_content_manager_new());
    // The list ends with a null pointer, as the C call expects. Its pattern limits the injected
    // scripts to the app's own page.
    auto allow_list = std::to_array<const char*>({ "app://localhost/*", nullptr });
    // Injected at document start, so the click rule is in place before the page's own scripts run.
    g_autoptr(WebKitUserScript) click_rule = webkit_user_script_new(links::click_rule_script(),
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list.data(), nullptr);
    webkit_user_content_manager_add_script(m_content_manager.get(), click_rule);
    // Drawn without the compositor, a backdrop blur inside another one is not
    // drawn; the page then gives its settings panel solid colours.
    if (rendering::compositing_disabled_by(g_getenv(rendering::k_disable_compositing_variable))) {
        g_autoptr(WebKitUserScript) flat = webkit_user_script_new(
            "document.documentElement.classList.add('no-backdrop-blur');", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list.data(), nullptr);
        webkit_user_content_manager_add_script(m_content_manager.get(), flat);
    }

    // These properties can be set only while the view is being constructed, hence g_object_new
    // instead of setters afterwards.
    auto* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(),
        "user-content-manager", m_content_manager.get(), "is-controlled-by-automation", automated, nullptr));
    if (!view_widget)
        return Error { "cannot create the web view" };
    // A plain pointer without a reference: the window's container holds the view, and
    // on_destroy_cb clears the pointer.
    m_view = WEBKIT_WEB_VIEW(view_widget);
    bridge.attach(m_content_manager.get(), m_view);
    if (g_getenv("KESTRY_PAGE_CONSOLE"))
        g_object_set(webkit_web_view_get_settings(m_view), "enable-write-console-messages-to-stdout", TRUE, nullptr);

    // Chat servers that send no CORS headers must still answer the page.
    auto cors = std::to_array<const char*>({ "http://*/*", "https://*/*", nullptr });
    webkit_web_view_set_cors_allowlist(m_view, cors.data());

    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy_cb), this);
    g_signal_connect(m_view, "notify::zoom-level", G_CALLBACK(on_zoom_changed_cb), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated_cb), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed_cb), this);
    // One cancellable serves all JavaScript calls, so the destructor can call off whatever is
    // still pending with a single cancel.
    m_page_calls = adopt_gobject(g_cancellable_new());

    // This reference is separate from GTK's own, so the pointer stays valid after
    // gtk_widget_destroy and the destructor can still disconnect its handlers.
    m_window = GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref_sink(gtk_window_new(GTK_WINDOW_TOPLEVEL))));
    if (!m_window)
        return Error { "cannot create the main window" };
    // From here on there is a window to destroy, and destroy() and the destructor will do so.
    m_open = true;
    auto* window = GTK_WINDOW(m_window.get());
    gtk_window_set_title(window, identity::k_main_window_title);
    gtk_window_set_default_size(window, identity::k_initial_width, identity::k_initial_height);
    GdkGeometry hints {};
    hints.min_width = identity::k_minimum_width;
    hints.min_height = identity::k_minimum_height;
    // Only the minimum size is marked as set, so GTK ignores the other, zeroed fields of the
    // geometry.
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    set_window_icon(window);
    gtk_container_add(GTK_CONTAINER(window), view_widget);
    // Shows the view inside the window; the window itself is still hidden when build() returns.
    gtk_widget_show(view_widget);
    gtk_widget_grab_focus(view_widget);

    g_signal_connect(m_window.get(), "delete-event", G_CALLBACK(on_delete_cb), this);
    g_signal_connect(m_window.get(), "destroy", G_CALLBACK(on_destroy_cb), this);
    return success();
}

void MainWindow::load_entry_page()
{
    // The gate must be told first, because this load comes back through on_decide_policy_cb and is
    // judged there like any other navigation.
    m_navigation_gate.expect_host_load();
    webkit_web_view_load_uri(m_view, identity::k_entry_page);
}

void MainWindow::destroy()
{
    // A second call does nothing, as on_destroy_cb has cleared m_open by then.
    if (m_open)
        gtk_widget_destroy(m_window.get());
}

void MainWindow::on_app_request_cb(WebKitURISchemeRequest* request, gpointer)
{
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // An address outside the app's origin is not looked up at all and ends as a 404, like an asset
    // that is missing or cannot be decompressed.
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
    // The type follows the path of the asset that was found, which need not be the path that was
    // asked for.
    const auto type
        = std::string(assets::content_type_for(entry->path, std::string_view(bytes->data(), bytes->size())));
    const auto size = bytes->size();
    // g_bytes_new copies the data: WebKit reads the stream after this function has returned, when
    // the decompressed buffer is already gone.
    g_autoptr(GBytes) body = g_bytes_new(bytes->data(), size);
    auto stream = adopt_gobject(g_memory_input_stream_new_from_bytes(body));
    auto response = adopt_gobject(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void MainWindow::on_automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer self)
{
    auto* window = static_cast<MainWindow*>(self);
    // A new session replaces the former one, whose handler must go first, since the destructor
    // disconnects only the session kept here.
    if (window->m_automation)
        g_signal_handlers_disconnect_by_data(window->m_automation.get(), self);
    window->m_automation = GObjectPtr<WebKitAutomationSession>(WEBKIT_AUTOMATION_SESSION(g_object_ref(session)));
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, identity::k_product_name);
    webkit_automation_session_set_application_info(session, info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view_cb), self);
}

WebKitWebView* MainWindow::on_automation_create_web_view_cb(WebKitAutomationSession*, gpointer self)
{
    // The driver's browsing context is the one window's page, not a new view.
    return static_cast<MainWindow*>(self)->m_view;
}

static NavigationKind navigation_kind(WebKitNavigationType type)
{
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        return NavigationKind::LinkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        return NavigationKind::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return NavigationKind::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return NavigationKind::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        return NavigationKind::FormResubmitted;
    // Takes in WebKit's own "other" type and any value not listed above.
    default:
        return NavigationKind::Other;
    }
}

gboolean MainWindow::on_decide_policy_cb(
    WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self)
{
    // Returning TRUE says the decision has been made here; FALSE leaves it to WebKit, which by
    // default goes ahead.
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        // A file dropped outside the page's drop area arrives here as a
        // navigation to file://; so does any link the click rule left alone,
        // and a form in a reply.
        auto* action
            = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const char* current = webkit_web_view_get_uri(view);
        // A missing address becomes an empty string, for instance when the view has not loaded
        // anything yet.
        const NavigationRequest request { uri ? uri : "", current ? current : "",
            navigation_kind(webkit_navigation_action_get_navigation_type(action)) };
        if (!uri || !static_cast<MainWindow*>(self)->m_navigation_gate.admits(request)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    // Requests for a new window, such as window.open or a link with target _blank, are refused
    // whatever their address.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

void MainWindow::on_download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer self)
{
    // The destination is asked for on the download object, so each download needs its own
    // connection.
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination_cb), self);
}

// Chooses the folder, then a file name not yet taken in it, and gives WebKit the result as a file
// URI. It returns TRUE on failure too, after cancelling, so that WebKit does not pick a
// destination itself.
gboolean MainWindow::on_decide_destination_cb(WebKitDownload* download, gchar* suggested, gpointer)
{
    // Null when the desktop has no download folder configured; the home folder is passed along for
    // that case.
    const char* named = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    const auto folder
        = download_folder(named ? std::optional<std::string_view>(named) : std::nullopt, g_get_home_dir());
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // The lambda answers whether a candidate name is already taken in the folder.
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
    // Covers a file that appears between the check above and the start of the download: it is not
    // overwritten.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    return TRUE;
}

// Setting the level raises this signal once more; the second call finds 1.0 and stops there.
void MainWindow::on_zoom_changed_cb(WebKitWebView* view, GParamSpec*, gpointer)
{
    // Page zoom stays off whatever input or gesture tries to change it.
    if (webkit_web_view_get_zoom_level(view) != 1.0)
        webkit_web_view_set_zoom_level(view, 1.0);
}

// Stored data lives outside the page's process, so a fresh page finds it
// all; the user is told why the page started over.
constexpr int k_max_restarts_without_start = 3;
constexpr char k_restart_notice[] = "页面进程已重新启动";

void MainWindow::on_web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self)
{
    auto* window = static_cast<MainWindow*>(self);
    // A process the host ended itself is no crash, and during a close a reloaded page would be of
    // no use.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || window->m_closing)
        return;
    // The count goes 0, 1, 2 for three reloads; at 3 the page is left as it is. This stops an
    // endless loop when the page ends its process while starting. on_notice_shown_cb sets the
    // count back to 0 once a page has started properly.
    if (window->m_restarts_without_start >= k_max_restarts_without_start) {
        g_warning("the page process keeps ending before the page starts; not loading it again");
        return;
    }
    ++window->m_restarts_without_start;
    // Kept until the new page has loaded, because there is no page to show the notice in yet.
    window->m_notice_pending = true;
    window->load_entry_page();
}

void MainWindow::on_load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self)
{
    auto* window = static_cast<MainWindow*>(self);
    // The exchange clears the flag, so the notice appears once for each restart and not after an
    // ordinary load.
    if (event == WEBKIT_LOAD_FINISHED && std::exchange(window->m_notice_pending, false))
        window->show_restart_notice();
}

void MainWindow::show_restart_notice()
{
    // Waits for the page's start-up and its first frame after it, so that
    // the notice's time on screen is not spent while nothing is drawn.
    static constexpr char body[] = R"JS(
        const kestry = window.kestry;
        if (!kestry) return false;
        await (kestry.started ?? kestry.ready);
        await new Promise((resolve) => requestAnimationFrame(() => resolve()));
        if (typeof kestry.showNotice !== 'function') return false;
        kestry.showNotice(text);
        return true;
    )JS";
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // The text travels as a named argument that the script sees as a variable, so quotes or line
    // breaks in it cannot break the script.
    g_variant_dict_insert(&arguments, "text", "s", k_restart_notice);
    webkit_web_view_call_async_javascript_function(m_view, body, -1, g_variant_dict_end(&arguments), nullptr, nullptr,
        m_page_calls.get(), on_notice_shown_cb, this);
}

void MainWindow::on_notice_shown_cb(GObject* view, GAsyncResult* result, gpointer self)
{
    g_autoptr(GError) error = nullptr;
    auto value
        = adopt_gobject(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
    // Checked before self is used: a cancelled call means the destructor has run and the pointer
    // is no longer valid.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    // The page has started again.
    if (value && jsc_value_to_boolean(value.get()))
        static_cast<MainWindow*>(self)->m_restarts_without_start = 0;
}

// Tells whether the user can be taken to have the window in front: it must be open, not closing,
// visible, not minimized and active.
bool MainWindow::is_active() const
{
    if (!m_open || m_closing || !gtk_widget_get_visible(m_window.get()))
        return false;
    // Null until the window is realized; there is no minimized state to ask for then.
    auto* gdk_window = gtk_widget_get_window(m_window.get());
    if (gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED))
        return false;
    return gtk_window_is_active(GTK_WINDOW(m_window.get()));
}

void MainWindow::open_chat(const std::string& chat_id)
{
    // After the window is destroyed m_view is null, so no call may be made on it.
    if (!m_open || m_closing)
        return;
    static constexpr char body[] = R"JS(
        const kestry = window.kestry;
        if (!kestry) return false;
        await kestry.started;
        if (typeof kestry.openChat !== 'function') return false;
        kestry.openChat(id);
        return true;
    )JS";
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // The id goes in as an argument, not as part of the script. The script waits for the page's
    // start-up, so a chat asked for during loading opens once the page is ready.
    g_variant_dict_insert(&arguments, "id", "s", chat_id.c_str());
    webkit_web_view_call_async_javascript_function(m_view, body, -1, g_variant_dict_end(&arguments), nullptr, nullptr,
        m_page_calls.get(), on_chat_opened_cb, this);
}

void MainWindow::on_chat_opened_cb(GObject* view, GAsyncResult* result, gpointer)
{
    g_autoptr(GError) error = nullptr;
    auto value
        = adopt_gobject(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
    // A page without openChat answers false, which is still a value and gives no warning; only a
    // failed call does. A cancelled call is normal at exit.
    if (!value && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        g_warning("the page could not open the chat: %s", error ? error->message : "no answer");
}

void MainWindow::push_mcp_event(const std::string& text)
{
    if (!m_view || m_closing)
        return;
    static constexpr char body[] = R"JS(
        const push = window.kestry?.mcpEvent;
        if (typeof push !== 'function') return false;
        return push(text);
    )JS";
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "text", "s", text.c_str());
    // Sent without a callback: nobody waits for the answer, and an event that reaches a page
    // without mcpEvent is dropped.
    webkit_web_view_call_async_javascript_function(
        m_view, body, -1, g_variant_dict_end(&arguments), nullptr, nullptr, m_page_calls.get(), nullptr, nullptr);
}

// Hides the window, asks the page to store its data and calls done when the page has answered or
// the limit has passed, whichever comes first. Without an open window there is nothing to store
// and done runs at once; during a close already under way the new done is dropped and the first
// one stands.
void MainWindow::hide_and_flush(std::chrono::milliseconds limit, std::function<void()> done)
{
    if (m_closing || !m_open) {
        if (!m_closing && done)
            done();
        return;
    }
    // Set before anything else happens, so that no event, chat or page reload starts during the
    // flush.
    m_closing = true;
    m_flush_done = std::move(done);
    gtk_widget_hide(m_window.get());
    static constexpr char body[] = R"JS(
        const flush = window.kestry?.flushBeforeClose;
        if (typeof flush !== 'function') return false;
        await flush();
        return true;
    )JS";
    // Started before the script call, so the close goes on even if the page never answers.
    m_flush_limit_source = g_timeout_add(static_cast<guint>(limit.count()), on_flush_limit_cb, this);
    webkit_web_view_call_async_javascript_function(
        m_view, body, -1, nullptr, nullptr, nullptr, m_page_calls.get(), on_flushed_cb, this);
}

void MainWindow::on_flushed_cb(GObject* view, GAsyncResult* result, gpointer self)
{
    g_autoptr(GError) error = nullptr;
    auto value
        = adopt_gobject(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    // A failed flush is only logged; the close continues, since waiting longer would not bring the
    // data back. A page without flushBeforeClose answers false and ends the wait early.
    if (!value)
        g_warning("the page could not store its data before closing: %s", error ? error->message : "no answer");
    static_cast<MainWindow*>(self)->finish_flush();
}

gboolean MainWindow::on_flush_limit_cb(gpointer self)
{
    auto* window = static_cast<MainWindow*>(self);
    // Cleared first, because returning G_SOURCE_REMOVE already removes this source and
    // finish_flush must not remove it a second time.
    window->m_flush_limit_source = 0;
    g_warning("the page did not finish storing its data in time; closing anyway");
    window->finish_flush();
    return G_SOURCE_REMOVE;
}

// Reached from the page's answer and from the time limit. If the limit comes first, a later answer
// finds no source and no callback and does nothing.
void MainWindow::finish_flush()
{
    if (m_flush_limit_source)
        g_source_remove(std::exchange(m_flush_limit_source, 0));
    // Moved out of the member before the call, so that done runs only once even if it leads back
    // here.
    if (auto done = std::exchange(m_flush_done, nullptr))
        done();
}

gboolean MainWindow::on_delete_cb(GtkWidget*, GdkEvent*, gpointer self)
{
    // The window goes only once the page has stored its data; whoever
    // handles the request calls destroy().
    auto* window = static_cast<MainWindow*>(self);
    if (window->m_close_handler)
        window->m_close_handler();
    // TRUE stops GTK's default handling, which would destroy the window straight away.
    return TRUE;
}

void MainWindow::on_destroy_cb(GtkWidget*, gpointer self)
{
    auto* window = static_cast<MainWindow*>(self);
    window->m_open = false;
    // The view is destroyed together with its window; push_mcp_event and the destructor test this
    // pointer.
    window->m_view = nullptr;
    // Ends the main loop, after which the application runs its exit steps.
    gtk_main_quit();
}

}
