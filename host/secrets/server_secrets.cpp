/*
 * Queues loads, updates and removals and runs them one at a time against the keyring and a copy in
 * memory. Each step is given a next callback and must call it once when finished, which may be
 * long after the step function has returned; until then the queue stands still. An update reads,
 * merges and writes within one step, so no other operation comes between its read and its write.
 * The callbacks under way capture the ServerSecrets object, which must outlive them.
 */
#include "secrets/server_secrets.h"

#include "secrets/keyring.h"

#include <memory>
#include <utility>

namespace kestry::secrets {

namespace {

constexpr char k_server_attribute[] = "server";

const SecretSchema* server_schema()
{
    // Built on first use and static, so the pointer given to the asynchronous calls stays valid
    // after this function returns.
    static const SecretSchema schema = one_attribute_schema("com.kestry.app.McpServer", k_server_attribute);
    return &schema;
}

struct Reading {
    ServerSecrets::Loaded loaded;
};

struct Writing {
    ServerSecrets::Done done;
};

void on_read_cb(GObject*, GAsyncResult* result, gpointer data)
{
    // Takes back the request that read() released into the user data, so it is freed on both ways
    // out.
    std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
    g_autoptr(GError) error = nullptr;
    g_autofree char* text = secret_password_lookup_finish(result, &error);
    if (error)
        return reading->loaded({}, keyring_problem(error));
    // No text and no error means the keyring has no item for this server, which reads as no
    // values.
    reading->loaded(text ? decode_server_secrets(text) : ServerSecretValues {}, std::nullopt);
}

void on_stored_cb(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Writing> writing(static_cast<Writing*>(data));
    g_autoptr(GError) error = nullptr;
    if (!secret_password_store_finish(result, &error))
        return writing->done(Error { keyring_problem(error) });
    writing->done(success());
}

void on_cleared_cb(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Writing> writing(static_cast<Writing*>(data));
    g_autoptr(GError) error = nullptr;
    (void)secret_password_clear_finish(result, &error);
    // The finish call also returns FALSE when no item matched, so only a set error counts as
    // failure: removing a server that never had values succeeds.
    if (error)
        return writing->done(Error { keyring_problem(error) });
    writing->done(success());
}

}

void ServerSecrets::enqueue(Step step)
{
    // A step added while another is under way only joins the queue; the running step's next()
    // reaches it later.
    m_steps.push_back(std::move(step));
    if (!m_running)
        run_next();
}

void ServerSecrets::run_next()
{
    if (m_steps.empty()) {
        m_running = false;
        return;
    }
    m_running = true;
    // Taken off the queue before it runs: a step answered from memory calls next() before it
    // returns, and that nested run_next must find the following step in front.
    auto step = std::move(m_steps.front());
    m_steps.pop_front();
    step([this] { run_next(); });
}

void ServerSecrets::read(const std::string& name, Loaded loaded)
{
    if (const auto known = m_known.find(name); known != m_known.end())
        return loaded(known->second, std::nullopt);
    auto reading = std::make_unique<Reading>(Reading {
        [this, name, loaded = std::move(loaded)](ServerSecretValues values, std::optional<std::string> problem) {
            // Only a successful read is remembered, so after a failure the next load asks the
            // keyring again.
            if (!problem)
                m_known[name] = values;
            loaded(std::move(values), std::move(problem));
        } });
    secret_password_lookup(
        server_schema(), nullptr, on_read_cb, reading.release(), k_server_attribute, name.c_str(), nullptr);
}

void ServerSecrets::write(const std::string& name, const ServerSecretValues& values, Done done)
{
    // Memory takes the values first: they work for this run whatever the
    // keyring says.
    m_known[name] = values;
    auto writing = std::make_unique<Writing>(Writing { std::move(done) });
    // With no values left the item is cleared instead of stored empty. The empty entry stays in
    // m_known, so later loads answer from it.
    if (values.empty()) {
        secret_password_clear(
            server_schema(), nullptr, on_cleared_cb, writing.release(), k_server_attribute, name.c_str(), nullptr);
        return;
    }
    const std::string label = "Kestry tool server " + name;
    const std::string text = encode_server_secrets(values);
    secret_password_store(server_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
        on_stored_cb, writing.release(), k_server_attribute, name.c_str(), nullptr);
}

void ServerSecrets::load(const std::string& name, Loaded loaded)
{
    // The lambda is mutable so that the callback can be moved out of it; a step runs only once.
    enqueue([this, name, loaded = std::move(loaded)](std::function<void()> next) mutable {
        read(name, [loaded = std::move(loaded), next](ServerSecretValues values, std::optional<std::string> problem) {
            loaded(std::move(values), std::move(problem));
            next();
        });
    });
}

void ServerSecrets::update(const std::string& name, nlohmann::json env, nlohmann::json headers, Done done)
{
    enqueue([this, name, env = std::move(env), headers = std::move(headers), done = std::move(done)](
                std::function<void()> next) mutable {
        read(name,
            [this, name, env = std::move(env), headers = std::move(headers), done = std::move(done), next](
                ServerSecretValues stored, std::optional<std::string> problem) mutable {
                // A keyring that could not be read: a null ("keep it") finds
                // only what this run knows, and the write below says the rest.
                (void)problem;
                write(name, merge_server_secrets(stored, env, headers), [done = std::move(done), next](Status status) {
                    if (!status)
                        done(Error { status.error().message + "; the values are kept for this run only." });
                    else
                        done(success());
                    next();
                });
            });
    });
}

void ServerSecrets::remove(const std::string& name, Done done)
{
    enqueue([this, name, done = std::move(done)](std::function<void()> next) mutable {
        // An empty set of values makes write() clear the item.
        write(name, {}, [done = std::move(done), next](Status status) {
            done(std::move(status));
            next();
        });
    });
}

}
