/*
 * Drives a Session by hand: each test feeds it literal server lines and invented clock readings,
 * then checks the messages, events and state that come back, with no process or timer behind it.
 * Request ids are predictable and written into the expectations: "initialize" takes 1, the first
 * tool page 2, and later requests count on from there, so an extra request early in a test shifts
 * the ids after it. Small builders make the server's answers and small filters pick events by
 * type. Tests of the handshake and first listing build their own Session, while most of the others
 * start from a fixture that is already Ready.
 */
#include "mcp/session.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace kestry::mcp {
namespace {

using namespace std::chrono_literals;

// Differences from this point are what the tests measure. The 1000 seconds keep it apart from a
// default Instant {}, so a time field that was never filled in cannot pass for t0.
const Instant t0 = Instant {} + 1000s;

// The id has to be that of a request in flight for the result to be used; any other id gives an
// UnknownId or LateAnswer notice instead.
std::string answer(const Json& id, const Json& result)
{
    return encode(make_result(id, result));
}

// The default capabilities include "tools", which is what makes the session go on to ask for a
// list. Pass capabilities without that member to get a session that is Ready straight after the
// handshake.
Json initialize_result(std::string_view version, Json capabilities = { { "tools", { { "listChanged", true } } } })
{
    // Each inner pair of a string and a value becomes one member of the object.
    return { { "protocolVersion", version }, { "capabilities", std::move(capabilities) },
        { "serverInfo", { { "name", "example" }, { "version", "1" } } }, { "instructions", "Use get-sum." } };
}

// A name and an input schema are the least the listing accepts; a tool lacking either is skipped
// with a notice.
Json tool(std::string_view name)
{
    return { { "name", name }, { "inputSchema", { { "type", "object" } } } };
}

// Without `next` the result has no "nextCursor" member at all, which marks the last page.
Json page(Json tools, std::optional<std::string> next = std::nullopt)
{
    Json result = { { "tools", std::move(tools) } };
    if (next)
        result["nextCursor"] = *next;
    return result;
}

// Keeps the order of the list, so comparing the result checks the order of the tools as well as
// which ones are there.
std::vector<std::string> names(const std::vector<Tool>& tools)
{
    std::vector<std::string> out;
    for (const auto& tool : tools)
        out.push_back(tool.name);
    return out;
}

// Keeps the order in which the events happened and returns copies, so the result does not depend
// on the step living on.
template <class T> std::vector<T> events_of(const Step& step)
{
    std::vector<T> found;
    for (const auto& event : step.events) {
        // get_if gives null when the variant holds another type, which is how the other events are
        // passed over.
        if (const auto* wanted = std::get_if<T>(&event))
            found.push_back(*wanted);
    }
    return found;
}

template <class T> bool has_event(const Step& step)
{
    return !events_of<T>(step).empty();
}

// Comparing this with a full vector also proves that no further notice came along.
std::vector<event::NoticeKind> notice_kinds(const Step& step)
{
    std::vector<event::NoticeKind> kinds;
    for (const auto& notice : events_of<event::Notice>(step))
        kinds.push_back(notice.kind);
    return kinds;
}

// A session past the handshake, its first list read from one page.
class ReadySession : public testing::Test {
protected:
    // Uses up ids 1 and 2 and leaves no request in flight, so the first request a test causes gets
    // id 3. The two ASSERT lines are fatal here: if the handshake breaks, the test body is not
    // run.
    void SetUp() override
    {
        session.start(t0);
        session.receive_line(answer(1, initialize_result("2025-11-25")), t0 + 1s);
        const auto step = session.receive_line(answer(2, page({ tool("get-sum"), tool("echo") })), t0 + 2s);
        ASSERT_TRUE(has_event<event::Ready>(step));
        ASSERT_EQ(session.state(), SessionState::Ready);
    }

    // ASSERT_TRUE cannot be used in a function that returns a value, so a refused call is recorded
    // with EXPECT_TRUE and a default CallStarted with id 0 is returned, rather than reading a
    // value that is not there.
    CallStarted call(std::string_view name, Instant at)
    {
        auto started = session.call_tool(name, { { "a", 2 }, { "b", 3 } }, at);
        EXPECT_TRUE(started.ok());
        return started.ok() ? started.value() : CallStarted {};
    }

