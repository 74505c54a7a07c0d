#include "links/link_opener.h"

#include "core/glib_ptr.h"
#include "links/link_scope.h"
#include "shell/bridge.h"

#include <gio/gio.h>

namespace kestry::links {

namespace {

void on_launched_cb(GObject*, GAsyncResult* result, gpointer data)
{
    const auto pending = PendingReply::take_back(data);
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &error))
        return pending->reply.reject(error->message);
    pending->reply.resolve_undefined();
}

void open_link(const BridgeMessage& message, BridgeReply reply)
{
    const auto url = message.string_member("url").value_or("");
    if (!link_scope_admits(url))
        return reply.reject(refusal_message(url));
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr, on_launched_cb, PendingReply::hand_over(std::move(reply)));
}

}

void add_link_operations(Bridge& bridge)
{
    bridge.add_operation("link.open", open_link);
}

}
