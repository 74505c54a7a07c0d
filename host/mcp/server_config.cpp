/*
 * Reads the JSON that lists MCP servers, writes it back, and prepares entries for starting,
 * showing and approval. parse_server_config() hands each entry to read_entry(), whose EntryReader
 * collects problems in one shared list; one problem in an entry refuses the whole text. Entries
 * keep their original JSON, on which server_entry_json() lays the current values, so fields not
 * read here survive a save. The display functions quote words, spell out hidden characters and
 * mask credentials. launch_fingerprint() hashes what an approval covers, and is_secret_name()
 * decides which values stay out of both.
 */
#include "mcp/server_config.h"

#include "mcp/sha256.h"

#include <algorithm>
#include <map>

namespace kestry::mcp {

namespace {

constexpr std::string_view k_servers_keys[] = { "mcpServers", "servers" };

char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

bool contains_ignoring_case(std::string_view text, std::string_view word)
{
    if (word.size() > text.size())
        return false;
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (equals_ignoring_case(text.substr(i, word.size()), word))
            return true;
    }
    return false;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// Gives nothing for an unknown name: read_entry() reports that as a problem, while
// server_entry_json() treats it as if no type were stated.
std::optional<ServerTransport> transport_named(std::string_view type)
{
    if (equals_ignoring_case(type, "stdio"))
        return ServerTransport::Stdio;
    // Clients spell Streamable HTTP several ways.
    for (const std::string_view http : { "http", "streamable-http", "streamable_http", "streamableHttp" }) {
        if (equals_ignoring_case(type, http))
            return ServerTransport::Http;
    }
    if (equals_ignoring_case(type, "sse"))
        return ServerTransport::Sse;
    return std::nullopt;
}

// A name or value quoted as JSON, so that an odd one still reads as one
// piece in a message.
std::string as_json_text(std::string_view text)
{
    // Invalid UTF-8 would make dump() throw; the replace handler puts U+FFFD in its place, so a
    // message can quote any bytes.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Accepts the characters HTTP allows in a token. The check for emptiness is needed because
// all_of() is true for no characters.
bool is_header_name(std::string_view name)
{
    constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || marks.find(c) != std::string_view::npos;
    });
}

// Reads the fields of one entry, noting every problem under the entry's
// name rather than stopping at the first.
class EntryReader {
public:
    // Keeps references to the object and the list, which must both outlive the reader. The object
    // may be of another JSON type, as read_entry() checks that after building the reader.
    EntryReader(std::string_view name, const OrderedJson& object, std::vector<std::string>& problems)
        : m_name(name)
        , m_object(object)
        , m_problems(problems)
    {
    }

    void problem(std::string_view text)
    {
        m_problems.push_back("Server " + as_json_text(m_name) + ": " + std::string(text));
    }
    // For a server named a, field_problem("url", "is missing.") gives: Server "a": "url" is
    // missing.
    void field_problem(std::string_view field, std::string_view text)
    {
        problem(as_json_text(field) + " " + std::string(text));
    }
    // True as well for a field that is null or of the wrong type. Callers use it to tell an absent
    // field, on which the readers below are silent, from a bad one.
    bool has(const char* field) const
    {
        return m_object.contains(field);
    }

    // Text that a process or a connection takes: no NUL, which would cut it.
    std::optional<std::string> text(const char* field, bool may_be_empty = false)
    {
        // Nothing comes back both for an absent field and for a bad one. Only the bad one adds a
        // problem, so a caller that requires the field must check has() itself.
        const auto found = m_object.find(field);
        if (found == m_object.end())
            return std::nullopt;
        if (!found->is_string()) {
            field_problem(field, "must be text.");
            return std::nullopt;
        }
        const auto& value = found->get_ref<const std::string&>();
        if (!may_be_empty && value.empty()) {
            field_problem(field, "must not be empty.");
            return std::nullopt;
        }
        if (value.find('\0') != std::string::npos) {
            field_problem(field, "must not hold a NUL character.");
            return std::nullopt;
        }
        return value;
    }

