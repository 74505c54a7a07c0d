/*
 * Receives the page's script messages, checks where they come from and hands each to the operation
 * registered under its name. A message passes from on_message_cb to dispatch, which wraps the
 * reply first so that each refusal can be sent through it. The handler then owns the reply and may
 * answer at once or later; the first answer uses it up.
 */
#include "shell/bridge.h"

#include "core/identity.h"

namespace kestry {

bool is_app_page(std::string_view uri)
{
    return uri.starts_with(identity::k_app_prefix);
}

static GObjectPtr<JSCValue> member(JSCValue* object, const char* name)
{
    if (!jsc_value_is_object(object))
        return nullptr;
    // A property that does not exist comes back as an undefined value, not as null.
    return adopt_gobject(jsc_value_object_get_property(object, name));
}

std::optional<std::string> BridgeMessage::string_member(const char* name) const
{
    auto value = member(m_value, name);
    // The type is tested, not converted: a number 5 under this name gives no string.
    if (!value || !jsc_value_is_string(value.get()))
        return std::nullopt;
    g_autofree char* text = jsc_value_to_string(value.get());
    return std::string(text);
}

std::optional<double> BridgeMessage::number_member(const char* name) const
{
    auto value = member(m_value, name);
    if (!value || !jsc_value_is_number(value.get()))
        return std::nullopt;
    return jsc_value_to_double(value.get());
}

bool BridgeMessage::has_member(const char* name) const
{
    auto value = member(m_value, name);
    return value && !jsc_value_is_undefined(value.get()) && !jsc_value_is_null(value.get());
}

BridgeReply::BridgeReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : m_reply(webkit_script_message_reply_ref(reply))
    , m_context(GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(context))))
{
}

BridgeReply::BridgeReply(BridgeReply&& other) noexcept
    : m_reply(std::exchange(other.m_reply, nullptr))
    , m_context(std::move(other.m_context))
{
}

BridgeReply::~BridgeReply()
{
    if (m_reply)
        webkit_script_message_reply_unref(m_reply);
}

void BridgeReply::resolve_string(std::string_view text)
{
    if (!m_reply)
        return;
    // A string_view need not end in a NUL, which the C call relies on.
    std::string copy(text);
    auto value = adopt_gobject(jsc_value_new_string(m_context.get(), copy.c_str()));
    webkit_script_message_reply_return_value(m_reply, value.get());
    // Clearing the member marks the message as answered; the destructor and any further answer
    // then find nothing to do.
    webkit_script_message_reply_unref(std::exchange(m_reply, nullptr));
}

void BridgeReply::resolve_undefined()
{
    if (!m_reply)
        return;
    auto value = adopt_gobject(jsc_value_new_undefined(m_context.get()));
    webkit_script_message_reply_return_value(m_reply, value.get());
    webkit_script_message_reply_unref(std::exchange(m_reply, nullptr));
}

void BridgeReply::reject(std::string_view message)
{
    if (!m_reply)
        return;
    std::string copy(message);
    webkit_script_message_reply_return_error_message(m_reply, copy.c_str());
    webkit_script_message_reply_unref(std::exchange(m_reply, nullptr));
}

void Bridge::add_operation(std::string op, BridgeHandler handler)
{
    // A second registration under the same name replaces the first.
    m_operations.insert_or_assign(std::move(op), std::move(handler));
}

void Bridge::attach(WebKitUserContentManager* manager, WebKitWebView* view)
{
    m_view = view;
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, k_handler_name, nullptr);
    // The signal detail after the colons must stay equal to k_handler_name, or messages never
    // reach the callback.
    g_signal_connect(manager, "script-message-with-reply-received::kestry", G_CALLBACK(on_message_cb), this);
}

gboolean Bridge::on_message_cb(
    WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self)
{
    static_cast<Bridge*>(self)->dispatch(value, reply);
    return TRUE;
}

void Bridge::dispatch(JSCValue* value, WebKitScriptMessageReply* raw_reply)
{
    BridgeReply reply(raw_reply, jsc_value_get_context(value));
    // Read anew for each message, since the view may have moved to another address since the last
    // one.
    const char* uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    if (!uri || !is_app_page(uri)) {
        reply.reject("This page may not call the host");
        return;
    }
    BridgeMessage message(value);
    const auto op = message.string_member("op");
    if (!op) {
        reply.reject("Missing operation");
        return;
    }
    const auto found = m_operations.find(*op);
    if (found == m_operations.end()) {
        reply.reject("Unknown operation: " + *op);
        return;
    }
    // The message only borrows the script value and ends with this call, so a handler that answers
    // later must copy the fields it needs first.
    found->second(message, std::move(reply));
}

}