    Session session { "0.3.2" };
};

TEST(SessionHandshake, AsksForTheCurrentRevisionWithNoCapabilities)
{
    Session session("0.3.2");
    const auto step = session.start(t0);
    ASSERT_EQ(step.outgoing.size(), 1u);
    // Both sides are compared as parsed values, so the line break and spaces inside the literal do
    // not matter.
    EXPECT_EQ(step.outgoing[0], Json::parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{
        "protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"Kestry","version":"0.3.2"}}})"));
    EXPECT_EQ(session.state(), SessionState::Initializing);
    // The state is no longer Idle, so a second start sends nothing and cannot put a second
    // "initialize" in flight.
    EXPECT_TRUE(session.start(t0).outgoing.empty()) << "started once";
}

// The parameter is the revision the server names in its answer.
class AcceptedVersion : public testing::TestWithParam<std::string> { };

TEST_P(AcceptedVersion, ThenInitializedAndTheFirstPage)
{
    Session session("1");
    session.start(t0);
    const auto step = session.receive_line(answer(1, initialize_result(GetParam())), t0 + 1s);
    // One answer produces two messages, and their order matters: the server is told the handshake
    // is done before it is asked for tools. The notification has no id and uses none up, so the
    // list request gets 2.
    ASSERT_EQ(step.outgoing.size(), 2u);
    EXPECT_EQ(step.outgoing[0], Json::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    EXPECT_EQ(step.outgoing[1], Json::parse(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})"));
    EXPECT_EQ(session.state(), SessionState::Listing);
    EXPECT_EQ(session.protocol_version(), GetParam());
    EXPECT_EQ(session.server_name(), "example");
    EXPECT_EQ(session.instructions(), "Use get-sum.");
}

// These values repeat k_accepted_protocol_versions by hand. A revision added there is not tested
// until it is added here too.
INSTANTIATE_TEST_SUITE_P(All, AcceptedVersion, testing::Values("2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "2025-11-25" becomes
        // "V2025_11_25".
        std::string name = "V" + info.param;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// `name` becomes the test's suffix, `line` is fed to the session as it stands, and `message_part`
// is text that must occur somewhere in the failure message.
struct RefusalCase {
    std::string name;
    std::string line;
    std::string message_part;
};

class HandshakeRefused : public testing::TestWithParam<RefusalCase> { };

// The reason reaches the caller twice, in the Failed event and through failure(), and the two must
// be the same text.
TEST_P(HandshakeRefused, FailsWithAClearMessageAndSendsNothingMore)
{
    Session session("1");
    session.start(t0);
    const auto step = session.receive_line(GetParam().line, t0 + 1s);
    EXPECT_TRUE(step.outgoing.empty()) << "no notifications/initialized";
    EXPECT_EQ(session.state(), SessionState::Failed);
    const auto failed = events_of<event::Failed>(step);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].message.find(GetParam().message_part), std::string::npos) << failed[0].message;
    EXPECT_EQ(session.failure(), failed[0].message);
}

// Each line answers id 1, the "initialize" request, so it is read as the handshake's answer and
// not as a stray one. The two unsupported revisions check different halves of the message: the
// revision the server named, and the list of those accepted. The error case checks that the
// server's own words are kept, with the code in brackets after them.
INSTANTIATE_TEST_SUITE_P(All, HandshakeRefused,
    testing::ValuesIn(std::vector<RefusalCase> {
        { "OlderUnknownRevision", answer(1, initialize_result("2024-10-07")),
            "\"2024-10-07\", which Kestry does not support" },
        { "NewerRevision", answer(1, initialize_result("2026-07-28")),
            "2025-11-25, 2025-06-18, 2025-03-26 and 2024-11-05" },
        { "NoRevision", answer(1, { { "capabilities", Json::object() } }), "names no protocol revision" },
        { "ResultNotAnObject", answer(1, "ok"), "not an object" },
        { "ErrorAnswer", encode(make_error(1, -32602, "Unsupported protocol version")),
            "Unsupported protocol version (error -32602)" },
    }),
    [](const auto& info) { return info.param.name; });

TEST(SessionListing, FollowsThreePagesOfCursors)
{
    Session session("1");
    session.start(t0);
    session.receive_line(answer(1, initialize_result("2025-11-25")), t0 + 1s);

    // A page with a cursor is answered at once by the request for the next one, under a new id:
    // page 2 leads to request 3, page 3 to request 4.
    auto step = session.receive_line(answer(2, page({ tool("a"), tool("b") }, "p2")), t0 + 2s);
    ASSERT_EQ(step.outgoing.size(), 1u);
    EXPECT_EQ(
        step.outgoing[0], Json::parse(R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":"p2"}})"));
    EXPECT_FALSE(has_event<event::Ready>(step));

    step = session.receive_line(answer(3, page({ tool("c") }, "p3")), t0 + 3s);
    ASSERT_EQ(step.outgoing.size(), 1u);
    EXPECT_EQ(step.outgoing[0]["params"], Json::parse(R"({"cursor":"p3"})"));
    EXPECT_TRUE(session.tools().empty()) << "no list until the last page";

    step = session.receive_line(answer(4, page({ tool("d") })), t0 + 4s);
    EXPECT_TRUE(step.outgoing.empty());
    EXPECT_EQ(events_of<event::Ready>(step).size(), 1u);
    EXPECT_EQ(session.state(), SessionState::Ready);
    // Pages are joined in the order they were read.
    EXPECT_EQ(names(session.tools()), (std::vector<std::string> { "a", "b", "c", "d" }));
}

// The three tools cover one with its fields filled in, one whose title sits only in its
// annotations, and one whose hint has the wrong type.
TEST(SessionListing, ReadsEveryToolField)
{
    Session session("1");
    session.start(t0);
    session.receive_line(answer(1, initialize_result("2025-11-25")), t0);
    const auto listed = Json::parse(R"({"tools":[
        {"name":"write_file","title":"Write file","description":"Writes a file.",
         "inputSchema":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]},
         "outputSchema":{"type":"object"},
         "annotations":{"readOnlyHint":false,"destructiveHint":true,"idempotentHint":true,"openWorldHint":false}},
        {"name":"get-sum","inputSchema":{"type":"object"},"annotations":{"title":"Sum","readOnlyHint":true}},
        {"name":"bare","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":"yes"}}]})");
    session.receive_line(answer(2, listed), t0);
    ASSERT_EQ(session.tools().size(), 3u);

    const auto& write = session.tools()[0];
    EXPECT_EQ(write.title, "Write file");
    EXPECT_EQ(write.description, "Writes a file.");
    EXPECT_EQ(write.input_schema, listed["tools"][0]["inputSchema"]);
    EXPECT_EQ(write.output_schema, Json::parse(R"({"type":"object"})"));
    // The values stand in the order the fields are declared: title, read-only, destructive,
    // idempotent, open-world. The title is absent because "Write file" is the tool's own title and
    // is not copied into the annotations.
    EXPECT_EQ(write.annotations, (ToolAnnotations { std::nullopt, false, true, true, false }));
    EXPECT_TRUE(write.destructive());
    EXPECT_TRUE(write.idempotent());
    EXPECT_FALSE(write.open_world());

    const auto& sum = session.tools()[1];
    EXPECT_EQ(sum.title, "Sum") << "the older annotations' title stands in";
    EXPECT_TRUE(sum.read_only());
    // The server gave no destructive hint, and its default is true; read_only() being true is what
    // overrides it.
    EXPECT_FALSE(sum.destructive()) << "a read-only tool destroys nothing";

    const auto& bare = session.tools()[2];
    EXPECT_FALSE(bare.annotations.read_only_hint) << "a hint that is no boolean is no hint";
    EXPECT_FALSE(bare.read_only());
    // Traced through: "yes" is dropped, so read_only() falls back to false, and destructive() is
    // then !false combined with its default of true.
    EXPECT_TRUE(bare.destructive()) << "the protocol's defaults assume the worst";
    EXPECT_TRUE(bare.open_world());
    EXPECT_TRUE(bare.output_schema.is_null());
    EXPECT_EQ(bare.description, "");
}

