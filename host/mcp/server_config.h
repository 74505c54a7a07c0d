#pragma once

#include "core/result.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestry::mcp {

// Keeps the keys of a pasted configuration in the order the user wrote them.
using OrderedJson = nlohmann::ordered_json;

enum class ServerTransport {
    Stdio,
    // Streamable HTTP.
    Http,
    // The older HTTP with server-sent events: kept, never started.
    Sse,
};

// As a configuration's "type" names it, and as a server's status shows it.
std::string_view transport_name(ServerTransport transport);

using NamedValues = std::vector<std::pair<std::string, std::string>>;

// One server of the configuration, as users copy it from a server's README.
struct ServerEntry {
    std::string name;
    ServerTransport transport { ServerTransport::Stdio };

    // A server Kestry starts.
    std::string command;
    std::vector<std::string> args;
    // In the order written; added to the allow-listed part of Kestry's own.
    NamedValues env;
    std::optional<std::string> cwd;

    // A remote server.
    std::string url;
    NamedValues headers;

    bool disabled { false };
    // Some clients skip the question before the tools listed here; Kestry
    // keeps the list in the file and asks all the same.
    bool has_always_allow { false };

    // The entry as pasted, keys Kestry does not use included; written back
    // with the fields above laid over it.
    OrderedJson raw = OrderedJson::object();

    bool supported() const
    {
        return transport != ServerTransport::Sse;
    }
    // Empty when supported.
    std::string unsupported_reason() const;
};

struct ServerConfig {
    // "mcpServers", or "servers" when the text used that.
    std::string servers_key { "mcpServers" };
    std::vector<ServerEntry> servers;
    // The whole document, for the keys beside the servers.
    OrderedJson raw = OrderedJson::object();
};

// The whole configuration, or an error naming every bad entry and field: a
// bad entry is never dropped in silence.
Result<ServerConfig> parse_server_config(std::string_view text);
// The entry's JSON: its raw keys with the known fields set from the struct.
OrderedJson server_entry_json(const ServerEntry& entry);
// The document with its servers, indented by two spaces.
std::string serialize_server_config(const ServerConfig& config);

// Variables of Kestry's own environment that a server may see: the ones a
// program needs to find its files, its language and its temporary folder.
bool is_inherited_variable(std::string_view name);
// A stdio server's environment, as "NAME=value": the allow-listed variables
// of `parent` (the first of a repeated name), then the entry's own, which
// replace inherited ones of the same name.
std::vector<std::string> server_environment(const std::vector<std::string>& parent, const ServerEntry& entry);

// Names whose values are credentials: they contain KEY, TOKEN, SECRET or
// PASSWORD in any case.
bool is_secret_name(std::string_view name);
// The same for HTTP headers, which also carry credentials in Authorization
// and Cookie.
bool is_secret_header(std::string_view name);
inline constexpr char k_masked_value[] = "••••••••";

// For the launch consent: the command and arguments as a shell would need
// them typed, so that their boundaries show; control and invisible
// characters are written as escapes, so that no argument can pose as
// another line or reorder the text around it.
std::string display_command_line(const ServerEntry& entry);
// The entry's own variables as "NAME=value", credentials masked.
std::vector<std::string> display_environment(const ServerEntry& entry);
// A remote entry's address with a password or credential parameters masked,
// and its headers as "Name: value" with credentials masked.
std::string display_url(const ServerEntry& entry);
std::vector<std::string> display_headers(const ServerEntry& entry);
// One word quoted for display, as above.
std::string display_word(std::string_view word);

// SHA-256, in hex, of what a launch runs: transport, command, args, env (in
// name order: reordering changes nothing that runs), cwd and url. The name,
// headers and `disabled` are left out, and so are the values of variables
// with secret names, which the consent dialog never shows: they count by
// name only.
std::string launch_fingerprint(const ServerEntry& entry);

}