    // An absent field reads as an empty list. A bad item is noted by its position, counted from 1,
    // and skipped so that later ones are still checked: ["a", 5, "b"] reports item 2. The
    // shortened list goes no further, as a noted problem keeps read_entry() from adding the entry.
    std::vector<std::string> text_list(const char* field)
    {
        std::vector<std::string> list;
        const auto found = m_object.find(field);
        if (found == m_object.end())
            return list;
        if (!found->is_array()) {
            field_problem(field, "must be a list of text.");
            return list;
        }
        for (std::size_t i = 0; i < found->size(); ++i) {
            const auto& item = (*found)[i];
            if (!item.is_string()) {
                field_problem(field, "must be a list of text; item " + std::to_string(i + 1) + " is not.");
                continue;
            }
            if (item.get_ref<const std::string&>().find('\0') != std::string::npos) {
                field_problem(field, "item " + std::to_string(i + 1) + " must not hold a NUL character.");
                continue;
            }
            list.push_back(item.get<std::string>());
        }
        return list;
    }

    // An object of text values. `name_problem` says what is wrong with a
    // name, or nothing.
    NamedValues text_map(
        const char* field, std::string (*name_problem)(const std::string&), std::string_view forbidden_in_values)
    {
        NamedValues values;
        const auto found = m_object.find(field);
        if (found == m_object.end())
            return values;
        if (!found->is_object()) {
            field_problem(field, "must be an object of names and text values.");
            return values;
        }
        // The name is checked before the value, and each pair gets at most one problem. With "env"
        // holding "PORT": 8080, the number is not turned into text; the message names "env.PORT".
        for (const auto& [name, value] : found->items()) {
            if (const std::string why = name_problem(name); !why.empty()) {
                field_problem(field, "has the name " + as_json_text(name) + ", which " + why + ".");
                continue;
            }
            if (!value.is_string()) {
                field_problem(std::string(field) + "." + name, "must be text.");
                continue;
            }
            if (value.get_ref<const std::string&>().find_first_of(forbidden_in_values) != std::string::npos) {
                field_problem(std::string(field) + "." + name, "holds a character it cannot carry.");
                continue;
            }
            values.emplace_back(name, value.get<std::string>());
        }
        return values;
    }

    std::optional<bool> flag(const char* field)
    {
        const auto found = m_object.find(field);
        if (found == m_object.end())
            return std::nullopt;
        if (!found->is_boolean()) {
            field_problem(field, "must be true or false.");
            return std::nullopt;
        }
        return found->get<bool>();
    }

private:
    std::string m_name;
    const OrderedJson& m_object;
    std::vector<std::string>& m_problems;
};

// The answer completes the sentence in text_map() after "which"; empty means the name is fine. "="
// is refused because a variable is passed as name=value: the name A=B with the value c would read
// as A holding B=c.
std::string env_name_problem(const std::string& name)
{
    if (name.empty())
        return "is empty";
    if (name.find('=') != std::string::npos)
        return "holds \"=\"";
    if (name.find('\0') != std::string::npos)
        return "holds a NUL character";
    return {};
}

std::string header_name_problem(const std::string& name)
{
    return is_header_name(name) ? std::string() : "is no HTTP header name";
}

bool is_web_address(std::string_view url)
{
    for (const std::string_view scheme : { "http://", "https://" }) {
        if (starts_with_ignoring_case(url, scheme) && url.size() > scheme.size())
            return true;
    }
    return false;
}

// Adds the entry to `servers`, or notes why it cannot be read.
void read_entry(const std::string& name, const OrderedJson& object, std::vector<ServerEntry>& servers,
    std::vector<std::string>& problems)
{
    // Compared with the list's size at the end: the field readers note a problem and carry on, so
    // growth of the list is how their failures are noticed.
    const std::size_t problems_before = problems.size();
    EntryReader reader(name, object, problems);
    if (name.empty()) {
        problems.push_back("A server has an empty name.");
        return;
    }
    if (!object.is_object()) {
        reader.problem("must be an object with a \"command\" or a \"url\".");
        return;
    }

    ServerEntry entry;
    entry.name = name;
    entry.raw = object;

    std::optional<ServerTransport> transport;
    // A stated type decides, even when the entry has both a command and a url; then just the
    // fields of that transport are read. Without one, the field present decides, and a url means
    // http.
    if (const auto type = reader.text("type")) {
        transport = transport_named(*type);
        if (!transport) {
            reader.field_problem("type", "is " + as_json_text(*type) + ", which is none of stdio, http and sse.");
            return;
        }
    } else if (reader.has("type")) {
        // The type is there but is no usable text; text() has already noted why.
        return;
    } else if (reader.has("command") && reader.has("url")) {
        reader.problem("has both a \"command\" and a \"url\"; add \"type\" to say which to use.");
        return;
    } else if (reader.has("command")) {
        transport = ServerTransport::Stdio;
    } else if (reader.has("url")) {
        transport = ServerTransport::Http;
    } else {
        reader.problem("needs a \"command\" to start or a \"url\" to reach.");
        return;
    }
    entry.transport = *transport;

    if (entry.transport == ServerTransport::Stdio) {
        if (!reader.has("command"))
            reader.field_problem("command", "is missing.");
        // The empty fallback is taken only after a problem has been noted, so no stdio entry is
        // added with an empty command.
        entry.command = reader.text("command").value_or("");
        entry.args = reader.text_list("args");
        // The length is given because a view made from the bare literal would be empty and forbid
        // nothing.
        entry.env = reader.text_map("env", env_name_problem, std::string_view("\0", 1));
        entry.cwd = reader.text("cwd");
    } else {
        if (!reader.has("url"))
            reader.field_problem("url", "is missing.");
        // Entries for sse are read here as well. They stay in the configuration, and
        // unsupported_reason() says why they cannot be used.
        if (const auto url = reader.text("url")) {
            if (is_web_address(*url))
                entry.url = *url;
            else
                reader.field_problem("url", "must start with http:// or https://.");
        }
        // A line break in a header value would start a header of its own.
        entry.headers = reader.text_map("headers", header_name_problem, std::string_view("\r\n\0", 3));
    }
    entry.disabled = reader.flag("disabled").value_or(false);
    entry.has_always_allow = reader.has("alwaysAllow");

    if (problems.size() == problems_before)
        servers.push_back(std::move(entry));
}

// nlohmann's parser says where the text went wrong only through an
// exception or a SAX handler; this handler takes the message and builds
// nothing.
struct ParseErrorReader {
    std::string message;

