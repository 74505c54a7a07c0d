#include "secrets/secret_store.h"

#include "shell/bridge.h"

#include <libsecret/secret.h>

namespace kestry::secrets {

namespace {

const SecretSchema* api_key_schema()
{
    static const SecretSchema schema = {
        "com.kestry.app.ApiKey",
        SECRET_SCHEMA_NONE,
        {
            { "entry", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

constexpr char k_entry_attribute[] = "entry";
constexpr char k_entry_value[] = "api-key";
constexpr char k_entry_label[] = "Kestry API key";

std::string unavailable(const GError* error)
{
    return std::string("The system keyring is not available: ") + (error ? error->message : "unknown error");
}

void on_lookup_cb(GObject*, GAsyncResult* result, gpointer data)
{
    const auto pending = PendingReply::take_back(data);
    g_autoptr(GError) error = nullptr;
    g_autofree char* value = secret_password_lookup_finish(result, &error);
    if (error)
        return pending->reply.reject(unavailable(error));
    pending->reply.resolve_string(value ? value : "");
}

void on_store_cb(GObject*, GAsyncResult* result, gpointer data)
{
    const auto pending = PendingReply::take_back(data);
    g_autoptr(GError) error = nullptr;
    if (!secret_password_store_finish(result, &error))
        return pending->reply.reject(unavailable(error));
    pending->reply.resolve_undefined();
}

void on_clear_cb(GObject*, GAsyncResult* result, gpointer data)
{
    const auto pending = PendingReply::take_back(data);
    g_autoptr(GError) error = nullptr;
    // False without an error only means there was nothing to delete.
    if (!secret_password_clear_finish(result, &error) && error)
        return pending->reply.reject(unavailable(error));
    pending->reply.resolve_undefined();
}

void clear_key(BridgeReply reply)
{
    secret_password_clear(api_key_schema(), nullptr, on_clear_cb, PendingReply::hand_over(std::move(reply)),
        k_entry_attribute, k_entry_value, nullptr);
}

void get_key(const BridgeMessage&, BridgeReply reply)
{
    secret_password_lookup(api_key_schema(), nullptr, on_lookup_cb, PendingReply::hand_over(std::move(reply)),
        k_entry_attribute, k_entry_value, nullptr);
}

void set_key(const BridgeMessage& message, BridgeReply reply)
{
    const auto value = message.string_member("value");
    if (!value)
        return reply.reject("secret.set needs a text value");
    if (value->empty())
        return clear_key(std::move(reply));
    secret_password_store(api_key_schema(), SECRET_COLLECTION_DEFAULT, k_entry_label, value->c_str(), nullptr,
        on_store_cb, PendingReply::hand_over(std::move(reply)), k_entry_attribute, k_entry_value, nullptr);
}

}

void add_secret_operations(Bridge& bridge)
{
    bridge.add_operation("secret.get", get_key);
    bridge.add_operation("secret.set", set_key);
}

}
