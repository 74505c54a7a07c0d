/*
 * Pins down the rules of http_rules by calling them directly, with no server or network. Tables
 * cover the classifiers and the header and address checks, with a trace naming the row that
 * failed. The handshake tests instead feed messages to one HandshakeWatch in sequence, so the
 * order of their calls is part of what they check.
 */
#include "mcp/http_rules.h"

#include <gtest/gtest.h>

namespace kestry::mcp {
namespace {

// Parameters, letter case and outer blanks must not matter, but the type itself must match whole:
// "application/jsonl" begins like JSON and is still Other.
TEST(BodyKind, ReadsTheMediaTypeOnly)
{
    const std::vector<std::pair<std::string_view, BodyKind>> cases {
        { "application/json", BodyKind::Json },
        { "application/json; charset=utf-8", BodyKind::Json },
        { "Application/JSON", BodyKind::Json },
        { " application/json ;charset=utf-8", BodyKind::Json },
        { "text/event-stream", BodyKind::EventStream },
        { "text/event-stream;charset=UTF-8", BodyKind::EventStream },
        { "text/html", BodyKind::Other },
        { "application/jsonl", BodyKind::Other },
        { "", BodyKind::Other },
    };
    for (const auto& [type, kind] : cases) {
        SCOPED_TRACE(type);
        EXPECT_EQ(body_kind(type), kind);
    }
}

// The rows fix which rule wins: a lost session is reported even for a message that expects no
// answer, and 204 means accepted even when an answer was expected.
TEST(AnswerAction, FollowsTheStatusAndTheSession)
{
    struct Case {
        unsigned status;
        bool carried_session;
        bool expects_answer;
        AnswerAction action;
    };
    const std::vector<Case> cases {
        { 200, false, true, AnswerAction::Read },
        { 200, true, false, AnswerAction::Accepted },
        { 202, true, false, AnswerAction::Accepted },
        { 204, true, true, AnswerAction::Accepted },
        { 404, true, true, AnswerAction::SessionLost },
        { 404, true, false, AnswerAction::SessionLost },
        // Some servers (the reference ones among them) answer a session they
        // do not know with 400.
        { 400, true, true, AnswerAction::SessionLost },
        // Without a session there is none to lose: the address is wrong.
        { 404, false, true, AnswerAction::Failed },
        { 400, false, true, AnswerAction::Failed },
        { 401, true, true, AnswerAction::Failed },
        { 500, true, true, AnswerAction::Failed },
        { 302, false, true, AnswerAction::Failed },
    };
    for (const auto& c : cases) {
        // Two rows can share a status, so the trace adds the session flag to tell them apart.
        SCOPED_TRACE(testing::Message() << c.status << " session " << c.carried_session);
        EXPECT_EQ(answer_action(c.status, c.carried_session, c.expects_answer), c.action);
    }
}

TEST(HttpStatusText, NamesStatusAndPhrase)
{
    EXPECT_EQ(http_status_text(500, "Internal Server Error"), "HTTP 500 (Internal Server Error)");
    EXPECT_EQ(http_status_text(418, ""), "HTTP 418");
}

// Transport headers are matched in any letter case and vanish without an error. The tab in
// "X-Team" is allowed, and the kept headers stay in their given order.
TEST(CheckedHeaders, KeepsTheEntrysOwnAndLeavesOutTheTransports)
{
    const NamedValues headers {
        { "Authorization", "Bearer abc" },
        { "X-Team", "blue\tgreen" },
        { "accept", "text/html" },
        { "MCP-SESSION-ID", "forged" },
        { "Content-Type", "text/plain" },
        { "mcp-protocol-version", "1999-01-01" },
    };
    const auto kept = checked_headers(headers);
    // ASSERT stops the test here on an error, since value() below needs a successful result.
    ASSERT_TRUE(kept.ok()) << kept.error().message;
    EXPECT_EQ(kept.value(), (NamedValues { { "Authorization", "Bearer abc" }, { "X-Team", "blue\tgreen" } }));
}

TEST(CheckedHeaders, RefusesHeadersThatCouldSmuggleAnother)
{
    // The value with a NUL needs its length given, as a string built from the bare literal would
    // end after "a". The last three rows have faulty names, the first three faulty values.
    const std::vector<std::pair<std::string, std::string>> bad {
        { "X-Evil", "a\r\nX-Injected: 1" },
        { "X-Evil", "a\nb" },
        { "X-Evil", std::string("a\0b", 3) },
        { "X Evil", "a" },
        { "X-Evil:", "a" },
        { "", "a" },
    };
    for (const auto& header : bad) {
        SCOPED_TRACE(header.first);
        // The good header goes first, so the test also shows that one valid entry does not save
        // the list.
        const auto checked = checked_headers({ { "Authorization", "Bearer abc" }, header });
        ASSERT_FALSE(checked.ok());
        // Says which header, never what the good ones hold.
        EXPECT_EQ(checked.error().message.find("Bearer"), std::string::npos);
    }
}

TEST(CheckServerUrl, TakesHttpAndHttpsWithAHost)
{
    // Covers a scheme in capitals, an IPv6 host in brackets, whose own colons must not be taken
    // for a missing host, and user details ahead of the host.
    for (const auto* url :
        { "http://127.0.0.1:3001/mcp", "https://example.test/mcp", "HTTP://[::1]:8080/", "http://user:pw@host/x" }) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(check_server_url(url).ok());
    }
    // Each address breaks one rule: a wrong or missing scheme, an empty host, a port without a
    // host, a blank or a line break.
    for (const auto* url : { "ftp://host/x", "127.0.0.1:3001/mcp", "http:///mcp", "http://:80/", "file:///etc/passwd",
             "http://host/a b", "http://host/\r\nX: 1" }) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(check_server_url(url).ok());
    }
}

