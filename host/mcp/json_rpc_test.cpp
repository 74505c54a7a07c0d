/*
 * Checks both directions of the JSON-RPC code and the bookkeeping between them, with literal lines
 * and made-up times in place of a server and a clock. Two tables drive the broad checks: one maps
 * a line to the kind of message it becomes, the other maps a built message to its exact text.
 * Single tests then look at what the tables leave out, such as the fields kept, the depth limit
 * and the order in which ids are added, cancelled and taken.
 */
#include "mcp/json_rpc.h"

#include <gtest/gtest.h>

namespace kestry::mcp {
namespace {

using namespace std::chrono_literals;

// Splits Response into Result and Error, which the Message variant keeps under one type, so a
// table row can name either.
enum class Kind {
    Result,
    Error,
    Request,
    Notification,
    Invalid,
};

// Whatever matches none of the checks counts as Invalid, so a new alternative in Message needs its
// own check here or it would be reported as that.
Kind kind_of(const Message& message)
{
    if (const auto* response = std::get_if<Response>(&message))
        return response->is_error() ? Kind::Error : Kind::Result;
    if (std::holds_alternative<Request>(message))
        return Kind::Request;
    if (std::holds_alternative<Notification>(message))
        return Kind::Notification;
    return Kind::Invalid;
}

struct ClassifyCase {
    // Becomes part of the GoogleTest name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    std::string name;
    std::string line;
    Kind kind;
};

class Classify : public testing::TestWithParam<ClassifyCase> { };

TEST_P(Classify, SortsEachLine)
{
    const auto message = classify(GetParam().line);
    EXPECT_EQ(kind_of(message), GetParam().kind);
    // A refusal must also say why, as the reason is all that an Invalid carries.
    if (const auto* invalid = std::get_if<Invalid>(&message)) {
        EXPECT_FALSE(invalid->reason.empty());
    }
}

// Rows whose names start with "Error_" expect Invalid; "Error", "ErrorWithNullId" and
// "ErrorNotAnObject" are well-formed error responses. Several rows mark the two sides of a rule: a
// null id passes with an error but not with a result or a method, and a result may be the number 7
// while params may not be text. Raw invalid UTF-8 is refused on the way in, though encode replaces
// it on the way out.
INSTANTIATE_TEST_SUITE_P(All, Classify,
    testing::ValuesIn(std::vector<ClassifyCase> {
        { "Result", R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})", Kind::Result },
        { "ResultWithStringId", R"({"jsonrpc":"2.0","id":"a-1","result":{}})", Kind::Result },
        { "ResultThatIsNotAnObject", R"({"jsonrpc":"2.0","id":1,"result":7})", Kind::Result },
        { "Error", R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Unknown tool"}})", Kind::Error },
        { "ErrorWithNullId", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})",
            Kind::Error },
        { "ErrorNotAnObject", R"({"jsonrpc":"2.0","id":2,"error":"boom"})", Kind::Error },
        { "Ping", R"({"jsonrpc":"2.0","id":7,"method":"ping"})", Kind::Request },
        { "RequestWithStringId", R"({"jsonrpc":"2.0","id":"s1","method":"roots/list","params":{}})", Kind::Request },
        { "ListChanged", R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})", Kind::Notification },
        { "Progress",
            R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":4,"progress":1}})",
            Kind::Notification },
        { "SurroundingWhiteSpace", " \t{\"jsonrpc\":\"2.0\",\"method\":\"x\"} ", Kind::Notification },
        { "Error_NotJson", "Server started on stdio", Kind::Invalid },
        { "Error_EmptyLine", "", Kind::Invalid },
        { "Error_TrailingText", R"({"jsonrpc":"2.0","method":"x"} y)", Kind::Invalid },
        { "Error_Batch", R"([{"jsonrpc":"2.0","method":"x"}])", Kind::Invalid },
        { "Error_Number", "42", Kind::Invalid },
        { "Error_NoVersion", R"({"id":1,"result":{}})", Kind::Invalid },
        { "Error_WrongVersion", R"({"jsonrpc":"1.0","id":1,"result":{}})", Kind::Invalid },
        { "Error_MethodNotText", R"({"jsonrpc":"2.0","id":1,"method":3})", Kind::Invalid },
        { "Error_ParamsText", R"({"jsonrpc":"2.0","method":"x","params":"p"})", Kind::Invalid },
        { "Error_RequestIdNull", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", Kind::Invalid },
        { "Error_RequestIdFraction", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", Kind::Invalid },
        { "Error_ResultAndError", R"({"jsonrpc":"2.0","id":1,"result":{},"error":{"code":1,"message":"m"}})",
            Kind::Invalid },
        { "Error_NeitherResultNorError", R"({"jsonrpc":"2.0","id":1})", Kind::Invalid },
        { "Error_ResultWithNullId", R"({"jsonrpc":"2.0","id":null,"result":{}})", Kind::Invalid },
        { "Error_ResultWithObjectId", R"({"jsonrpc":"2.0","id":{},"result":{}})", Kind::Invalid },
        { "Error_NeitherMethodNorId", R"({"jsonrpc":"2.0","result":{}})", Kind::Invalid },
        { "Error_InvalidUtf8", "{\"jsonrpc\":\"2.0\",\"method\":\"\xff\"}", Kind::Invalid },
    }),
    [](const auto& info) { return info.param.name; });

