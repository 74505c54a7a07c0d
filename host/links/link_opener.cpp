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
};

void on_launched_cb(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &error))
        return pending->reply.reject(error->message);
    pending->reply.resolve_undefined();
}

void open_link(const BridgeMessage& message, BridgeReply reply)
{
    const auto url = message.string_member("url").value_or("");
    const auto application
        = message.has_member("with") ? message.string_member("with").value_or("") : std::optional<std::string>();
    if (!link_scope_admits(url, application))
        return reply.reject(refusal_message(url));
    auto pending = std::make_unique<PendingReply>(PendingReply { std::move(reply) });
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, on_launched_cb, pending.release());
}

}

void add_link_operations(Bridge& bridge)
{
    bridge.add_operation("link.open", open_link);
}

}