// A single object comes back as a list of one, so callers can loop over either form alike.
TEST(ParseMessages, ReadsOneMessageOrABatch)
{
    const auto one = parse_messages(R"({"jsonrpc":"2.0","id":1,"result":{}})");
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one.value().size(), 1u);
    const auto batch = parse_messages(R"([{"jsonrpc":"2.0","id":1,"result":{}},{"jsonrpc":"2.0","method":"x"}])");
    ASSERT_TRUE(batch.ok());
    // The size is asserted before the element is read, because indexing past the end of the vector
    // would be undefined.
    ASSERT_EQ(batch.value().size(), 2u);
    EXPECT_EQ(batch.value()[1]["method"], "x");
}

// Truncated text and empty text must both come back as errors rather than exceptions.
TEST(ParseMessages, RefusesTextThatIsNoJsonOrTooDeep)
{
    EXPECT_FALSE(parse_messages("{\"jsonrpc\":").ok());
    EXPECT_FALSE(parse_messages("").ok());
    EXPECT_FALSE(parse_messages(std::string(100000, '[')).ok());
    // Brackets inside strings are text, not depth.
    EXPECT_TRUE(parse_messages("{\"a\":\"" + std::string(100000, '[') + "\"}").ok());
}

// The revision offered in the request, "2025-11-25", must not be taken up: the watch stays empty
// until the server's answer settles on "2025-06-18".
TEST(HandshakeWatch, TakesTheRevisionFromInitializesAnswerOnly)
{
    HandshakeWatch watch;
    watch.sent(make_request(1, "initialize", { { "protocolVersion", "2025-11-25" } }));
    // An answer to another request changes nothing.
    EXPECT_FALSE(watch.received({ { "jsonrpc", "2.0" }, { "id", 2 }, { "result", { { "protocolVersion", "x" } } } }));
    EXPECT_EQ(watch.protocol_version(), "");
    EXPECT_TRUE(
        watch.received({ { "jsonrpc", "2.0" }, { "id", 1 }, { "result", { { "protocolVersion", "2025-06-18" } } } }));
    EXPECT_EQ(watch.protocol_version(), "2025-06-18");
    // A second answer to the same id is no new handshake.
    EXPECT_FALSE(
        watch.received({ { "jsonrpc", "2.0" }, { "id", 1 }, { "result", { { "protocolVersion", "2024-11-05" } } } }));
    EXPECT_EQ(watch.protocol_version(), "2025-06-18");
}

// The answer still counts as the end of the handshake, hence true, although its revision is thrown
// away.
TEST(HandshakeWatch, SendsNoRevisionThatCouldBreakTheHeader)
{
    HandshakeWatch watch;
    watch.sent(make_request(1, "initialize"));
    EXPECT_TRUE(watch.received(
        { { "jsonrpc", "2.0" }, { "id", 1 }, { "result", { { "protocolVersion", "2025-06-18\r\nX: 1" } } } }));
    EXPECT_EQ(watch.protocol_version(), "");
}

// Covers two ways to an empty revision: an explicit reset, and an "initialize" answered with an
// error.
TEST(HandshakeWatch, ForgetsTheRevisionWhenANewSessionBegins)
{
    HandshakeWatch watch;
    watch.sent(make_request(1, "initialize"));
    watch.received({ { "jsonrpc", "2.0" }, { "id", 1 }, { "result", { { "protocolVersion", "2025-06-18" } } } });
    watch.reset();
    EXPECT_EQ(watch.protocol_version(), "");
    // The new session's failed handshake leaves no revision behind.
    watch.sent(make_request(1, "initialize"));
    // An error answer returns true as well, since it settles the pending id just as a result does.
    EXPECT_TRUE(watch.received({ { "jsonrpc", "2.0" }, { "id", 1 }, { "error", { { "code", -1 } } } }));
    EXPECT_EQ(watch.protocol_version(), "");
}

}
}