TEST(SessionListing, SkipsToolsItCannotOfferAndSaysWhy)
{
    Session session("1");
    session.start(t0);
    session.receive_line(answer(1, initialize_result("2025-11-25")), t0);
    // Only the first entry can be offered. The five after it are, in order, no object, without a
    // name, without a schema, with an empty name, and a second "ok".
    const auto step = session.receive_line(
        answer(2,
            page({ tool("ok"), Json("text"), { { "inputSchema", Json::object() } }, { { "name", "no-schema" } },
                { { "name", "" }, { "inputSchema", Json::object() } }, tool("ok") })),
        t0);
    // A repeated name neither replaces the first tool nor appears a second time.
    EXPECT_EQ(names(session.tools()), (std::vector<std::string> { "ok" }));
    const auto notices = events_of<event::Notice>(step);
    ASSERT_EQ(notices.size(), 5u);
    for (const auto& notice : notices)
        EXPECT_EQ(notice.kind, event::NoticeKind::SkippedTool);
    // Notices follow the order of the page, so index 2 is "no-schema" and index 4 is the repeated
    // "ok".
    EXPECT_NE(notices[2].text.find("\"no-schema\" has no input schema"), std::string::npos) << notices[2].text;
    EXPECT_NE(notices[4].text.find("twice"), std::string::npos) << notices[4].text;
    EXPECT_TRUE(has_event<event::Ready>(step));
}

