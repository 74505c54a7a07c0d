#pragma once

#include "core/result.h"

#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

namespace kestry::secrets {

// The values of a tool server's `env` and `headers`, which the page never
// keeps: one Secret Service item per server name holds them, as JSON text.
struct ServerSecretValues {
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> headers;

    bool empty() const
    {
        return env.empty() && headers.empty();
    }
    bool operator==(const ServerSecretValues&) const = default;
};

// The item's text, and back; text that is not such an object reads as no
// values.
std::string encode_server_secrets(const ServerSecretValues& values);
ServerSecretValues decode_server_secrets(std::string_view text);

// An update as the page sends it: a string sets the value, null keeps the
// one stored, a name left out is deleted.
ServerSecretValues merge_server_secrets(
    const ServerSecretValues& stored, const nlohmann::json& env, const nlohmann::json& headers);

// Reads and writes those items through libsecret's asynchronous calls, one
// operation at a time, so that an older write never lands after a newer one.
// Values read or written this run are also kept in memory: without a
// reachable keyring they still work until Kestry ends, and are never written
// anywhere else.
class ServerSecrets {
public:
    // `problem` says why the keyring could not be read (the values are then
    // what this run knows).
    using Loaded = std::function<void(ServerSecretValues values, std::optional<std::string> problem)>;
    using Done = std::function<void(Status)>;

    void load(const std::string& name, Loaded loaded);
    void update(const std::string& name, nlohmann::json env, nlohmann::json headers, Done done);
    void remove(const std::string& name, Done done);

private:
    using Step = std::function<void(std::function<void()> next)>;
    void enqueue(Step step);
    void run_next();
    void read(const std::string& name, Loaded loaded);
    void write(const std::string& name, const ServerSecretValues& values, Done done);

    std::map<std::string, ServerSecretValues> m_known;
    std::deque<Step> m_steps;
    bool m_running { false };
};

}
