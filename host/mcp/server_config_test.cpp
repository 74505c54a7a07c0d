#include "mcp/server_config.h"

#include <functional>
#include <gtest/gtest.h>

namespace kestry::mcp {
namespace {

const char* const k_readme_example = R"({"mcpServers":{
  "filesystem":{"command":"npx","args":["-y","@modelcontextprotocol/server-filesystem","/home/me/Notes"],"env":{"LOG":"1"}},
  "remote":{"url":"https://example.org/mcp","headers":{"Authorization":"Bearer abc123"}}}})";

ServerEntry parsed_entry(std::string_view text, std::size_t index = 0)
{
    auto config = parse_server_config(text);
    EXPECT_TRUE(config.ok()) << (config.ok() ? "" : config.error().message);
    if (!config.ok() || config.value().servers.size() <= index)
        return {};
    return config.value().servers[index];
}

TEST(ServerConfig, ReadsTheReadmeExample)
{
    const auto config = parse_server_config(k_readme_example);
    ASSERT_TRUE(config.ok()) << config.error().message;
    EXPECT_EQ(config.value().servers_key, "mcpServers");
    ASSERT_EQ(config.value().servers.size(), 2u);

    const auto& files = config.value().servers[0];
    EXPECT_EQ(files.name, "filesystem");
    EXPECT_EQ(files.transport, ServerTransport::Stdio);
    EXPECT_EQ(files.command, "npx");
    EXPECT_EQ(
        files.args, (std::vector<std::string> { "-y", "@modelcontextprotocol/server-filesystem", "/home/me/Notes" }));
    EXPECT_EQ(files.env, (NamedValues { { "LOG", "1" } }));
    EXPECT_FALSE(files.cwd);
    EXPECT_FALSE(files.disabled);
    EXPECT_TRUE(files.supported());

    const auto& remote = config.value().servers[1];
    EXPECT_EQ(remote.transport, ServerTransport::Http);
    EXPECT_EQ(remote.url, "https://example.org/mcp");
    EXPECT_EQ(remote.headers, (NamedValues { { "Authorization", "Bearer abc123" } }));
}

TEST(ServerConfig, KeepsTheOrderTheUserWrote)
{
    const auto config = parse_server_config(
        R"({"mcpServers":{"zeta":{"command":"z","env":{"B":"2","A":"1"}},"alpha":{"command":"a"}}})");
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config.value().servers[0].name, "zeta");
    EXPECT_EQ(config.value().servers[1].name, "alpha");
    EXPECT_EQ(config.value().servers[0].env, (NamedValues { { "B", "2" }, { "A", "1" } }));
}

struct TransportCase {
    std::string name;
    std::string entry;
    ServerTransport transport;
    bool supported;
};

class Transport : public testing::TestWithParam<TransportCase> { };

TEST_P(Transport, FromTypeOrFields)
{
    const auto entry = parsed_entry(R"({"servers":{"s":)" + GetParam().entry + "}}");
    EXPECT_EQ(entry.transport, GetParam().transport);
    EXPECT_EQ(entry.supported(), GetParam().supported);
    EXPECT_EQ(entry.unsupported_reason().empty(), GetParam().supported);
}

