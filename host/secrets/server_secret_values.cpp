/*
 * Turns a server's values into JSON text and back, and works out the new values from the page's
 * update. Reading is lenient: an entry that is not a string is passed over, so damaged text yields
 * fewer values, not an error. Merging starts from an empty result, so a name the update leaves out
 * is gone.
 */
#include "secrets/server_secrets.h"

// The values' text and the page's updates: no keyring here, so that they
// are tested without one.

namespace kestry::secrets {

namespace {

void read_values(const nlohmann::json& object, std::map<std::string, std::string>& into)
{
    if (!object.is_object())
        return;
    for (const auto& [name, value] : object.items()) {
        if (value.is_string())
            into[name] = value.get<std::string>();
    }
}

void merge_into(const std::map<std::string, std::string>& stored, const nlohmann::json& update,
    std::map<std::string, std::string>& merged)
{
    if (!update.is_object())
        return;
    for (const auto& [name, value] : update.items()) {
        if (value.is_string()) {
            // An empty string lands here too and is kept as a value.
            merged[name] = value.get<std::string>();
        } else if (value.is_null()) {
            // A null for a name that was never stored adds nothing.
            if (const auto found = stored.find(name); found != stored.end())
                merged[name] = found->second;
        }
    }
}

}

std::string encode_server_secrets(const ServerSecretValues& values)
{
    const nlohmann::json document { { "env", values.env }, { "headers", values.headers } };
    // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ServerSecretValues decode_server_secrets(std::string_view text)
{
    ServerSecretValues values;
    // With exceptions off, a syntax error comes back as a discarded value.
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return values;
    if (const auto env = document.find("env"); env != document.end())
        read_values(*env, values.env);
    if (const auto headers = document.find("headers"); headers != document.end())
        read_values(*headers, values.headers);
    return values;
}

ServerSecretValues merge_server_secrets(
    const ServerSecretValues& stored, const nlohmann::json& env, const nlohmann::json& headers)
{
    ServerSecretValues merged;
    merge_into(stored.env, env, merged.env);
    merge_into(stored.headers, headers, merged.headers);
    return merged;
}

}