    bool null()
    {
        return true;
    }
    bool boolean(bool)
    {
        return true;
    }
    bool number_integer(OrderedJson::number_integer_t)
    {
        return true;
    }
    bool number_unsigned(OrderedJson::number_unsigned_t)
    {
        return true;
    }
    bool number_float(OrderedJson::number_float_t, const OrderedJson::string_t&)
    {
        return true;
    }
    bool string(OrderedJson::string_t&)
    {
        return true;
    }
    bool binary(OrderedJson::binary_t&)
    {
        return true;
    }
    bool start_object(std::size_t)
    {
        return true;
    }
    bool key(OrderedJson::string_t&)
    {
        return true;
    }
    bool end_object()
    {
        return true;
    }
    bool start_array(std::size_t)
    {
        return true;
    }
    bool end_array()
    {
        return true;
    }
    // Takes the base exception type, so that errors other than syntax ones, such as a number out
    // of range, fit as well. Returning false ends the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error)
    {
        message = error.what();
        // "[json.exception.parse_error.101] parse error at line 2, ...": the
        // bracket is for programmers.
        if (const auto end = message.find("] "); message.starts_with("[") && end != std::string::npos)
            message.erase(0, end + 2);
        return false;
    }
};

std::string json_problem(std::string_view text)
{
    ParseErrorReader reader;
    OrderedJson::sax_parse(text, &reader);
    if (reader.message.empty())
        return "The configuration is not valid JSON.";
    return "The configuration is not valid JSON: " + reader.message + ".";
}

// One UTF-8 sequence at `at`: its code point and length, or length 0 for a
// byte that starts none.
std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& code_point)
{
    // `at` must lie within the text. Bytes go through unsigned char because a plain char may be
    // signed, and 0xE2 would then compare as negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits. E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        code_point = (code_point << 6) | (byte(at + i) & 0x3F);
    }
    // Refuses forms longer than needed (E0 80 AF gives 0x2F, under the minimum of 0x800),
    // surrogates, and values past the end of Unicode, such as F4 90 80 80, which gives 0x110000.
    if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
        return 0;
    return length;
}

// Characters that do not show, or that move or break the text around them.
bool is_hidden(char32_t c)
{
    // The ranges cover control characters, the soft hyphen, zero-width characters, direction marks
    // and overrides, line and paragraph separators and the byte order mark. None is above 0xFFFF,
    // which is why escaped_word() can write them with four digits.
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F)
        || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool needs_escapes(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = decode_utf8(text, i, c);
        if (length == 0 || is_hidden(c))
            return true;
        i += length;
    }
    return false;
}