TEST(SessionListing, ServerWithoutToolsIsReadyWithoutAList)
{
    Session session("1");
    session.start(t0);
    // The capabilities have "logging" but no "tools", so the handshake's answer leads straight to
    // Ready in the same step, with no list request sent.
    const auto step
        = session.receive_line(answer(1, initialize_result("2025-03-26", { { "logging", Json::object() } })), t0);
    ASSERT_EQ(step.outgoing.size(), 1u);
    EXPECT_EQ(step.outgoing[0]["method"], "notifications/initialized");
    EXPECT_TRUE(has_event<event::Ready>(step));
    EXPECT_TRUE(session.tools().empty());
}

TEST(SessionListing, RepeatedCursorEndsTheHandshake)
{
    Session session("1");
    session.start(t0);
    session.receive_line(answer(1, initialize_result("2025-11-25")), t0);
    session.receive_line(answer(2, page({ tool("a") }, "same")), t0);
    // The cursor "same" came with answer 2 and was sent in request 3. Getting it back means that
    // following it would ask for the same page again without end, so the session stops here, long
    // before k_max_tool_list_pages.
    const auto step = session.receive_line(answer(3, page({ tool("b") }, "same")), t0);
    EXPECT_TRUE(step.outgoing.empty());
    EXPECT_EQ(session.state(), SessionState::Failed);
    EXPECT_NE(session.failure().find("repeats"), std::string::npos);
}

// Before the first list is complete there is no earlier one to fall back on, so an error here ends
// the session. The same error on a relist is only a notice.
TEST(SessionListing, ErrorAnsweringTheFirstListEndsTheHandshake)
{
    Session session("1");
    session.start(t0);
    session.receive_line(answer(1, initialize_result("2025-11-25")), t0);
    session.receive_line(encode(make_error(2, -32603, "boom")), t0);
    EXPECT_EQ(session.state(), SessionState::Failed);
    EXPECT_NE(session.failure().find("could not list its tools: boom"), std::string::npos) << session.failure();
}

// The change is announced while "initialize" is still unanswered. The list is requested after that
// and so already reflects it; remembering the notice would cause a needless second listing once
// answer 2 arrives.
TEST(SessionListing, ChangeBeforeTheHandshakeEndsIsNotReadTwice)
{
    Session session("1");
    session.start(t0);
    const auto early = session.receive_line(R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})", t0);
    EXPECT_TRUE(early.outgoing.empty());
    session.receive_line(answer(1, initialize_result("2025-11-25")), t0);
    const auto step = session.receive_line(answer(2, page({ tool("a") })), t0);
    EXPECT_TRUE(step.outgoing.empty());
    EXPECT_TRUE(has_event<event::Ready>(step));
}

// Pages read before and after a change may not fit together, so they are thrown away and not
// merged. The restart waits until the page in flight, request 3, has been answered.
TEST(SessionListing, ChangeDuringTheListRestartsItFromTheFirstPage)
{
    Session session("1");
    session.start(t0);
    session.receive_line(answer(1, initialize_result("2025-11-25")), t0);
    session.receive_line(answer(2, page({ tool("old") }, "p2")), t0);
    EXPECT_TRUE(
        session.receive_line(R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})", t0).outgoing.empty())
        << "one listing at a time";
    auto step = session.receive_line(answer(3, page({ tool("old2") })), t0);
    ASSERT_EQ(step.outgoing.size(), 1u);
    // Empty params show that the new listing starts at the first page and does not resume from
    // cursor "p2".
    EXPECT_EQ(step.outgoing[0], Json::parse(R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{}})"));
    EXPECT_FALSE(has_event<event::Ready>(step));
    step = session.receive_line(answer(4, page({ tool("new") })), t0);
    EXPECT_TRUE(has_event<event::Ready>(step));
    // Neither "old" nor "old2" survives from the listing that was dropped.
    EXPECT_EQ(names(session.tools()), (std::vector<std::string> { "new" }));
}

