#pragma once

#include "core/glib_ptr.h"
#include "core/result.h"
#include "shell/navigation_rule.h"

#include <chrono>
#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <webkit2/webkit2.h>

namespace kestry {

class Bridge;

// The one window and its web view showing the compiled-in page. Created
// hidden; whoever restores its state shows it.
class MainWindow {
public:
    static Result<std::unique_ptr<MainWindow>> create(Bridge& bridge);
    ~MainWindow();

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GtkWindow* window() const
    {
        return GTK_WINDOW(m_window.get());
    }
    WebKitWebView* view() const
    {
        return m_view;
    }
    bool is_open() const
    {
        return m_open;
    }

    void load_entry_page();

    // Whether the window is shown, in front and has the keyboard.
    bool is_active() const;
    // Shows the chat `chat_id` in the page (the page checks that it has it).
    void open_chat(const std::string& chat_id);

    // Called on every close request; the window stays until destroy().
    void set_close_handler(std::function<void()> handler)
    {
        m_close_handler = std::move(handler);
    }

    // Hides the window and asks the page to store what it still holds (and
    // to stop a reply that is streaming). `done` runs once: when the page
    // answers, fails, or `limit` has passed.
    void hide_and_flush(std::chrono::milliseconds limit, std::function<void()> done);

    void destroy();

    // Hands one tool-server event (JSON text) to the page's
    // window.kestry.mcpEvent; dropped while the page has not started.
    void push_mcp_event(const std::string& text);

private:
    struct Token { };

public:
    explicit MainWindow(Token) { }

private:
    Status build(Bridge& bridge);

    static void on_app_request_cb(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy_cb(
        WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
    static void on_automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_automation_create_web_view_cb(WebKitAutomationSession*, gpointer self);
    static void on_download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer self);
    static gboolean on_decide_destination_cb(WebKitDownload* download, gchar* suggested, gpointer self);
    static gboolean on_delete_cb(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy_cb(GtkWidget*, gpointer self);
    static void on_zoom_changed_cb(WebKitWebView* view, GParamSpec*, gpointer self);
    static void on_web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static void on_load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_notice_shown_cb(GObject* view, GAsyncResult* result, gpointer self);
    static void on_chat_opened_cb(GObject* view, GAsyncResult* result, gpointer self);
    static void on_flushed_cb(GObject* view, GAsyncResult* result, gpointer data);
    static gboolean on_flush_limit_cb(gpointer self);

    void show_restart_notice();
    void finish_flush();

    // Owned references
    GObjectPtr<WebKitWebsiteDataManager> m_data_manager;
    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitUserContentManager> m_content_manager;
    GObjectPtr<GtkWidget> m_window;
    GObjectPtr<WebKitAutomationSession> m_automation;

    // Borrowed references: the window holds the view.
    WebKitWebView* m_view { nullptr };

    std::function<void()> m_close_handler;
    bool m_open { false };

    NavigationGate m_navigation_gate;
    // Page processes that died since the page last finished starting; a page
    // that cannot start is not reloaded for ever.
    int m_restarts_without_start { 0 };
    bool m_notice_pending { false };
    GObjectPtr<GCancellable> m_page_calls;

    bool m_closing { false };
    std::function<void()> m_flush_done;
    guint m_flush_limit_source { 0 };
};

}