INSTANTIATE_TEST_SUITE_P(All, Transport,
    testing::ValuesIn(std::vector<TransportCase> {
        { "CommandAlone", R"({"command":"uvx"})", ServerTransport::Stdio, true },
        { "TypedStdio", R"({"type":"stdio","command":"uvx"})", ServerTransport::Stdio, true },
        { "UrlAlone", R"({"url":"http://127.0.0.1:3001/mcp"})", ServerTransport::Http, true },
        { "TypedHttp", R"({"type":"http","url":"https://h/mcp"})", ServerTransport::Http, true },
        { "TypedStreamableHttp", R"({"type":"streamable-http","url":"https://h/mcp"})", ServerTransport::Http, true },
        { "CamelStreamableHttp", R"({"type":"streamableHttp","url":"https://h/mcp"})", ServerTransport::Http, true },
        { "SseKeptUnsupported", R"({"type":"sse","url":"https://h/sse"})", ServerTransport::Sse, false },
        { "TypeWinsOverBothFields", R"({"type":"stdio","command":"c","url":"https://h"})", ServerTransport::Stdio,
            true },
    }),
    [](const auto& info) { return info.param.name; });

TEST(ServerConfig, ReadsOptionalFields)
{
    const auto entry = parsed_entry(
        R"({"mcpServers":{"m":{"command":"node","args":[],"cwd":"/srv/m","disabled":true,"alwaysAllow":["read"]}}})");
    EXPECT_EQ(entry.cwd, "/srv/m");
    EXPECT_TRUE(entry.disabled);
    EXPECT_TRUE(entry.has_always_allow);
    EXPECT_TRUE(entry.args.empty());
}

TEST(ServerConfig, WritesBackEveryKeyItDoesNotKnow)
{
    const std::string text = R"({
  "inputs": [{"id": "token", "type": "promptString"}],
  "servers": {
    "github": {
      "type": "stdio",
      "command": "docker",
      "args": ["run", "-i", "--rm", "ghcr.io/github/github-mcp-server"],
      "env": {"GITHUB_PERSONAL_ACCESS_TOKEN": "${input:token}"},
      "timeout": 60,
      "alwaysAllow": ["get_me"],
      "autoApprove": [],
      "x-note": {"nested": [1, 2.5, null, true]}
    },
    "old": {"type": "sse", "url": "https://example.org/sse", "headers": {"X-Team": "a"}}
  },
  "trailing": "kept"
})";
    const auto config = parse_server_config(text);
    ASSERT_TRUE(config.ok()) << config.error().message;
    EXPECT_EQ(config.value().servers_key, "servers");
    const auto written = serialize_server_config(config.value());
    EXPECT_EQ(written, OrderedJson::parse(text).dump(2)) << "the same keys in the same order";
    const auto again = parse_server_config(written);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(serialize_server_config(again.value()), written);
}

TEST(ServerConfig, WritesEditedFieldsInPlace)
{
    auto config = parse_server_config(R"({"mcpServers":{"m":{"command":"node","timeout":5,"args":["a.js"]}}})");
    ASSERT_TRUE(config.ok());
    auto& entry = config.value().servers[0];
    entry.disabled = true;
    entry.args.push_back("--verbose");
    entry.env.emplace_back("LOG", "debug");
    EXPECT_EQ(serialize_server_config(config.value()),
        OrderedJson::parse(R"({"mcpServers":{"m":{"command":"node","timeout":5,"args":["a.js","--verbose"],
            "env":{"LOG":"debug"},"disabled":true}}})")
            .dump(2));
}

struct RefusalCase {
    std::string name;
    std::string text;
    // Every part must be in the message.
    std::vector<std::string> parts;
};

class Refused : public testing::TestWithParam<RefusalCase> { };

TEST_P(Refused, NamesTheEntryAndTheField)
{
    const auto config = parse_server_config(GetParam().text);
    ASSERT_FALSE(config.ok()) << "no partial result";
    for (const auto& part : GetParam().parts)
        EXPECT_NE(config.error().message.find(part), std::string::npos) << config.error().message;
}

