/*
 * Decides what HTTP answers, headers, addresses and bodies mean for the transport, without doing
 * any network work itself. The free functions hold no state: they classify a content type or
 * status, or check input and return either a usable value or an error text to show. HandshakeWatch
 * is the one stateful part: it is told of messages in both directions, remembers the id of the
 * pending "initialize" and keeps the revision from its answer.
 */
#include "mcp/http_rules.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kestry::mcp {

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold for bytes from 0x80 up.
char lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    // Sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool is_token_char(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_header_name(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), is_token_char);
}

// Tabs may stand in a value; bytes from 0x80 up are left for the server to
// judge, as HTTP allows them.
bool is_header_value(std::string_view value)
{
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

}

BodyKind body_kind(std::string_view content_type)
{
    // Without a ';' find gives npos and substr keeps the whole text. " application/json
    // ;charset=utf-8" is cut to " application/json " and then trimmed to the bare type.
    const auto media = trim(content_type.substr(0, content_type.find(';')));
    if (equal_ignoring_case(media, "application/json"))
        return BodyKind::Json;
    if (equal_ignoring_case(media, "text/event-stream"))
        return BodyKind::EventStream;
    return BodyKind::Other;
}

AnswerAction answer_action(unsigned status, bool carried_session_id, bool expects_answer)
{
    // 404 is the protocol's word for a forgotten session; the reference
    // servers say 400 for one they never had, as after a restart.
    if ((status == 404 || status == 400) && carried_session_id)
        return AnswerAction::SessionLost;
    if (status < 200 || status >= 300)
        return AnswerAction::Failed;
    // Comes after the failure test, so just 2xx statuses get here. A 200 to a notification counts
    // as accepted, whatever its body holds.
    if (status == 202 || status == 204 || !expects_answer)
        return AnswerAction::Accepted;
    return AnswerAction::Read;
}

std::string http_status_text(unsigned status, std::string_view reason_phrase)
{
    std::string text = "HTTP " + std::to_string(status);
    const auto phrase = trim(reason_phrase);
    // A blank phrase adds no brackets: 418 with "" gives "HTTP 418".
    if (!phrase.empty())
        text.append(" (").append(phrase).append(")");
    return text;
}

bool is_transport_header(std::string_view name)
{
    constexpr std::array<std::string_view, 9> k_own {
        "Accept",
        "Connection",
        "Content-Length",
        "Content-Type",
        "Host",
        "Last-Event-ID",
        "Transfer-Encoding",
        k_session_id_header,
        k_protocol_version_header,
    };
    return std::any_of(k_own.begin(), k_own.end(), [&](auto own) { return equal_ignoring_case(own, name); });
}

// One bad header refuses the whole list, but the loop runs to the end first so that the error
// covers them all. Messages quote the name and not the value, which may be a secret.
Result<NamedValues> checked_headers(const NamedValues& headers)
{
    NamedValues kept;
    std::string problems;
    for (const auto& [name, value] : headers) {
        std::string problem;
        if (!is_header_name(name))
            problem = "The header name " + display_word(name) + " is not a valid HTTP header name.";
        else if (!is_header_value(value))
            problem = "The header " + display_word(name) + " has a line break or control character in its value.";
        if (!problem.empty()) {
            if (!problems.empty())
                problems.push_back(' ');
            problems += problem;
            continue;
        }
        // Validity is tested before this, so a malformed "Accept" is an error even though a
        // well-formed one would just be dropped.
        if (!is_transport_header(name))
            kept.emplace_back(name, value);
    }
    if (!problems.empty())
        return Error { problems };
    return kept;
}

Status check_server_url(std::string_view url)
{
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return Error { "The address " + display_word(url) + " is not an http:// or https:// URL." };
    const auto scheme = url.substr(0, scheme_end);
    if (!equal_ignoring_case(scheme, "http") && !equal_ignoring_case(scheme, "https"))
        return Error { "The address " + display_word(url) + " is not an http:// or https:// URL." };
    const auto rest = url.substr(scheme_end + 3);
    const auto authority = rest.substr(0, rest.find_first_of("/?#"));
    const auto host = authority.substr(authority.find('@') == std::string_view::npos ? 0 : authority.find('@') + 1);
    if (host.empty() || host.front() == ':')
        return Error { "The address " + display_word(url) + " names no host." };
    if (!is_header_value(url) || url.find(' ') != std::string_view::npos)
        return Error { "The address " + display_word(url) + " has spaces or control characters in it." };
    return success();
}

Result<std::vector<Json>> parse_messages(std::string_view text)
{
    // Must come before the parse, so that text nested too deeply is never built into a Json value.
    if (nested_too_deeply(text))
        return Error { "The server sent a message nested more than " + std::to_string(k_max_json_depth)
            + " levels deep." };
    // The last argument turns parse exceptions off; bad text comes back as a discarded value
    // instead.
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        return Error { "The server sent text that is not JSON." };
    std::vector<Json> messages;
    // An empty array is a valid result with no messages in it, so callers cannot count on a first
    // element.
    if (parsed.is_array()) {
        for (auto& element : parsed)
            messages.push_back(std::move(element));
    } else {
        messages.push_back(std::move(parsed));
    }
    return messages;
}

void HandshakeWatch::sent(const Json& message)
{
    // Without an id it would be a notification, which has no answer to wait for.
    if (message.is_object() && message.value("method", "") == "initialize" && message.contains("id"))
        m_initialize_id = message["id"];
}

bool HandshakeWatch::is_initialize(const Json& message) const
{
    return message.is_object() && message.value("method", "") == "initialize";
}

bool HandshakeWatch::received(const Json& message)
{
    // A null id means no handshake is pending. A message with a "method" is the server's own
    // request, which may happen to use the same id. The contains test must precede the lookup, as
    // a const Json may not be indexed by a missing key.
    if (m_initialize_id.is_null() || !message.is_object() || !message.contains("id") || message["id"] != m_initialize_id
        || message.contains("method"))
        return false;
    // Forgetting the id makes a second answer to it count as an ordinary message. The old revision
    // goes too, even when the answer is an error.
    m_initialize_id = nullptr;
    m_protocol_version.clear();
    if (message.contains("result") && message["result"].is_object()) {
        const auto& version = message["result"].value("protocolVersion", Json());
        // The revision is later sent as a header value, so one such as "2025-06-18\r\nX: 1" is
        // dropped and the revision stays empty.
        if (version.is_string() && is_header_value(version.get<std::string>()))
            m_protocol_version = version.get<std::string>();
    }
    return true;
}

void HandshakeWatch::reset()
{
    m_initialize_id = nullptr;
    m_protocol_version.clear();
}

}