// The id is compared as Json, so a string id has to stay a string, and the nested result has to
// arrive whole.
TEST(ClassifyFields, ResponseKeepsIdAndResult)
{
    const auto message = classify(R"({"jsonrpc":"2.0","id":"x-9","result":{"content":[{"type":"text","text":"5"}]}})");
    const auto& response = std::get<Response>(message);
    EXPECT_EQ(response.id, Json("x-9"));
    EXPECT_EQ(std::get<Json>(response.outcome), Json::parse(R"({"content":[{"type":"text","text":"5"}]})"));
}

TEST(ClassifyFields, ErrorKeepsCodeMessageAndData)
{
    const auto message = classify(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Bad","data":[1]}})");
    const auto& response = std::get<Response>(message);
    // Compares all the fields at once through the defaulted operator== of RpcError.
    EXPECT_EQ(std::get<RpcError>(response.outcome), (RpcError { -32602, "Bad", Json::array({ 1 }) }));
}

// The code is text and the message is missing, so both fall back: code 0 and a stock message. It
// must still be a Response, or the request with id 3 would be left without its answer.
TEST(ClassifyFields, ErrorTheServerDidNotDescribeStillAnswers)
{
    const auto message = classify(R"({"jsonrpc":"2.0","id":3,"error":{"code":"x"}})");
    const auto& error = std::get<RpcError>(std::get<Response>(message).outcome);
    EXPECT_EQ(error.code, 0);
    EXPECT_FALSE(error.message.empty());
}

TEST(ClassifyFields, RequestAndNotificationKeepMethodAndParams)
{
    // Stored by value, because the variant that classify returns is gone at the end of the
    // statement. A std::get for the wrong kind throws, which fails the test.
    const auto request = std::get<Request>(classify(R"({"jsonrpc":"2.0","id":5,"method":"ping"})"));
    EXPECT_EQ(request.id, Json(5));
    EXPECT_EQ(request.method, "ping");
    // Params left out stay null and do not turn into an empty object.
    EXPECT_TRUE(request.params.is_null());
    const auto notification = std::get<Notification>(
        classify(R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":4,"progress":1}})"));
    EXPECT_EQ(notification.method, "notifications/progress");
    EXPECT_EQ(notification.params, Json::parse(R"({"progressToken":4,"progress":1})"));
}