INSTANTIATE_TEST_SUITE_P(All, Refused,
    testing::ValuesIn(std::vector<RefusalCase> {
        { "Error_TrailingComma", R"({"mcpServers":{"a":{"command":"x"},}})", { "not valid JSON", "line 1, column" } },
        { "Error_Empty", "", { "not valid JSON" } },
        { "Error_NotAnObject", R"(["a"])", { "JSON object" } },
        { "Error_NoServers", R"({"a":{"command":"x"}})", { "no \"mcpServers\"" } },
        { "Error_BothKeys", R"({"mcpServers":{},"servers":{}})", { "both" } },
        { "Error_ServersNotAnObject", R"({"mcpServers":[]})", { "\"mcpServers\" must be an object" } },
        { "Error_EntryNotAnObject", R"({"mcpServers":{"fs":"npx"}})", { "Server \"fs\"", "must be an object" } },
        { "Error_NeitherCommandNorUrl", R"({"mcpServers":{"fs":{"args":[]}}})", { "Server \"fs\"", "\"command\"" } },
        { "Error_BothCommandAndUrl", R"({"mcpServers":{"fs":{"command":"x","url":"https://h"}}})",
            { "Server \"fs\"", "both", "\"type\"" } },
        { "Error_CommandNotText", R"({"mcpServers":{"fs":{"command":["npx"]}}})",
            { "Server \"fs\": \"command\" must be text" } },
        { "Error_CommandEmpty", R"({"mcpServers":{"fs":{"command":""}}})",
            { "Server \"fs\": \"command\" must not be empty" } },
        { "Error_ArgsNotAList", R"({"mcpServers":{"fs":{"command":"x","args":"-y"}}})",
            { "Server \"fs\": \"args\" must be a list" } },
        { "Error_ArgNotText", R"({"mcpServers":{"fs":{"command":"x","args":["a",2]}}})",
            { "Server \"fs\": \"args\"", "item 2" } },
        { "Error_ArgWithNul", R"({"mcpServers":{"fs":{"command":"x","args":["a\u0000b"]}}})",
            { "Server \"fs\": \"args\"", "NUL" } },
        { "Error_EnvValueNumber", R"({"mcpServers":{"fs":{"command":"x","env":{"PORT":8080}}}})",
            { "Server \"fs\": \"env.PORT\" must be text" } },
        { "Error_EnvNameWithEquals", R"({"mcpServers":{"fs":{"command":"x","env":{"A=B":"1"}}}})",
            { "Server \"fs\": \"env\"", "\"A=B\"" } },
        { "Error_CwdNotText", R"({"mcpServers":{"fs":{"command":"x","cwd":1}}})", { "Server \"fs\": \"cwd\"" } },
        { "Error_DisabledText", R"({"mcpServers":{"fs":{"command":"x","disabled":"yes"}}})",
            { "Server \"fs\": \"disabled\" must be true or false" } },
        { "Error_UnknownType", R"({"mcpServers":{"fs":{"type":"websocket","url":"wss://h"}}})",
            { "Server \"fs\": \"type\"", "\"websocket\"" } },
        { "Error_TypedStdioWithoutCommand", R"({"mcpServers":{"fs":{"type":"stdio","url":"https://h"}}})",
            { "Server \"fs\": \"command\" is missing" } },
        { "Error_UrlNotWeb", R"({"mcpServers":{"r":{"url":"ftp://h/mcp"}}})", { "Server \"r\": \"url\"", "http" } },
        { "Error_HeaderValueWithNewline", R"({"mcpServers":{"r":{"url":"https://h","headers":{"X":"a\r\nEvil: 1"}}}})",
            { "Server \"r\": \"headers.X\"" } },
        { "Error_HeaderNameWithSpace", R"({"mcpServers":{"r":{"url":"https://h","headers":{"X Y":"a"}}}})",
            { "Server \"r\": \"headers\"", "\"X Y\"" } },
        { "Error_EmptyName", R"({"mcpServers":{"":{"command":"x"}}})", { "empty name" } },
        { "Error_NameWithNewlineQuoted", R"({"mcpServers":{"a\nb":{"command":1}}})", { "Server \"a\\nb\"" } },
        { "Error_OneBadEntryAmongGoodOnes",
            R"({"mcpServers":{"good":{"command":"x"},"bad":{"command":"y","args":[1]},"also":{"command":"z"}}})",
            { "Server \"bad\"" } },
        { "Error_EveryBadEntryNamed", R"({"mcpServers":{"one":{"command":5},"two":{"url":"nope"}}})",
            { "Server \"one\"", "Server \"two\"" } },
    }),
    [](const auto& info) { return info.param.name; });

struct InheritCase {
    std::string name;
    bool inherited;
};

TEST(ServerEnvironment, OnlyTheAllowListIsInherited)
{
    const std::vector<InheritCase> cases {
        { "HOME", true },
        { "USER", true },
        { "LOGNAME", true },
        { "PATH", true },
        { "SHELL", true },
        { "LANG", true },
        { "TMPDIR", true },
        { "LC_ALL", true },
        { "LC_CTYPE", true },
        { "XDG_RUNTIME_DIR", true },
        { "XDG_DATA_HOME", true },
        { "DISPLAY", false },
        { "WAYLAND_DISPLAY", false },
        { "DBUS_SESSION_BUS_ADDRESS", false },
        { "SSH_AUTH_SOCK", false },
        { "OPENAI_API_KEY", false },
        { "LD_PRELOAD", false },
        { "NODE_OPTIONS", false },
        { "home", false },
        { "PATHEXT", false },
        { "LANGUAGE", false },
        { "XDG", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_inherited_variable(c.name), c.inherited);
    }
}

TEST(ServerEnvironment, AllowListedParentThenTheEntrysOwn)
{
    const std::vector<std::string> parent { "HOME=/home/me", "DISPLAY=:0", "PATH=/usr/bin", "OPENAI_API_KEY=sk-1",
        "LC_ALL=C.UTF-8", "XDG_RUNTIME_DIR=/run/user/1000", "NOEQUALS", "=odd", "HOME=/elsewhere", "LANG=en_US.UTF-8" };
    ServerEntry entry;
    entry.env = { { "LOG", "1" }, { "PATH", "/opt/node/bin:/usr/bin" }, { "EMPTY", "" } };
    EXPECT_EQ(server_environment(parent, entry),
        (std::vector<std::string> { "HOME=/home/me", "PATH=/opt/node/bin:/usr/bin", "LC_ALL=C.UTF-8",
            "XDG_RUNTIME_DIR=/run/user/1000", "LANG=en_US.UTF-8", "LOG=1", "EMPTY=" }));
}

TEST(ServerEnvironment, EntryMayAddWhatTheAllowListLeavesOut)
{
    ServerEntry entry;
    entry.env = { { "DISPLAY", ":1" } };
    EXPECT_EQ(server_environment({ "DISPLAY=:0" }, entry), (std::vector<std::string> { "DISPLAY=:1" }));
    EXPECT_TRUE(server_environment({}, ServerEntry {}).empty());
}

TEST(Masking, NamesHoldingCredentials)
{
    for (const auto* name : { "API_KEY", "api_key", "OPENAI_API_KEY", "GITHUB_TOKEN", "Token", "CLIENT_SECRET",
             "DB_PASSWORD", "password", "MONKEY", "KeyFile" }) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(is_secret_name(name));
    }
    for (const auto* name : { "LOG", "PATH", "HOME", "PASS", "TOKE", "K_E_Y", "" }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(is_secret_name(name));
    }
    EXPECT_TRUE(is_secret_header("Authorization"));
    EXPECT_TRUE(is_secret_header("Proxy-Authorization"));
    EXPECT_TRUE(is_secret_header("Cookie"));
    EXPECT_TRUE(is_secret_header("X-Api-Key"));
    EXPECT_FALSE(is_secret_header("Accept"));
}