TEST_F(ReadySession, ListChangedRelistsAndKeepsTheOldListMeanwhile)
{
    auto step = session.receive_line(R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})", t0 + 10s);
    ASSERT_EQ(step.outgoing.size(), 1u);
    EXPECT_EQ(step.outgoing[0], Json::parse(R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{}})"));
    EXPECT_EQ(names(session.tools()), (std::vector<std::string> { "get-sum", "echo" }));
    // This call takes id 4 while list request 3 is still open; answer 3 below must still find its
    // way to the listing.
    EXPECT_TRUE(session.call_tool("echo", Json::object(), t0 + 10s).ok()) << "calls go on during a relist";

    step = session.receive_line(answer(3, page({ tool("get-sum"), tool("get-env") })), t0 + 11s);
    EXPECT_TRUE(has_event<event::ToolsChanged>(step));
    // Ready is reported for the first list, ToolsChanged for a later one, so the caller can tell a
    // start from an update.
    EXPECT_FALSE(has_event<event::Ready>(step));
    EXPECT_EQ(names(session.tools()), (std::vector<std::string> { "get-sum", "get-env" }));
}

// The relist is request 3. Its failure costs only a notice, because the list from the fixture is
// still complete and usable.
TEST_F(ReadySession, FailedRelistKeepsTheLastList)
{
    session.receive_line(R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})", t0 + 10s);
    const auto step = session.receive_line(encode(make_error(3, -32603, "busy")), t0 + 11s);
    EXPECT_EQ(notice_kinds(step), (std::vector { event::NoticeKind::ListFailed }));
    EXPECT_EQ(session.state(), SessionState::Ready);
    EXPECT_EQ(names(session.tools()), (std::vector<std::string> { "get-sum", "echo" }));
}

TEST_F(ReadySession, AnswersPingAndRefusesOtherRequests)
{
    auto step = session.receive_line(R"({"jsonrpc":"2.0","id":"srv-7","method":"ping"})", t0 + 5s);
    ASSERT_EQ(step.outgoing.size(), 1u);
    // The server chooses the ids of its own requests, here a string, and the answer must return
    // the id unchanged in value and type.
    EXPECT_EQ(step.outgoing[0], Json::parse(R"({"jsonrpc":"2.0","id":"srv-7","result":{}})"));
    step = session.receive_line(R"({"jsonrpc":"2.0","id":8,"method":"sampling/createMessage","params":{}})", t0 + 5s);
    ASSERT_EQ(step.outgoing.size(), 1u);
    EXPECT_EQ(step.outgoing[0],
        Json::parse(R"({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"Method not found"}})"));
}

TEST_F(ReadySession, AnswerWithAnUnknownIdIsReportedAndChangesNothing)
{
    const auto started = call("get-sum", t0 + 5s);
    // Id 77 was never sent, which sets this apart from LateAnswer, where the id was once in use.
    // The call in flight must stay open and go on waiting.
    const auto step = session.receive_line(answer(77, { { "content", Json::array() } }), t0 + 6s);
    EXPECT_EQ(notice_kinds(step), (std::vector { event::NoticeKind::UnknownId }));
    EXPECT_NE(events_of<event::Notice>(step)[0].text.find("77"), std::string::npos);
    EXPECT_EQ(session.pending().size(), 1u);
    EXPECT_EQ(session.pending()[0].id, started.id);
}

// Servers may print plain text among their messages. Such a line is reported and dropped, and the
// session goes on.
TEST_F(ReadySession, LinesThatAreNoMessagesAreReported)
{
    const auto step = session.receive_line("Secure MCP Filesystem Server running on stdio", t0 + 5s);
    EXPECT_EQ(notice_kinds(step), (std::vector { event::NoticeKind::InvalidMessage }));
    EXPECT_TRUE(step.outgoing.empty());
    EXPECT_EQ(session.state(), SessionState::Ready);
}

