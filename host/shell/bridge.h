#pragma once

#include "core/glib_ptr.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <webkit2/webkit2.h>

namespace kestry {

// True only for the compiled-in page; every host operation is refused to
// anything else the view might show.
bool is_app_page(std::string_view uri);

// The page's message: a plain object with an "op" member and the operation's
// fields.
class BridgeMessage {
public:
    explicit BridgeMessage(JSCValue* value)
        : m_value(value)
    {
    }

    std::optional<std::string> string_member(const char* name) const;
    std::optional<double> number_member(const char* name) const;
    bool has_member(const char* name) const;

private:
    JSCValue* m_value;
};

// Answers one message exactly once. Move it into an asynchronous callback to
// answer later; dropping it unanswered resolves the page's promise with
// undefined.
class BridgeReply {
public:
    BridgeReply(WebKitScriptMessageReply* reply, JSCContext* context);
    BridgeReply(BridgeReply&&) noexcept;
    BridgeReply& operator=(BridgeReply&&) = delete;
    BridgeReply(const BridgeReply&) = delete;
    ~BridgeReply();

    void resolve_string(std::string_view text);
    void resolve_undefined();
    void reject(std::string_view message);

private:
    WebKitScriptMessageReply* m_reply;
    GObjectPtr<JSCContext> m_context;
};

// Carries a reply through the user data of a GLib asynchronous call: the
// call gets it as a pointer, and its callback takes ownership back and
// answers.
struct PendingReply {
    BridgeReply reply;

    static gpointer hand_over(BridgeReply reply)
    {
        return std::make_unique<PendingReply>(PendingReply { std::move(reply) }).release();
    }
    static std::unique_ptr<PendingReply> take_back(gpointer data)
    {
        return std::unique_ptr<PendingReply>(static_cast<PendingReply*>(data));
    }
};

using BridgeHandler = std::function<void(const BridgeMessage&, BridgeReply)>;

// The "kestry" message handler: routes {op, ...} to the registered operation.
class Bridge {
public:
    static constexpr char k_handler_name[] = "kestry";

    void add_operation(std::string op, BridgeHandler handler);
    void attach(WebKitUserContentManager* manager, WebKitWebView* view);

private:
    static gboolean on_message_cb(
        WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
    void dispatch(JSCValue* value, WebKitScriptMessageReply* reply);

    std::map<std::string, BridgeHandler, std::less<>> m_operations;
    WebKitWebView* m_view { nullptr }; // borrowed: the window owns it
};

}
