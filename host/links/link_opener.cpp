#include "links/link_opener.h"

#include "core/glib_ptr.h"
#include "links/link_scope.h"
#include "shell/bridge.h"

#include <gio/gio.h>
#include <memory>

namespace kestry::links {

namespace {

// Carries a reply through a GIO callback; the callback takes ownership back.
struct PendingReply {
    BridgeReply reply;
    std::string path;
};

void on_launched_cb(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &error))
        return pending->reply.reject(error->message);
    pending->reply.resolve_undefined();
}

void on_folder_opened_cb(GObject*, GAsyncResult* result, gpointer data)
{
    on_launched_cb(nullptr, result, data);
}

void on_show_items_cb(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (answer)
        return pending->reply.resolve_undefined();
    // No file manager speaks the interface: open the folder instead.
    g_autofree char* folder = g_path_get_dirname(pending->path.c_str());
    g_autofree char* uri = g_filename_to_uri(folder, nullptr, nullptr);
    if (!uri)
        return pending->reply.reject(error->message);
    g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, on_folder_opened_cb, pending.release());
}

void open_link(const BridgeMessage& message, BridgeReply reply)
{
    const auto url = message.string_member("url").value_or("");
    const auto application = message.has_member("with") ? message.string_member("with").value_or("") : std::optional<std::string>();
    if (!link_scope_admits(url, application))
        return reply.reject(refusal_message(url));
    auto pending = std::make_unique<PendingReply>(PendingReply { std::move(reply), {} });
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, on_launched_cb, pending.release());
}

void reveal_path(const BridgeMessage& message, BridgeReply reply)
{
    const auto path = message.string_member("path").value_or("");
    if (path.empty() || !g_path_is_absolute(path.c_str()))
        return reply.reject("Not an absolute path: " + path);
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri)
        return reply.reject("Not a valid path: " + path);
    g_autoptr(GError) error = nullptr;
    auto bus = adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus)
        return reply.reject(error->message);
    const char* uris[] = { uri, nullptr };
    auto pending = std::make_unique<PendingReply>(PendingReply { std::move(reply), path });
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_show_items_cb, pending.release());
}

}

void add_link_operations(Bridge& bridge)
{
    bridge.add_operation("link.open", open_link);
    bridge.add_operation("link.reveal", reveal_path);
}

}