TEST_F(ReadySession, CallCarriesItsIdAsProgressToken)
{
    const auto started = call("get-sum", t0 + 5s);
    EXPECT_EQ(started.id, 3);
    // The token is the number 3, equal to the request's id, which is how a later progress notice
    // is matched to this call.
    EXPECT_EQ(started.request, Json::parse(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{
        "name":"get-sum","arguments":{"a":2,"b":3},"_meta":{"progressToken":3}}})"));
    const auto step = session.receive_line(
        R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"The sum of 2 and 3 is 5."}]}})",
        t0 + 6s);
    const auto finished = events_of<event::CallFinished>(step);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].id, 3);
    EXPECT_EQ(std::get<Json>(finished[0].outcome)["content"][0]["text"], "The sum of 2 and 3 is 5.");
    EXPECT_TRUE(session.pending().empty());
}

TEST_F(ReadySession, CallErrorsComeBackAsErrors)
{
    call("get-sum", t0);
    auto step = session.receive_line(encode(make_error(3, -32602, "Unknown tool")), t0 + 1s);
    ASSERT_EQ(events_of<event::CallFinished>(step).size(), 1u);
    EXPECT_EQ(std::get<RpcError>(events_of<event::CallFinished>(step)[0].outcome).message, "Unknown tool");
    call("get-sum", t0);
    // The first call used id 3, so this one is 4. An array is no valid tool result, so the call
    // still finishes, but with an RpcError; the server sent no error code, and 0 stands in its
    // place.
    step = session.receive_line(answer(4, Json::array()), t0 + 1s);
    ASSERT_EQ(events_of<event::CallFinished>(step).size(), 1u);
    EXPECT_EQ(std::get<RpcError>(events_of<event::CallFinished>(step)[0].outcome).code, 0) << "not a result object";
}

TEST_F(ReadySession, CallsThatCannotBeSent)
{
    const auto unknown = session.call_tool("rm-rf", Json::object(), t0);
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().message.find("no tool named \"rm-rf\""), std::string::npos);
    // Arguments must be an object. An array is refused, while null in the next line is accepted.
    EXPECT_FALSE(session.call_tool("echo", Json::array({ 1 }), t0).ok());
    EXPECT_TRUE(session.call_tool("echo", nullptr, t0).ok()) << "no arguments is an empty object";
    // This session is still waiting for the answer to "initialize", so it is not Ready and has no
    // tools to call.
    Session starting("1");
    starting.start(t0);
    EXPECT_FALSE(starting.call_tool("echo", Json::object(), t0).ok());
}

TEST_F(ReadySession, CancelSendsTheNoticeAndIgnoresTheLateAnswer)
{
    const auto started = call("get-sum", t0);
    auto step = session.cancel_call(started.id, "The user stopped the reply");
    ASSERT_EQ(step.outgoing.size(), 1u);
    EXPECT_EQ(step.outgoing[0], Json::parse(R"({"jsonrpc":"2.0","method":"notifications/cancelled",
        "params":{"requestId":3,"reason":"The user stopped the reply"}})"));
    // The call is dropped as soon as it is cancelled, without waiting for the server to confirm.
    EXPECT_TRUE(session.pending().empty());
    step = session.receive_line(answer(started.id, { { "content", Json::array() } }), t0 + 1s);
    EXPECT_FALSE(has_event<event::CallFinished>(step)) << "a late answer is no answer";
    EXPECT_EQ(notice_kinds(step), (std::vector { event::NoticeKind::LateAnswer }));
    // The id is no longer in flight, so cancelling again sends no second notice.
    EXPECT_TRUE(session.cancel_call(started.id, "again").outgoing.empty());
}

// Id 1 is in flight but belongs to the handshake. cancel_call acts only on tool calls, so the
// request must still be pending afterwards.
TEST(SessionCancel, InitializeIsNeverCancelled)
{
    Session session("1");
    session.start(t0);
    EXPECT_TRUE(session.cancel_call(1, "stop").outgoing.empty());
    EXPECT_EQ(session.pending().size(), 1u);
}