TEST(ClassifyDepth, DeepNestingIsRefusedBeforeParsing)
{
    // The outer brace is a level too, so the text is depth + 1 deep: 511 brackets reach the limit
    // of 512 and pass, while 512 make 513 and are refused.
    const auto nested = [](std::size_t depth) {
        return R"({"jsonrpc":"2.0","id":1,"result":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    EXPECT_EQ(kind_of(classify(nested(k_max_json_depth - 1))), Kind::Result);
    EXPECT_EQ(kind_of(classify(nested(k_max_json_depth))), Kind::Invalid);
    // The scan gives up at the 513th bracket, so the length of the line does not matter.
    EXPECT_EQ(kind_of(classify(std::string(10'000'000, '['))), Kind::Invalid);
    // Brackets inside strings, escaped quotes included, are not nesting.
    const std::string quoted = R"({"jsonrpc":"2.0","method":"x","params":{"s":"\")" + std::string(5000, '[') + "\"}}";
    // The 5000 brackets follow an escaped quote. If the scan took that quote for the end of the
    // string, they would count as nesting and pass the limit.
    EXPECT_EQ(kind_of(classify(quoted)), Kind::Notification);
}

TEST(Encode, CompactOneLineAndInvalidUtf8Replaced)
{
    const Json message = { { "jsonrpc", "2.0" }, { "method", "m" }, { "params", { { "t", "a\nb\xff" } } } };
    // The line break becomes a backslash and an n, and the stray byte 0xff becomes the three bytes
    // of U+FFFD.
    EXPECT_EQ(encode(message), "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"t\":\"a\\nb\xef\xbf\xbd\"}}");
    const auto line = encode_line(message);
    EXPECT_EQ(line.back(), '\n');
    // The first line break found is also the last character, so a reader that splits on line
    // breaks gets exactly one message.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
}

struct BuildCase {
    std::string name;
    Json built;
    std::string text;
};

class Build : public testing::TestWithParam<BuildCase> { };

// Compares text, not Json values, so a member that is added, dropped or written in another form
// shows up.
TEST_P(Build, ExactText)
{
    EXPECT_EQ(encode(GetParam().built), GetParam().text);
}

// The expected members are in alphabetical order because nlohmann::json keeps object keys sorted,
// whatever order the builders list them in; thus "reason" precedes "requestId". A request without
// arguments still sends an empty params object, while a notification leaves the member out.
INSTANTIATE_TEST_SUITE_P(All, Build,
    testing::ValuesIn(std::vector<BuildCase> {
        { "Request", make_request(2, "tools/list"), R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})" },
        { "RequestWithParams", make_request(3, "tools/list", { { "cursor", "p2" } }),
            R"({"id":3,"jsonrpc":"2.0","method":"tools/list","params":{"cursor":"p2"}})" },
        { "NotificationWithoutParams", make_notification("notifications/initialized"),
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})" },
        { "Cancelled", make_cancelled(4, "The user stopped the reply"),
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"The user stopped the reply","requestId":4}})" },
        { "ResultEchoesAStringId", make_result("srv-1", Json::object()),
            R"({"id":"srv-1","jsonrpc":"2.0","result":{}})" },
        { "Error", make_error(9, k_method_not_found, "Method not found"),
            R"({"error":{"code":-32601,"message":"Method not found"},"id":9,"jsonrpc":"2.0"})" },
    }),
    [](const auto& info) { return info.param.name; });

// Goes from line to answer, so it also shows that a string id survives the trip. Comparing parsed
// values makes member order irrelevant.
TEST(AnswerRequest, PingGetsAnEmptyObject)
{
    const auto request = std::get<Request>(classify(R"({"jsonrpc":"2.0","id":"p-1","method":"ping"})"));
    EXPECT_EQ(answer_request(request), Json::parse(R"({"jsonrpc":"2.0","id":"p-1","result":{}})"));
}

TEST(AnswerRequest, AnythingElseIsMethodNotFound)
{
    // "pong" is close to the one method that is answered, and the others are real requests a
    // server may send.
    for (const auto* method : { "sampling/createMessage", "roots/list", "elicitation/create", "pong" }) {
        SCOPED_TRACE(method);
        const Request request { 12, method, Json::object() };
        const auto answer = answer_request(request);
        EXPECT_EQ(answer["id"], Json(12));
        EXPECT_EQ(answer["error"]["code"], Json(-32601));
        // An answer with both members would be refused by this code's own classify_message.
        EXPECT_FALSE(answer.contains("result"));
    }
}