// Fills from the right and pads with zeros: hex(10, 4) is "000A". Digits beyond the width are
// lost, so the caller must ask for enough of them.
std::string hex(unsigned value, int digits)
{
    constexpr char characters[] = "0123456789ABCDEF";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = characters[value & 0xF];
    return text;
}

// Bash's $'...' form: every hidden character and stray byte spelled out.
std::string escaped_word(std::string_view word)
{
    std::string out = "$'";
    // The escapes have their full width so that a digit after them is not taken in: byte 01
    // followed by "2" becomes \x012, which Bash reads as \x01 and then 2.
    for (std::size_t i = 0; i < word.size();) {
        char32_t c = 0;
        const std::size_t length = decode_utf8(word, i, c);
        if (length == 0) {
            out += "\\x" + hex(static_cast<unsigned char>(word[i]), 2);
            ++i;
            continue;
        }
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\\' || c == '\'')
            out += "\\" + std::string(1, static_cast<char>(c));
        else if (c < 0x80 && is_hidden(c))
            out += "\\x" + hex(static_cast<unsigned>(c), 2);
        else if (is_hidden(c))
            out += "\\u" + hex(static_cast<unsigned>(c), 4);
        else
            out.append(word.substr(i, length));
        i += length;
    }
    out += '\'';
    return out;
}

// For text shown as it is (an address): hidden characters as \u{...}.
std::string visible(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = decode_utf8(text, i, c);
        if (length == 0) {
            out += "\\x" + hex(static_cast<unsigned char>(text[i]), 2);
            ++i;
            continue;
        }
        if (is_hidden(c))
            out += "\\u{" + hex(static_cast<unsigned>(c), 4) + "}";
        else
            out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

}

// transport_named() reads these words back. They also go into launch_fingerprint(), so changing
// one changes the fingerprints of entries with that transport.
std::string_view transport_name(ServerTransport transport)
{
    switch (transport) {
    case ServerTransport::Stdio:
        return "stdio";
    case ServerTransport::Http:
        return "http";
    case ServerTransport::Sse:
        return "sse";
    }
    return "stdio";
}

std::string ServerEntry::unsupported_reason() const
{
    if (transport == ServerTransport::Sse)
        return "This server uses the older HTTP with server-sent events, which Kestry does not support; use its "
               "Streamable HTTP address if it has one.";
    return {};
}

Result<ServerConfig> parse_server_config(std::string_view text)
{
    OrderedJson document = OrderedJson::parse(text, nullptr, false);
    if (document.is_discarded())
        return Error { json_problem(text) };
    if (!document.is_object())
        return Error { "The configuration must be a JSON object holding \"mcpServers\"." };

    ServerConfig config;
    const OrderedJson* servers = nullptr;
    // Goes on after a match, because both names must be looked up to refuse a text that has both.
    for (const auto key : k_servers_keys) {
        const auto found = document.find(key);
        if (found == document.end())
            continue;
        if (servers)
            return Error { "The configuration has both \"mcpServers\" and \"servers\"; keep one of them." };
        // Points into `document`, which therefore must not be moved or changed until the entries
        // have been read.
        servers = &*found;
        config.servers_key = std::string(key);
    }
    if (!servers)
        return Error { "The configuration has no \"mcpServers\"." };
    if (!servers->is_object())
        return Error { as_json_text(config.servers_key) + " must be an object of servers by name." };

    std::vector<std::string> problems;
    for (const auto& [name, entry] : servers->items())
        read_entry(name, entry, config.servers, problems);
    // The problems of all entries are joined one per line, so the user can mend them in one go.
    // Entries that did read well are dropped with the rest.
    if (!problems.empty()) {
        std::string message;
        for (const auto& problem : problems) {
            if (!message.empty())
                message += '\n';
            message += problem;
        }
        return Error { message };
    }
    config.raw = std::move(document);
    return config;
}