TEST(SessionTime, HandshakeHasThirtySeconds)
{
    Session session("1");
    session.start(t0);
    const auto pending = session.pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].purpose, Purpose::Initialize);
    EXPECT_EQ(pending[0].method, "initialize");
    EXPECT_EQ(pending[0].sent_at, t0);
    EXPECT_EQ(pending[0].deadline, t0 + 30s);
    EXPECT_EQ(session.next_deadline(), t0 + 30s);

    EXPECT_TRUE(session.expire(t0 + 29s).events.empty());
    // The deadline itself already counts as too late: at 29 seconds nothing happens, at exactly 30
    // the request expires.
    const auto step = session.expire(t0 + 30s);
    EXPECT_TRUE(step.outgoing.empty()) << "initialize is never cancelled";
    ASSERT_EQ(events_of<event::Failed>(step).size(), 1u);
    EXPECT_EQ(events_of<event::Failed>(step)[0].message, "The server did not answer \"initialize\" within 30 seconds.");
    // With the session over nothing is in flight, so there is no deadline left to arm a timer for.
    EXPECT_FALSE(session.next_deadline());
}

TEST(SessionTime, EachListPageHasThirtySeconds)
{
    Session session("1");
    session.start(t0);
    // This answer also sends the first page request, so the page's limit runs from here: 20 + 30 =
    // 50 seconds, whatever the handshake has already used.
    session.receive_line(answer(1, initialize_result("2025-11-25")), t0 + 20s);
    EXPECT_EQ(session.next_deadline(), t0 + 50s) << "counted from the page's request";
    EXPECT_EQ(session.pending()[0].purpose, Purpose::ListTools);
    EXPECT_TRUE(session.expire(t0 + 49s).events.empty());
    session.expire(t0 + 50s);
    EXPECT_EQ(session.state(), SessionState::Failed);
}

TEST_F(ReadySession, RelistThatTimesOutKeepsTheLastList)
{
    session.receive_line(R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})", t0 + 10s);
    // The relist was requested at 10 seconds and expires at 10 + 30 = 40. Unlike "initialize", a
    // list request that times out is cancelled at the server, and the session stays Ready.
    const auto step = session.expire(t0 + 40s);
    EXPECT_EQ(notice_kinds(step), (std::vector { event::NoticeKind::ListFailed }));
    ASSERT_EQ(step.outgoing.size(), 1u);
    EXPECT_EQ(step.outgoing[0]["method"], "notifications/cancelled");
    EXPECT_EQ(session.state(), SessionState::Ready);
    EXPECT_EQ(names(session.tools()), (std::vector<std::string> { "get-sum", "echo" }));
}

TEST_F(ReadySession, CallWithoutProgressHasSixtySeconds)
{
    const auto started = call("get-sum", t0 + 100s);
    const auto pending = session.pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].purpose, Purpose::CallTool);
    EXPECT_EQ(pending[0].tool, "get-sum");
    EXPECT_EQ(pending[0].sent_at, t0 + 100s);
    EXPECT_EQ(pending[0].deadline, t0 + 160s);

    EXPECT_TRUE(session.expire(t0 + 159s).outgoing.empty());
    // A timeout does both halves of the work in one step: it tells the server to stop and tells
    // the caller that no answer will come. The deadline is 100 + 60 = 160 seconds.
    const auto step = session.expire(t0 + 160s);
    ASSERT_EQ(step.outgoing.size(), 1u);
    EXPECT_EQ(step.outgoing[0]["params"]["requestId"], started.id);
    const auto abandoned = events_of<event::CallAbandoned>(step);
    ASSERT_EQ(abandoned.size(), 1u);
    EXPECT_TRUE(abandoned[0].timed_out);
    EXPECT_EQ(abandoned[0].message, "The tool did not answer within 60 seconds.");
    EXPECT_EQ(session.state(), SessionState::Ready) << "one slow call does not end the session";
    // A call that timed out is remembered just like one the user cancelled, so its answer is late
    // and not unknown.
    const auto late = session.receive_line(answer(started.id, { { "content", Json::array() } }), t0 + 161s);
    EXPECT_EQ(notice_kinds(late), (std::vector { event::NoticeKind::LateAnswer }));
}

// The token goes out as a number, as the session sent it. "total" is left out altogether when not
// given.
std::string progress(std::int64_t token, double done, std::optional<double> total = std::nullopt)
{
    Json params = { { "progressToken", token }, { "progress", done }, { "message", "Reading" } };
    if (total)
        params["total"] = *total;
    return encode(make_notification("notifications/progress", params));
}