TEST(Display, EnvironmentWithCredentialsMasked)
{
    ServerEntry entry;
    entry.env = { { "LOG", "1" }, { "GITHUB_TOKEN", "ghp_abc" }, { "api_key", "sk-1" }, { "MODE", "read only" },
        { "DB_PASSWORD", "" } };
    EXPECT_EQ(display_environment(entry),
        (std::vector<std::string> {
            "LOG=1", "GITHUB_TOKEN=••••••••", "api_key=••••••••", "MODE='read only'", "DB_PASSWORD=••••••••" }));
}

struct WordCase {
    std::string name;
    std::string word;
    std::string shown;
};

class DisplayWord : public testing::TestWithParam<WordCase> { };

TEST_P(DisplayWord, ShowsWhereEachArgumentBeginsAndEnds)
{
    EXPECT_EQ(display_word(GetParam().word), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(All, DisplayWord,
    testing::ValuesIn(std::vector<WordCase> {
        { "Plain", "@modelcontextprotocol/server-filesystem", "@modelcontextprotocol/server-filesystem" },
        { "Flag", "--port=3000", "--port=3000" },
        { "Empty", "", "''" },
        { "Space", "/home/me/My Notes", "'/home/me/My Notes'" },
        { "Quote", "it's", "'it'\\''s'" },
        { "Tilde", "~/notes", "'~/notes'" },
        { "Dollar", "$HOME", "'$HOME'" },
        { "Unicode", "/home/用户", "'/home/用户'" },
        { "Newline", "a\nb", "$'a\\nb'" },
        { "Tab", "a\tb", "$'a\\tb'" },
        { "Escape", "\x1b[2J", "$'\\x1B[2J'" },
        { "RightToLeftOverride",
            "safe\xe2\x80\xae"
            "exe.sh",
            "$'safe\\u202Eexe.sh'" },
        { "ZeroWidthSpace", "rm\xe2\x80\x8b", "$'rm\\u200B'" },
        { "QuoteAndNewline", "it's\n", "$'it\\'s\\n'" },
        { "InvalidByte", "a\xff", "$'a\\xFF'" },
    }),
    [](const auto& info) { return info.param.name; });

TEST(Display, CommandLineOfTheReadmeExample)
{
    const auto entry = parsed_entry(k_readme_example);
    EXPECT_EQ(display_command_line(entry), "npx -y @modelcontextprotocol/server-filesystem /home/me/Notes");
    ServerEntry spaced;
    spaced.command = "/opt/My Tools/server";
    spaced.args = { "--root", "/tmp/a b", "" };
    EXPECT_EQ(display_command_line(spaced), "'/opt/My Tools/server' --root '/tmp/a b' ''");
}

TEST(Display, RemoteAddressAndHeadersWithCredentialsMasked)
{
    const auto entry = parsed_entry(k_readme_example, 1);
    EXPECT_EQ(display_headers(entry), (std::vector<std::string> { "Authorization: ••••••••" }));
    EXPECT_EQ(display_command_line(entry), "");

    const auto url = [](std::string address) {
        ServerEntry remote;
        remote.transport = ServerTransport::Http;
        remote.url = std::move(address);
        return display_url(remote);
    };
    EXPECT_EQ(url("https://example.org/mcp"), "https://example.org/mcp");
    EXPECT_EQ(url("https://me:hunter2@example.org/mcp"), "https://me:••••••••@example.org/mcp");
    EXPECT_EQ(url("https://ghp_abc@example.org/mcp"), "https://••••••••@example.org/mcp");
    EXPECT_EQ(url("https://h/mcp?api_key=sk-1&team=a&token=t#top"),
        "https://h/mcp?api_key=••••••••&team=a&token=••••••••#top");
    EXPECT_EQ(url("https://h/a@b"), "https://h/a@b") << "an @ in the path is no user name";
    EXPECT_EQ(url("https://h/\xe2\x80\xaemcp"), "https://h/\\u{202E}mcp");
}

TEST(Fingerprint, KnownValue)
{
    // Approvals are stored under this value: it must not change between
    // versions.
    EXPECT_EQ(launch_fingerprint(parsed_entry(k_readme_example)),
        "3a450cea6f23c35198af35f0585419675c0fa8673ac33d70bfebc54e4f0104d0");
}

TEST(Fingerprint, ChangesWithWhatRunsOnly)
{
    const auto base = parsed_entry(
        R"({"mcpServers":{"m":{"command":"node","args":["a.js"],"env":{"A":"1","B":"2"},"cwd":"/srv"}}})");
    const auto same = launch_fingerprint(base);

    const std::vector<std::pair<std::string, std::function<void(ServerEntry&)>>> changes {
        { "command", [](ServerEntry& e) { e.command = "nodejs"; } },
        { "argument", [](ServerEntry& e) { e.args[0] = "b.js"; } },
        { "argument added", [](ServerEntry& e) { e.args.push_back(""); } },
        { "argument moved into the command",
            [](ServerEntry& e) {
                e.command = "node a.js";
                e.args.clear();
            } },
        { "env value", [](ServerEntry& e) { e.env[0].second = "2"; } },
        { "env added", [](ServerEntry& e) { e.env.emplace_back("C", "3"); } },
        { "env removed", [](ServerEntry& e) { e.env.pop_back(); } },
        { "cwd", [](ServerEntry& e) { e.cwd = "/"; } },
        { "cwd removed", [](ServerEntry& e) { e.cwd.reset(); } },
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        auto entry = base;
        change(entry);
        EXPECT_NE(launch_fingerprint(entry), same);
    }

    const std::vector<std::pair<std::string, std::function<void(ServerEntry&)>>> keeps {
        { "env order", [](ServerEntry& e) { std::swap(e.env[0], e.env[1]); } },
        { "name", [](ServerEntry& e) { e.name = "renamed"; } },
        { "disabled", [](ServerEntry& e) { e.disabled = true; } },
        { "unknown keys", [](ServerEntry& e) { e.raw["timeout"] = 9; } },
    };
    for (const auto& [what, change] : keeps) {
        SCOPED_TRACE(what);
        auto entry = base;
        change(entry);
        EXPECT_EQ(launch_fingerprint(entry), same);
    }
    EXPECT_EQ(same.size(), 64u);
}

TEST(Fingerprint, CountsMaskedVariablesByNameOnly)
{
    // The dialog shows GITHUB_TOKEN and db_password masked and LOG in full;
    // the approval is about what the user saw.
    const auto base = parsed_entry(R"({"mcpServers":{"m":{"command":"/usr/bin/node","args":["a.js"],
        "env":{"LOG":"1","GITHUB_TOKEN":"ghp_1","db_password":"pw"},"cwd":"/srv"}}})");
    const auto same = launch_fingerprint(base);
    const auto set = [](std::string name, std::string value) {
        return [name, value](ServerEntry& e) {
            for (auto& [n, v] : e.env)
                if (n == name)
                    v = value;
        };
    };
    const auto rename = [](std::string from, std::string to) {
        return [from, to](ServerEntry& e) {
            for (auto& [n, v] : e.env)
                if (n == from)
                    n = to;
        };
    };

    struct Case {
        std::string what;
        std::function<void(ServerEntry&)> change;
        bool changes;
    };
    const std::vector<Case> cases {
        { "masked value", set("GITHUB_TOKEN", "ghp_2"), false },
        { "masked value emptied", set("GITHUB_TOKEN", ""), false },
        { "lower-case masked value", set("db_password", "hunter2"), false },
        { "masked value set to a shown one", set("GITHUB_TOKEN", "1"), false },
        { "shown value", set("LOG", "2"), true },
        { "shown value emptied", set("LOG", ""), true },
        { "masked name", rename("GITHUB_TOKEN", "GITLAB_TOKEN"), true },
        { "masked name made shown", rename("GITHUB_TOKEN", "GITHUB_USER"), true },
        { "shown name", rename("LOG", "LOGS"), true },
        { "shown name made masked", rename("LOG", "LOG_KEY"), true },
        { "masked variable added", [](ServerEntry& e) { e.env.emplace_back("API_KEY", "k"); }, true },
        { "masked variable removed", [](ServerEntry& e) { e.env.erase(e.env.begin() + 1); }, true },
        { "command", [](ServerEntry& e) { e.command = "/usr/local/bin/node"; }, true },
        { "argument", [](ServerEntry& e) { e.args[0] = "b.js"; }, true },
        { "folder", [](ServerEntry& e) { e.cwd = "/srv/other"; }, true },
    };
    for (const auto& [what, change, changes] : cases) {
        SCOPED_TRACE(what);
        auto entry = base;
        change(entry);
        if (changes)
            EXPECT_NE(launch_fingerprint(entry), same);
        else
            EXPECT_EQ(launch_fingerprint(entry), same);
    }
}

}
}