OrderedJson server_entry_json(const ServerEntry& entry)
{
    OrderedJson out = entry.raw.is_object() ? entry.raw : OrderedJson::object();
    // A field the user left out stays out while it holds nothing.
    const auto set = [&](const char* key, OrderedJson value, bool empty) {
        // With `args` empty, an entry that had no "args" gets none, and one that had it gets [].
        // That also clears a value the user has removed.
        if (!empty || out.contains(key))
            out[key] = std::move(value);
    };
    const auto named = [](const NamedValues& values) {
        OrderedJson object = OrderedJson::object();
        for (const auto& [name, value] : values)
            object[name] = value;
        return object;
    };

    const auto type = out.find("type");
    const auto stated
        = type != out.end() && type->is_string() ? transport_named(type->get<std::string>()) : std::nullopt;
    // A stated spelling that already means the same transport, such as "streamable-http", is left
    // alone. Without one, "type" is written just for sse, since a url by itself is read as http.
    if (stated ? *stated != entry.transport : entry.transport == ServerTransport::Sse)
        out["type"] = transport_name(entry.transport);

    if (entry.transport == ServerTransport::Stdio) {
        set("command", entry.command, entry.command.empty());
        set("args", entry.args, entry.args.empty());
        set("env", named(entry.env), entry.env.empty());
        // Unlike the fields above, an unset cwd is removed rather than written empty: read_entry()
        // refuses an empty one.
        if (entry.cwd)
            out["cwd"] = *entry.cwd;
        else
            out.erase("cwd");
    } else {
        set("url", entry.url, entry.url.empty());
        set("headers", named(entry.headers), entry.headers.empty());
    }
    set("disabled", entry.disabled, !entry.disabled);
    return out;
}

