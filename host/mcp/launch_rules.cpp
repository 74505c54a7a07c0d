/*
 * Settles what a server launch runs and what the user is told about it, and keeps the record of
 * launches already approved. resolve_command() turns a command into one tidied path or an error
 * fit for display, asking about files through a callback so that the rules can run without real
 * programs. describe_launch() then turns the resolved entry, its environment and its folder into
 * display text. LaunchApprovals holds one fingerprint per server name and goes to JSON and back;
 * whatever is malformed there counts as not approved.
 */
#include "mcp/launch_rules.h"

#include "core/atomic_file.h"

#include <filesystem>
#include <system_error>

namespace kestry::mcp {

namespace {

std::string join_path(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    if (!path.ends_with('/'))
        path += '/';
    path += name;
    return path;
}

// "a/./b/../c" as "a/c", without touching the file system: what the dialog
// shows is the path that runs, not one with detours in it.
std::string tidy(const std::string& path)
{
    return std::filesystem::path(path).lexically_normal().string();
}

}

Result<std::string> resolve_command(std::string_view command, std::string_view search_path,
    std::string_view working_folder, const IsExecutable& is_executable)
{
    if (command.empty())
        return Error { "The server has no command to run." };
    // A C string ends at its first NUL, so the system could be handed a shorter path than the one
    // checked and shown.
    if (command.find('\0') != std::string_view::npos)
        return Error { "The server's command holds a NUL character." };
    // A slash anywhere rules out the PATH search: "./bin/server" with the folder "/home/u/project"
    // is checked as "/home/u/project/bin/server" and nowhere else.
    if (command.find('/') != std::string_view::npos) {
        const std::string path
            = tidy(command.starts_with('/') ? std::string(command) : join_path(working_folder, command));
        if (!is_executable(path))
            return Error { "The command " + display_word(path) + " is not a program this user may run." };
        return path;
    }
    std::size_t start = 0;
    // For "/a:/b" the passes take "/a" (0 to 2) and "/b" (3 to 5); start then becomes 6, past the
    // size of 5, and the loop ends. An empty PATH gives one pass with an empty folder, which is
    // skipped.
    while (start <= search_path.size()) {
        std::size_t end = search_path.find(':', start);
        if (end == std::string_view::npos)
            end = search_path.size();
        const std::string_view folder = search_path.substr(start, end - start);
        if (folder.starts_with('/')) {
            const std::string candidate = tidy(join_path(folder, command));
            if (is_executable(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return Error { "The command " + display_word(command) + " was not found in the server's PATH ("
        + (search_path.empty() ? std::string("empty") : display_word(search_path)) + ")." };
}

std::string environment_value(const std::vector<std::string>& environment, std::string_view name)
{
    for (const auto& variable : environment) {
        // The "=" must follow the name directly, so "PATHX=/no" does not answer for PATH. The
        // first match wins, and "NAME=" cannot be told from an absent variable.
        if (variable.size() > name.size() && variable.starts_with(name) && variable[name.size()] == '=')
            return variable.substr(name.size() + 1);
    }
    return {};
}

std::string working_folder_of(const ServerEntry& entry, std::string_view home)
{
    if (!entry.cwd || entry.cwd->empty())
        return tidy(std::string(home));
    if (entry.cwd->starts_with('/'))
        return tidy(*entry.cwd);
    return tidy(join_path(home, *entry.cwd));
}

LaunchDescription describe_launch(
    const ServerEntry& resolved, const std::vector<std::string>& environment, std::string_view working_folder)
{
    LaunchDescription description;
    description.command_line = display_command_line(resolved);
    for (const auto& variable : environment) {
        // Splits at the first "=", so "A=b=c" has the value "b=c". An entry without one is taken
        // whole as the name and shown as "NAME=".
        const auto equals = variable.find('=');
        const std::string name = variable.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : variable.substr(equals + 1);
        // Masking goes by the name alone and replaces the whole value.
        description.environment.push_back(
            display_word(name) + "=" + (is_secret_name(name) ? std::string(k_masked_value) : display_word(value)));
    }
    description.working_folder = display_word(working_folder);
    return description;
}

LaunchApprovals LaunchApprovals::parse(std::string_view text)
{
    LaunchApprovals approvals;
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return approvals;
    const auto version = document.find("version");
    const auto servers = document.find("approved");
    if (version == document.end() || *version != 1 || servers == document.end() || !servers->is_object())
        return approvals;
    for (const auto& [name, fingerprint] : servers->items()) {
        // A fingerprint is a SHA-256 in hex; anything else approves nothing.
        if (!fingerprint.is_string())
            continue;
        // get_ref() throws on any other JSON type, hence the is_string() check before it. A bad
        // entry is skipped without losing the others.
        const auto& hex = fingerprint.get_ref<const std::string&>();
        if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        approvals.m_approved.insert_or_assign(name, hex);
    }
    return approvals;
}

std::string LaunchApprovals::serialize() const
{
    // An explicit object, because a default JSON value is null and parse() wants an object under
    // "approved" even when it is empty.
    nlohmann::json servers = nlohmann::json::object();
    for (const auto& [name, fingerprint] : m_approved)
        servers[name] = fingerprint;
    const nlohmann::json document { { "version", 1 }, { "approved", std::move(servers) } };
    // A server name that is not valid UTF-8 has its bad bytes replaced where dump() would
    // otherwise throw. Read back, that name no longer matches, so the server is asked about again.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool LaunchApprovals::approved(std::string_view server, std::string_view fingerprint) const
{
    const auto found = m_approved.find(server);
    return found != m_approved.end() && found->second == fingerprint;
}

void LaunchApprovals::approve(const std::string& server, const std::string& fingerprint)
{
    m_approved.insert_or_assign(server, fingerprint);
}

Status write_file_atomically(const std::string& path, std::string_view text)
{
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // create_directories() also returns false for a folder that already exists, so the error code
    // is tested and not the result.
    if (error)
        return Error { "cannot create " + folder + ": " + error.message() };
    return replace_file_atomically(path, text, 0600);
}

}
