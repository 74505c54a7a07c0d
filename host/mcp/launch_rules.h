#pragma once

#include "core/result.h"
#include "mcp/server_config.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestry::mcp {

// Whether a path names a file this user may execute.
using IsExecutable = std::function<bool(const std::string& path)>;

// The program a stdio entry runs: a command with a slash is taken as a path
// (relative ones from the server's working folder); a bare name is looked up
// in the folders of `search_path`, the PATH the server itself gets. Empty and
// relative folders of that PATH are skipped, so that a stray ":" never makes
// the working folder a place programs are taken from.
Result<std::string> resolve_command(
    std::string_view command, std::string_view search_path, std::string_view working_folder, const IsExecutable&);

// The value of NAME in a list of "NAME=value"; empty when absent.
std::string environment_value(const std::vector<std::string>& environment, std::string_view name);

// A folder the server runs in: the entry's own (relative ones from `home`),
// else `home`.
std::string working_folder_of(const ServerEntry& entry, std::string_view home);

// What the launch consent shows, every line as the user must read it.
struct LaunchDescription {
    // The resolved program and its arguments, quoted where a shell would need it.
    std::string command_line;
    // Every variable the server gets, "NAME=value", credentials masked.
    std::vector<std::string> environment;
    std::string working_folder;
};

LaunchDescription describe_launch(
    const ServerEntry& resolved, const std::vector<std::string>& environment, std::string_view working_folder);

// What the user approved, per server name: the launch fingerprint of the
// exact configuration shown in the dialog. Changing anything that runs asks
// again; going back to an earlier configuration asks again as well.
class LaunchApprovals {
public:
    // A file that cannot be read as approvals approves nothing: the user is
    // asked again, which is safe.
    static LaunchApprovals parse(std::string_view text);
    std::string serialize() const;

    bool approved(std::string_view server, std::string_view fingerprint) const;
    void approve(const std::string& server, const std::string& fingerprint);

    std::size_t size() const
    {
        return m_approved.size();
    }

private:
    std::map<std::string, std::string, std::less<>> m_approved;
};

// Replaces `path` with `text` through a temporary file beside it, so that a
// failed write leaves the old file whole. Creates the folder if needed; the
// file is readable by its owner alone.
Status write_file_atomically(const std::string& path, std::string_view text);

}
