/*
 * Sends desktop notifications for chats and brings the user back to the right chat on a click.
 * Requests arrive as bridge operations, have their chat id checked and go on to show() or
 * withdraw(); a click returns as an action that carries the chat id and is passed to the window
 * callbacks. m_shown links these paths: it holds the chats whose notification was sent and since
 * then neither withdrawn nor clicked. Until start() has registered the application, show() sends
 * nothing and answers Unavailable.
 */
#include "notifications/desktop_notifier.h"

#include "core/identity.h"
#include "notifications/notification_text.h"
#include "shell/bridge.h"

namespace kestry::notifications {

constexpr char k_open_chat_action[] = "open-chat";
// The same action as seen from a notification: GApplication exposes its actions under the "app."
// prefix, so the rest must equal k_open_chat_action or a click finds no action.
constexpr char k_open_chat_detailed[] = "app.open-chat";
constexpr char k_icon_name[] = "com.kestry.app";

DesktopNotifier::DesktopNotifier()
    : m_application(adopt_gobject(g_application_new(identity::k_identifier, G_APPLICATION_NON_UNIQUE)))
    , m_open_chat(adopt_gobject(g_simple_action_new(k_open_chat_action, G_VARIANT_TYPE_STRING)))
{
    // The handlers get a bare `this`, which is why the destructor disconnects them: a GObject
    // lives on while anyone holds a reference, as the application does for this action.
    g_signal_connect(m_open_chat.get(), "activate", G_CALLBACK(on_open_chat_cb), this);
    g_action_map_add_action(G_ACTION_MAP(m_application.get()), G_ACTION(m_open_chat.get()));
    g_signal_connect(m_application.get(), "activate", G_CALLBACK(on_activate_cb), this);
}

DesktopNotifier::~DesktopNotifier()
{
    if (m_name_owner)
        g_bus_unown_name(m_name_owner);
    // show() fills m_shown only after registration, so without it there is nothing to withdraw.
    if (m_registered) {
        for (const auto& chat_id : m_shown)
            g_application_withdraw_notification(m_application.get(), notification_id(chat_id).c_str());
    }
    g_signal_handlers_disconnect_by_data(m_open_chat.get(), this);
    g_signal_handlers_disconnect_by_data(m_application.get(), this);
}

void DesktopNotifier::start()
{
    g_autoptr(GError) error = nullptr;
    // Failure is not fatal: m_registered stays false and the page hears "unavailable".
    if (!g_application_register(m_application.get(), nullptr, &error)) {
        g_warning("desktop notifications are off: %s", error->message);
        return;
    }
    m_registered = true;
    // A desktop that keeps notifications itself (org.gtk.Notifications)
    // activates the click's action on the application's well-known name.
    // The name is taken only here, in the one running instance, and never
    // queued for: uniqueness stays with the single-instance lock.
    if (auto* connection = g_application_get_dbus_connection(m_application.get()))
        m_name_owner = g_bus_own_name_on_connection(connection, identity::k_identifier,
            G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr, nullptr, nullptr, nullptr);
}

DesktopNotifier::Outcome DesktopNotifier::show(
    const std::string& chat_id, const std::string& title, const std::string& body)
{
    // A window callback that is not set counts as "no" here and in the next check.
    if (!m_registered || (m_window.is_closing && m_window.is_closing()))
        return Outcome::Unavailable;
    if (m_window.is_active && m_window.is_active())
        return Outcome::WindowActive;
    // A title of nothing but white space comes back empty, and the product name stands in for it.
    auto shown_title = plain_text(title, k_title_limit);
    if (shown_title.empty())
        shown_title = identity::k_product_name;
    auto notification = adopt_gobject(g_notification_new(shown_title.c_str()));
    const auto shown_body = plain_text(body, k_body_limit);
    if (!shown_body.empty())
        g_notification_set_body(notification.get(), shown_body.c_str());
    auto icon = adopt_gobject(g_themed_icon_new(k_icon_name));
    g_notification_set_icon(notification.get(), icon.get());
    // The new variant is floating and the notification takes it over, so it needs no
    // adopt_gobject().
    g_notification_set_default_action_and_target_value(
        notification.get(), k_open_chat_detailed, g_variant_new_string(chat_id.c_str()));
    g_application_send_notification(m_application.get(), notification_id(chat_id).c_str(), notification.get());
    m_shown.insert(chat_id);
    return Outcome::Shown;
}

void DesktopNotifier::withdraw(const std::string& chat_id)
{
    const auto found = m_shown.find(chat_id);
    if (found == m_shown.end())
        return;
    m_shown.erase(found);
    g_application_withdraw_notification(m_application.get(), notification_id(chat_id).c_str());
}

void DesktopNotifier::on_open_chat_cb(GSimpleAction*, GVariant* parameter, gpointer self)
{
    // Anyone on the session bus may activate the action: the id is checked
    // here and again by the page, which opens only a chat it has.
    auto* notifier = static_cast<DesktopNotifier*>(self);
    const std::string chat_id = g_variant_get_string(parameter, nullptr);
    if (!is_chat_id(chat_id))
        return;
    // Dropped from the set without a withdraw call, so a later withdraw() for this chat does
    // nothing.
    notifier->m_shown.erase(chat_id);
    if (notifier->m_window.open_chat)
        notifier->m_window.open_chat(chat_id);
}

void DesktopNotifier::on_activate_cb(GApplication*, gpointer self)
{
    auto* notifier = static_cast<DesktopNotifier*>(self);
    if (notifier->m_window.raise)
        notifier->m_window.raise();
}

void DesktopNotifier::add_operations(Bridge& bridge)
{
    // Both operations capture `this`, so the bridge must not run them once the notifier is
    // destroyed.
    bridge.add_operation("notify.show", [this](const BridgeMessage& message, BridgeReply reply) {
        const auto chat_id = message.string_member("sessionId").value_or("");
        if (!is_chat_id(chat_id))
            return reply.reject("notify.show needs the chat's sessionId");
        // Not showing is an answer, not an error: a rejection means a bad id. A new Outcome needs
        // its own case, or the request ends without a reply.
        switch (
            show(chat_id, message.string_member("title").value_or(""), message.string_member("body").value_or(""))) {
        case Outcome::Shown:
            return reply.resolve_string("shown");
        case Outcome::WindowActive:
            return reply.resolve_string("window-active");
        case Outcome::Unavailable:
            return reply.resolve_string("unavailable");
        }
    });
    bridge.add_operation("notify.withdraw", [this](const BridgeMessage& message, BridgeReply reply) {
        const auto chat_id = message.string_member("sessionId").value_or("");
        if (!is_chat_id(chat_id))
            return reply.reject("notify.withdraw needs the chat's sessionId");
        withdraw(chat_id);
        reply.resolve_undefined();
    });
}

}
