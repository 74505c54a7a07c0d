/*
 * Feeds SseParser literal streams and compares the events it appends. Each StreamCase runs twice,
 * once in its own chunks and once byte by byte, and both must give the same list. The EventLimit
 * tests use a limit of 16 bytes to show that an oversized event stops the parser for good, while
 * many small events pass.
 */
#include "mcp/sse_parser.h"

#include <gtest/gtest.h>

namespace kestry::mcp {
namespace {

using Events = std::vector<SseEvent>;

SseEvent message(std::string data, std::string id = "")
{
    return SseEvent { "message", std::move(data), std::move(id) };
}

struct StreamCase {
    std::string name;
    std::vector<std::string> chunks;
    Events events;
};

class EventStream : public testing::TestWithParam<StreamCase> { };

TEST_P(EventStream, YieldsCompleteEvents)
{
    // Far above what any case holds, so each feed must return Ok.
    SseParser parser(1024);
    Events events;
    for (const auto& chunk : GetParam().chunks)
        EXPECT_EQ(parser.feed(chunk, events), SseParser::Status::Ok);
    EXPECT_EQ(events, GetParam().events);
}

// Every stream also arrives one byte at a time: where the network splits
// it must change nothing.
TEST_P(EventStream, YieldsTheSameEventsByteByByte)
{
    std::string whole;
    for (const auto& chunk : GetParam().chunks)
        whole += chunk;
    SseParser parser(1024);
    Events events;
    // The view covers only the loop variable, so the parser has to copy each byte before feed
    // returns.
    for (const char c : whole)
        EXPECT_EQ(parser.feed(std::string_view(&c, 1), events), SseParser::Status::Ok);
    EXPECT_EQ(events, GetParam().events);
}

// In MixedLineEnds the last "\r" is the empty line that dispatches, and the "\n" after it is
// swallowed. The NUL case passes its length, 17, because a plain literal would be cut at the NUL.
// "\xBF" stands apart from "data" because the hex escape would otherwise take in the "da". A
// second byte-order mark becomes part of the field name, which is then unknown, so no event comes
// out.
INSTANTIATE_TEST_SUITE_P(All, EventStream,
    testing::ValuesIn(std::vector<StreamCase> {
        { "OneEvent", { "data: {\"a\":1}\n\n" }, { message("{\"a\":1}") } },
        { "EventAcrossChunks", { "da", "ta: {\"a\"", ":1}\n", "\n" }, { message("{\"a\":1}") } },
        { "CrLfSplitAcrossChunks", { "data: x\r", "\n\r", "\n" }, { message("x") } },
        { "LoneCarriageReturns", { "data: x\r\rdata: y\r\r" }, { message("x"), message("y") } },
        { "MixedLineEnds", { "data: a\r\ndata: b\ndata: c\r\r\n" }, { message("a\nb\nc") } },
        { "DataLinesJoined", { "data: one\ndata: two\n\n" }, { message("one\ntwo") } },
        { "NoSpaceAfterColon", { "data:x\n\n" }, { message("x") } },
        { "OnlyOneSpaceRemoved", { "data:  x\n\n" }, { message(" x") } },
        { "CommentsIgnored", { ": keep-alive\n\n: ping\ndata: x\n\n" }, { message("x") } },
        { "EventWithoutDataDropped", { "event: message\nid: 1\n\ndata: x\n\n" }, { message("x", "1") } },
        { "NamedEvent", { "event: endpoint\ndata: /m\n\n" }, { SseEvent { "endpoint", "/m", "" } } },
        { "EventTypeResetAfterDispatch", { "event: other\ndata: a\n\ndata: b\n\n" },
            { SseEvent { "other", "a", "" }, message("b") } },
        { "IdCarriesOver", { "id: 7\ndata: a\n\ndata: b\n\n" }, { message("a", "7"), message("b", "7") } },
        { "IdWithNulIgnored", { "id: 7\ndata: a\n\n", std::string("id: 8\0x\ndata: b\n\n", 17) },
            { message("a", "7"), message("b", "7") } },
        { "EmptyDataLineMakesAnEvent", { "data\n\n" }, { message("") } },
        { "UnknownFieldsIgnored", { "retry: 10\nfoo: bar\ndata: x\n\n" }, { message("x") } },
        { "ByteOrderMarkSkipped",
            { "\xEF\xBB",
                "\xBF"
                "data: x\n\n" },
            { message("x") } },
        { "OnlyTheFirstByteOrderMarkSkipped",
            { "\xEF\xBB\xBF\xEF\xBB\xBF"
              "data: x\n\n" },
            {} },
        { "UnfinishedEventHeldBack", { "data: x\n" }, {} },
        { "MultiByteCharacterSplit", { "data: \xC3", "\xA9\n\n" }, { message("\xC3\xA9") } },
    }),
    [](const auto& info) { return info.param.name; });

struct LimitCase {
    std::string name;
    std::string stream;
};

class EventLimit : public testing::TestWithParam<LimitCase> { };

TEST_P(EventLimit, RefusesAnEventOverTheLimit)
{
    // For ManyShortDataLines the first line leaves 5 bytes of data, the second reaches 11 + 5 = 16
    // and passes, and the third fails at 11 + 11 = 22.
    SseParser parser(16);
    Events events;
    EXPECT_EQ(parser.feed(GetParam().stream, events), SseParser::Status::TooLarge);
    // Nothing more is read once the limit is passed.
    EXPECT_EQ(parser.feed("data: x\n\n", events), SseParser::Status::TooLarge);
    // No case has an empty line before the limit is passed, so nothing was dispatched, and the
    // small event fed afterwards must not appear either.
    EXPECT_TRUE(events.empty());
}

INSTANTIATE_TEST_SUITE_P(All, EventLimit,
    testing::ValuesIn(std::vector<LimitCase> {
        { "OneLongLine", "data: " + std::string(32, 'x') },
        { "ManyShortDataLines", "data: 12345\ndata: 12345\ndata: 12345\ndata: 12345\n" },
        { "LongLineWithoutEnd", std::string(40, 'x') },
    }),
    [](const auto& info) { return info.param.name; });

// The parameterized suite is registered as "All/EventLimit", so this plain test can share its
// name.
TEST(EventLimit, EventsUnderTheLimitPassOneAfterAnother)
{
    // The limit is per event: a long stream of small ones is fine.
    SseParser parser(16);
    Events events;
    // Each line is exactly 16 bytes, and only more than 16 is refused. The empty line clears the
    // data, so the next event starts counting from zero.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(parser.feed("data: 0123456789\n\n", events), SseParser::Status::Ok);
    EXPECT_EQ(events.size(), 100u);
}

}
}