TEST_F(ReadySession, ProgressExtendsTheCallUpToTenMinutes)
{
    const auto started = call("get-sum", t0);
    // The minute starts again from the notice: 50 + 60 = 110 seconds, in place of the original 60.
    auto step = session.receive_line(progress(started.id, 1, 2), t0 + 50s);
    const auto reported = events_of<event::CallProgress>(step);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].id, started.id);
    EXPECT_EQ(reported[0].progress, 1);
    EXPECT_EQ(reported[0].total, 2);
    EXPECT_EQ(reported[0].message, "Reading");
    EXPECT_EQ(session.pending()[0].progress_at, t0 + 50s);
    EXPECT_EQ(session.next_deadline(), t0 + 110s);
    EXPECT_TRUE(session.expire(t0 + 100s).events.empty()) << "past the first minute, but progress came";

    // Progress every 50 seconds keeps it going until the ceiling.
    for (int i = 2; i <= 12; ++i)
        session.receive_line(progress(started.id, i), t0 + std::chrono::seconds(50 * i));
    // The last notice came at 50 * 12 = 600 seconds, which alone would allow 660. The ceiling
    // counts from the sending of the call and is not moved by progress, so the deadline stays at
    // 600.
    EXPECT_EQ(session.next_deadline(), t0 + 10min);
    EXPECT_TRUE(session.expire(t0 + 10min - 1s).events.empty());
    step = session.expire(t0 + 10min);
    const auto abandoned = events_of<event::CallAbandoned>(step);
    ASSERT_EQ(abandoned.size(), 1u);
    // The message names the limit that ran out, here the ceiling and not the 60 seconds without
    // progress.
    EXPECT_EQ(abandoned[0].message, "The tool took longer than 10 minutes.");
    ASSERT_EQ(step.outgoing.size(), 1u);
    EXPECT_EQ(step.outgoing[0]["params"]["reason"], "The tool took longer than 10 minutes.");
}

TEST_F(ReadySession, ProgressForNoCallOfOursChangesNothing)
{
    const auto started = call("get-sum", t0);
    // The lines are, in order: a token for an id not yet used, a negative token, the right token
    // as a string, and the right token with no "progress" value. The literals are wrapped in
    // std::string because the braced list needs one element type.
    for (const auto& line : { progress(started.id + 1, 1), progress(-5, 1),
             std::string(
                 R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"3","progress":1}})"),
             std::string(R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":3}})") }) {
        // Names the line being tried when a check in the loop fails.
        SCOPED_TRACE(line);
        EXPECT_TRUE(session.receive_line(line, t0 + 30s).events.empty());
    }
    // Had one of these notices been accepted at 30 seconds, the deadline would have moved to 90.
    EXPECT_EQ(session.next_deadline(), t0 + 60s);
}

TEST_F(ReadySession, FailureAbandonsEveryCallAndEndsTheSession)
{
    const auto first = call("get-sum", t0);
    const auto second = call("echo", t0);
    const auto step = session.fail("The server exited with status 1.");
    const auto abandoned = events_of<event::CallAbandoned>(step);
    ASSERT_EQ(abandoned.size(), 2u);
    // Calls are abandoned in the order of their ids, which is also the order they were sent in.
    EXPECT_EQ(abandoned[0].id, first.id);
    EXPECT_EQ(abandoned[1].id, second.id);
    EXPECT_FALSE(abandoned[0].timed_out);
    EXPECT_EQ(events_of<event::Failed>(step).size(), 1u);
    EXPECT_EQ(session.state(), SessionState::Failed);
    EXPECT_TRUE(session.pending().empty());
    // A ping is answered while the session is Ready; once it has failed, nothing more is sent to
    // the server.
    EXPECT_TRUE(session.receive_line(R"({"jsonrpc":"2.0","id":"x","method":"ping"})", t0).outgoing.empty());
    const auto refused = session.call_tool("echo", Json::object(), t0);
    ASSERT_FALSE(refused.ok());
    // A call refused after the failure gives the reason the session ended, so the user sees the
    // cause.
    EXPECT_EQ(refused.error().message, "The server exited with status 1.");
    // The end is reported once; a second failure adds no events.
    EXPECT_TRUE(session.fail("again").events.empty());
}

// Even a ping gets no answer before start() has been called, and the line does not move the
// session out of Idle.
TEST(SessionIdle, IgnoresLinesBeforeItStarts)
{
    Session session("1");
    EXPECT_TRUE(session.receive_line(R"({"jsonrpc":"2.0","id":"x","method":"ping"})", t0).outgoing.empty());
    EXPECT_EQ(session.state(), SessionState::Idle);
}

}
}