// A fixed base for the send times: the tests add seconds to it, so no result depends on when they
// run.
const Instant t0 = Instant {} + 1000s;

TEST(PendingRequests, IdsIncreaseFromOne)
{
    PendingRequests pending;
    EXPECT_EQ(pending.add("initialize", t0), 1);
    EXPECT_EQ(pending.add("tools/list", t0 + 1s), 2);
    EXPECT_EQ(pending.add("tools/call", t0 + 2s), 3);
    EXPECT_EQ(pending.size(), 3u);
}

TEST(PendingRequests, MatchesAnAnswerOnceByIntegerId)
{
    PendingRequests pending;
    // The returned ids are ignored here, since a new object gives out 1 and then 2.
    pending.add("initialize", t0);
    pending.add("tools/list", t0 + 5s);
    const auto taken = pending.take(Json(2));
    // Asserts, so that the test stops before the lines below read an entry that is not there.
    ASSERT_EQ(taken.match, PendingRequests::Match::Found);
    EXPECT_EQ(taken.entry->method, "tools/list");
    EXPECT_EQ(taken.entry->sent_at, t0 + 5s);
    EXPECT_EQ(pending.take(Json(2)).match, PendingRequests::Match::UnknownId) << "answered already";
    EXPECT_EQ(pending.size(), 1u);
}

TEST(PendingRequests, UnknownIdsAreReportedAsSuch)
{
    PendingRequests pending;
    pending.add("initialize", t0);
    // Id 1 is in flight, and "1" and 1.0 would match it if they were converted. The last value is
    // the largest unsigned 64-bit number, which does not fit the signed key.
    for (const auto& id : { Json(99), Json("1"), Json(1.0), Json(nullptr), Json(-1), Json(18446744073709551615ull) }) {
        SCOPED_TRACE(id.dump());
        const auto taken = pending.take(id);
        EXPECT_EQ(taken.match, PendingRequests::Match::UnknownId);
        EXPECT_FALSE(taken.entry);
    }
    EXPECT_EQ(pending.size(), 1u) << "the real request is still in flight";
}

// The order matters: the first take uses up the remembered cancellation, so the same id is unknown
// to the second.
TEST(PendingRequests, LateAnswerToACancelledRequestIsIgnoredOnce)
{
    PendingRequests pending;
    const auto id = pending.add("tools/call", t0);
    EXPECT_TRUE(pending.cancel(id));
    EXPECT_EQ(pending.find(id), nullptr);
    EXPECT_FALSE(pending.cancel(id)) << "no longer in flight";
    EXPECT_EQ(pending.take(Json(id)).match, PendingRequests::Match::Cancelled);
    EXPECT_EQ(pending.take(Json(id)).match, PendingRequests::Match::UnknownId);
}

TEST(PendingRequests, RemembersOnlyTheLatestCancellations)
{
    PendingRequests pending;
    std::vector<std::int64_t> ids;
    // Makes 266 requests, ten more than are remembered. Cancelling them in order pushes out ids 1
    // to 10 and keeps 11 to 266.
    for (std::size_t i = 0; i < k_remembered_cancellations + 10; ++i)
        ids.push_back(pending.add("tools/call", t0));
    for (const auto id : ids)
        pending.cancel(id);
    EXPECT_EQ(pending.take(Json(ids.front())).match, PendingRequests::Match::UnknownId);
    EXPECT_EQ(pending.take(Json(ids.back())).match, PendingRequests::Match::Cancelled);
    // Index 10 holds id 11, the oldest still remembered, so this pins the limit exactly. Taking
    // the newest id just before removed only that one.
    EXPECT_EQ(pending.take(Json(ids[10])).match, PendingRequests::Match::Cancelled);
}

}
}
