/* The smallest WebKitGTK window, as the baseline of bench/startup.mjs: one
 * web view showing a trivial page, at Kestry's initial window size. It
 * prints "loaded" once the page has finished loading, which is what the
 * benchmark times. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    (void)view;
    (void)data;
    if (event == WEBKIT_LOAD_FINISHED) {
        /* stdout is a pipe under the benchmark: flush, or the line waits. */
        puts("loaded");
        fflush(stdout);
    }
}

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "trivial web view");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>trivial</title></head>"
        "<body><p>Hello.</p></body></html>",
        NULL);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
