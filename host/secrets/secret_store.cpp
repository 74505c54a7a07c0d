#include "secrets/secret_store.h"

#include "secrets/keyring.h"
#include "shell/bridge.h"

#include <memory>
#include <string>
#include <vector>

namespace kestry::secrets {

namespace {

constexpr char k_entry_attribute[] = "entry";

const SecretSchema* api_key_schema()
{
    static const SecretSchema schema = one_attribute_schema("com.kestry.app.ApiKey", k_entry_attribute);
    return &schema;
}

constexpr char k_entry_value[] = "api-key";
constexpr char k_entry_label[] = "Kestry API key";

void on_lookup_cb(GObject*, GAsyncResult* result, gpointer data)
{
    const auto pending = PendingReply::take_back(data);
    g_autoptr(GError) error = nullptr;
    g_autofree char* value = secret_password_lookup_finish(result, &error);
    if (error)
        return pending->reply.reject(keyring_problem(error));
    pending->reply.resolve_string(value ? value : "");
}

void on_store_cb(GObject*, GAsyncResult* result, gpointer data)
{
    const auto pending = PendingReply::take_back(data);
    g_autoptr(GError) error = nullptr;
    if (!secret_password_store_finish(result, &error))
        return pending->reply.reject(keyring_problem(error));
    pending->reply.resolve_undefined();
}

// An emptied key: every item stored under its attributes, deleted one after
// another. The reply moves here from the search's PendingReply and is
// answered once, when the last item is gone or as soon as one cannot go.
struct KeyDeletion {
    BridgeReply reply;
    std::vector<GObjectPtr<SecretItem>> items;
};

void delete_next_item(std::unique_ptr<KeyDeletion> deletion);

void on_item_deleted_cb(GObject* item, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<KeyDeletion> deletion(static_cast<KeyDeletion*>(data));
    g_autoptr(GError) error = nullptr;
    // False without an error: the keyring asked the user, who declined.
    if (!secret_item_delete_finish(SECRET_ITEM(item), result, &error)) {
        return deletion->reply.reject(std::string("The API key could not be deleted from the system keyring: ")
            + (error ? error->message : "the deletion was refused"));
    }
    deletion->items.pop_back();
    delete_next_item(std::move(deletion));
}

void delete_next_item(std::unique_ptr<KeyDeletion> deletion)
{
    if (deletion->items.empty())
        return deletion->reply.resolve_undefined();
    SecretItem* item = deletion->items.back().get();
    secret_item_delete(item, nullptr, on_item_deleted_cb, deletion.release());
}

void on_key_items_found_cb(GObject*, GAsyncResult* result, gpointer data)
{
    const auto pending = PendingReply::take_back(data);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GList) found = secret_service_search_finish(nullptr, result, &error);
    if (error)
        return pending->reply.reject(keyring_problem(error));
    auto deletion = std::make_unique<KeyDeletion>(KeyDeletion { std::move(pending->reply), {} });
    for (GList* link = found; link; link = link->next)
        deletion->items.push_back(adopt_gobject(SECRET_ITEM(link->data)));
    // A refused or dismissed unlock does not fail the search: its items come
    // back still locked, and the service would not delete them. The page must
    // hear that the key is still stored, not that it is gone.
    for (const auto& item : deletion->items) {
        if (secret_item_get_locked(item.get()))
            return deletion->reply.reject("The system keyring is locked: the API key could not be deleted");
    }
    delete_next_item(std::move(deletion));
}

// libsecret's password-clear call deletes only what is already unlocked and
// reports a locked entry as nothing to delete; searching with unlock first,
// then deleting each item, reaches the key wherever it is stored.
void clear_key(BridgeReply reply)
{
    g_autoptr(GHashTable) attributes
        = secret_attributes_build(api_key_schema(), k_entry_attribute, k_entry_value, nullptr);
    secret_service_search(nullptr, api_key_schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, on_key_items_found_cb,
        PendingReply::hand_over(std::move(reply)));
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