// Rebuilds the servers object from the list, so a removed or renamed entry does not linger from
// `raw`; the document's other fields are kept.
std::string serialize_server_config(const ServerConfig& config)
{
    OrderedJson document = config.raw.is_object() ? config.raw : OrderedJson::object();
    OrderedJson servers = OrderedJson::object();
    for (const auto& entry : config.servers)
        servers[entry.name] = server_entry_json(entry);
    document[config.servers_key] = std::move(servers);
    return document.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

bool is_inherited_variable(std::string_view name)
{
    constexpr std::string_view exact[] = { "HOME", "USER", "LOGNAME", "PATH", "SHELL", "LANG", "TMPDIR" };
    return std::find(std::begin(exact), std::end(exact), name) != std::end(exact) || name.starts_with("LC_")
        || name.starts_with("XDG_");
}

std::vector<std::string> server_environment(const std::vector<std::string>& parent, const ServerEntry& entry)
{
    std::vector<std::string> environment;
    // Maps a name to its place in `environment`, which keeps each name single. std::less<> allows
    // a lookup by string_view.
    std::map<std::string, std::size_t, std::less<>> position;
    for (const auto& variable : parent) {
        const auto equals = variable.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        const std::string_view name(variable.data(), equals);
        if (!is_inherited_variable(name) || position.contains(name))
            continue;
        position.emplace(std::string(name), environment.size());
        environment.push_back(variable);
    }
    // The entry's own variables need not be on the inherited list, and they win: a parent
    // PATH=/bin and an entry PATH=/opt leave PATH=/opt, in the parent's place.
    for (const auto& [name, value] : entry.env) {
        std::string variable = name + "=" + value;
        if (const auto found = position.find(name); found != position.end()) {
            environment[found->second] = std::move(variable);
        } else {
            position.emplace(name, environment.size());
            environment.push_back(std::move(variable));
        }
    }
    return environment;
}

// Looks for the words anywhere in the name, so MONKEY counts too. The answer masks values on
// screen and also takes them out of launch_fingerprint(), so a change to the words changes the
// fingerprints of entries it touches.
bool is_secret_name(std::string_view name)
{
    for (const std::string_view word : { "KEY", "TOKEN", "SECRET", "PASSWORD" }) {
        if (contains_ignoring_case(name, word))
            return true;
    }
    return false;
}

bool is_secret_header(std::string_view name)
{
    return is_secret_name(name) || contains_ignoring_case(name, "AUTH") || contains_ignoring_case(name, "COOKIE");
}

// Writes a word as a shell would need it: bare if each character is plain, as $'...' if something
// in it is hidden, otherwise in single quotes. An empty word needs '' or it would vanish from the
// line.
std::string display_word(std::string_view word)
{
    if (word.empty())
        return "''";
    constexpr std::string_view plain_marks = "@%+=:,./_-";
    const bool plain = std::all_of(word.begin(), word.end(), [&](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || plain_marks.find(c) != std::string_view::npos;
    });
    if (plain)
        return std::string(word);
    // Must come before the single quotes, inside which a hidden character would stay hidden.
    if (needs_escapes(word))
        return escaped_word(word);
    std::string out = "'";
    for (const char c : word) {
        // A single quote cannot stand inside single quotes, so they are closed, the quote is
        // escaped, and they are opened again: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string display_command_line(const ServerEntry& entry)
{
    if (entry.transport != ServerTransport::Stdio)
        return {};
    std::string line = display_word(entry.command);
    for (const auto& argument : entry.args)
        line += " " + display_word(argument);
    return line;
}

std::vector<std::string> display_environment(const ServerEntry& entry)
{
    std::vector<std::string> lines;
    for (const auto& [name, value] : entry.env)
        lines.push_back(display_word(name) + "=" + (is_secret_name(name) ? k_masked_value : display_word(value)));
    return lines;
}

std::vector<std::string> display_headers(const ServerEntry& entry)
{
    std::vector<std::string> lines;
    for (const auto& [name, value] : entry.headers)
        lines.push_back(name + ": " + (is_secret_header(name) ? k_masked_value : display_word(value)));
    return lines;
}

std::string display_url(const ServerEntry& entry)
{
    std::string url = entry.url;
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos)
        return visible(url);
    const std::size_t authority = scheme_end + 3;
    // The host part ends at the first of these, or at the end of the text. An "@" after it belongs
    // to the path, query or fragment and marks no credentials.
    const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
    // The last "@" counts, so a password that holds one is masked whole.
    const std::size_t at = url.rfind('@', authority_end);
    if (at != std::string::npos && at >= authority) {
        // A lone user name is often a token itself, as in git's addresses.
        const std::size_t colon = url.find(':', authority);
        // A colon after the "@" belongs to the port, and with no colon at all npos is greater too;
        // both mean a lone user name.
        if (colon < at)
            url.replace(colon + 1, at - colon - 1, k_masked_value);
        else
            url.replace(authority, at - authority, k_masked_value);
    }
    // Credentials in the query: api_key=..., token=...
    const std::size_t query = url.find('?');
    if (query != std::string::npos) {
        const std::size_t fragment = std::min(url.find('#', query), url.size());
        std::string rebuilt = url.substr(0, query + 1);
        std::string_view rest = std::string_view(url).substr(query + 1, fragment - query - 1);
        bool first = true;
        // Splits at "&" and keeps each one, empty pairs included: token=abc&x=1 becomes token=
        // with the mask, then &x=1.
        while (true) {
            const std::size_t amp = rest.find('&');
            const std::string_view pair = rest.substr(0, amp);
            if (!first)
                rebuilt += '&';
            first = false;
            const std::size_t equals = pair.find('=');
            if (equals != std::string_view::npos && is_secret_name(pair.substr(0, equals)))
                rebuilt += std::string(pair.substr(0, equals + 1)) + k_masked_value;
            else
                rebuilt += pair;
            if (amp == std::string_view::npos)
                break;
            rest.remove_prefix(amp + 1);
        }
        rebuilt += url.substr(fragment);
        // `rest` points into `url`, so `url` is replaced only after the loop.
        url = std::move(rebuilt);
    }
    return visible(url);
}

std::string launch_fingerprint(const ServerEntry& entry)
{
    // Sorted on a copy, so the order of the variables does not matter to the fingerprint; the
    // order of the arguments does.
    NamedValues env = entry.env;
    std::sort(env.begin(), env.end());
    nlohmann::json variables = nlohmann::json::array();
    for (const auto& [name, value] : env) {
        // The consent dialog masks credential values, so the approval cannot
        // be about them, and a hash of a weak secret stored in the approvals
        // file could be guessed back. Such a variable counts by its name
        // alone: a one-element pair, which no named value can produce. An
        // entry approved while these values still counted no longer matches,
        // and the dialog asks once more; entries without credentials keep
        // their fingerprint.
        if (is_secret_name(name))
            variables.push_back(nlohmann::json::array({ name }));
        else
            variables.push_back(nlohmann::json::array({ name, value }));
    }
    // An array with fixed places keeps neighbours apart: the arguments ["a b"] and ["a", "b"] give
    // different text. Adding, removing or moving an element changes every fingerprint, so stored
    // approvals would no longer match. The entry's name and its disabled flag are not included.
    const auto launch = nlohmann::json::array({
        "kestry-mcp-launch/1",
        transport_name(entry.transport),
        entry.command,
        entry.args,
        variables,
        entry.cwd ? nlohmann::json(*entry.cwd) : nlohmann::json(nullptr),
        entry.url,
    });
    return sha256_hex(launch.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}
