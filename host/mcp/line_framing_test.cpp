/*
 * Checks how LineFramer turns chunks of a byte stream into lines, through feed(), finish() and the
 * status and sizes it reports. Table cases and exhaustive cuts show that chunk boundaries do not
 * change the result; later tests set small caps, feed lines of tens of megabytes, and end the
 * stream with and without a pending line. feed_all() carries one framer through several chunks, so
 * what one chunk leaves unfinished meets the next.
 */
#include "mcp/line_framing.h"

#include <chrono>
#include <gtest/gtest.h>

namespace kestry::mcp {
namespace {

using Lines = std::vector<std::string>;

// Joins the lines of all chunks in order and drops the status each feed() returns, so a test that
// cares about it asks the framer afterwards.
Lines feed_all(LineFramer& framer, const std::vector<std::string>& chunks)
{
    Lines lines;
    for (const auto& chunk : chunks) {
        auto framed = framer.feed(chunk);
        lines.insert(lines.end(), framed.lines.begin(), framed.lines.end());
    }
    return lines;
}

struct FramingCase {
    // Becomes part of the test's name through the generator below, so it must be unique and hold
    // only letters, digits or underscores.
    std::string name;
    std::vector<std::string> chunks;
    Lines lines;
};

class Framing : public testing::TestWithParam<FramingCase> { };

TEST_P(Framing, YieldsCompleteLines)
{
    LineFramer framer;
    EXPECT_EQ(feed_all(framer, GetParam().chunks), GetParam().lines);
    // A pending tail is no error while the stream may go on, so the status stays Open in the cases
    // that end in the middle of a line too.
    EXPECT_EQ(framer.status(), FramingStatus::Open);
}

// The UTF-8 case puts one character's three bytes in three chunks, which must be joined untouched.
// The NUL case passes explicit lengths, since a string built from the bare literal would stop at
// the NUL.
INSTANTIATE_TEST_SUITE_P(All, Framing,
    testing::ValuesIn(std::vector<FramingCase> {
        { "OneLine", { "{\"a\":1}\n" }, { "{\"a\":1}" } },
        { "TwoLinesInOneChunk", { "a\nb\n" }, { "a", "b" } },
        { "LineAcrossChunks", { "{\"a\"", ":", "1}\n" }, { "{\"a\":1}" } },
        { "CrLfStripped", { "a\r\nb\r\n" }, { "a", "b" } },
        { "CrAtChunkEndThenLf", { "a\r", "\nb\n" }, { "a", "b" } },
        { "CrInsideKept", { "a\rb\n" }, { "a\rb" } },
        { "OnlyOneCrStripped", { "a\r\r\n" }, { "a\r" } },
        { "EmptyLinesSkipped", { "\n\na\n\r\n\n" }, { "a" } },
        { "UnterminatedTailWaits", { "a\nb" }, { "a" } },
        { "TailCompletedLater", { "a\nb", "c\n" }, { "a", "bc" } },
        { "Utf8SplitInsideSequence", { "\"\xe2", "\x82", "\xac\"\n" }, { "\"\xe2\x82\xac\"" } },
        { "NulBytesKept", { std::string("a\0b\n", 4) }, { std::string("a\0b", 3) } },
        { "EmptyChunks", { "", "a", "", "\n", "" }, { "a" } },
    }),
    [](const auto& info) { return info.param.name; });

TEST(FramingSplits, EveryPairOfCutsGivesTheSameLines)
{
    // These 43 bytes hold "\r\n" ends, empty lines, a four-byte character, a lone "\r" and an
    // unterminated tail, so the cuts fall next to or inside each of them.
    const std::string input = "{\"id\":1}\r\n\n{\"t\":\"\xf0\x9f\x98\x80\"}\n\r\nx\ry\n{\"last\":true}";
    LineFramer whole;
    const Lines expected = whole.feed(input).lines;
    ASSERT_EQ(expected, (Lines { "{\"id\":1}", "{\"t\":\"\xf0\x9f\x98\x80\"}", "x\ry" }));
    for (std::size_t first = 0; first <= input.size(); ++first) {
        // Starting at `first` includes an empty middle chunk, and cuts at 0 and 43 include empty
        // outer ones: 990 pairs in all.
        for (std::size_t second = first; second <= input.size(); ++second) {
            SCOPED_TRACE(testing::Message() << "cuts at " << first << " and " << second);
            LineFramer framer;
            EXPECT_EQ(
                feed_all(framer, { input.substr(0, first), input.substr(first, second - first), input.substr(second) }),
                expected);
            EXPECT_EQ(framer.pending_size(), std::string_view("{\"last\":true}").size());
        }
    }
}

TEST(FramingSplits, ByteByByte)
{
    const std::string input = "a\r\nbb\n\nccc\n";
    LineFramer framer;
    std::vector<std::string> chunks;
    for (const char c : input)
        chunks.emplace_back(1, c);
    EXPECT_EQ(feed_all(framer, chunks), (Lines { "a", "bb", "ccc" }));
}

TEST(FramingCap, LineAtTheCapPassesOneByteMoreFails)
{
    LineFramer framer(8);
    EXPECT_EQ(framer.feed("12345678\n").lines, (Lines { "12345678" }));
    EXPECT_EQ(framer.feed("12345678\r\n").lines, (Lines { "12345678" })) << "the \"\\r\" is not part of the line";
    const auto over = framer.feed("123456789\n");
    EXPECT_TRUE(over.lines.empty());
    EXPECT_EQ(over.status, FramingStatus::LineTooLong);
}

TEST(FramingCap, LinesBeforeTheLongOneStillCome)
{
    LineFramer framer(4);
    // "efghij" is 6 bytes against a cap of 4, so "kl" after it is lost although it would fit.
    const auto framed = framer.feed("ab\ncd\nefghij\nkl\n");
    EXPECT_EQ(framed.lines, (Lines { "ab", "cd" }));
    EXPECT_EQ(framed.status, FramingStatus::LineTooLong);
}

TEST(FramingCap, FailsBeforeTheLineEndsAndThenReadsNothing)
{
    LineFramer framer(4);
    EXPECT_EQ(framer.feed("abcd").status, FramingStatus::Open);
    // Now 5 bytes are pending, the cap plus one. The "e" that follows shows the "\r" to be part of
    // the line, which makes 6.
    EXPECT_EQ(framer.feed("\r").status, FramingStatus::Open) << "a \"\\r\" may still end the line";
    EXPECT_EQ(framer.feed("e").status, FramingStatus::LineTooLong);
    EXPECT_EQ(framer.pending_size(), 0u) << "the long line's bytes are let go";
    const auto after = framer.feed("ok\n");
    EXPECT_TRUE(after.lines.empty());
    EXPECT_EQ(after.status, FramingStatus::LineTooLong);
    EXPECT_EQ(framer.finish(), FramingStatus::LineTooLong) << "the end does not hide the error";
}

TEST(FramingCap, FortyMegabyteLineStopsAtTheCapWithBoundedMemory)
{
    constexpr std::size_t chunk_size = 64 * 1024;
    const std::string chunk(chunk_size, 'x');
    LineFramer framer;
    const std::string head = "{\"id\":1}\n";
    EXPECT_EQ(framer.feed(head).lines, (Lines { "{\"id\":1}" }));
    std::size_t fed = 0;
    std::size_t largest_capacity = 0;
    FramingStatus status = FramingStatus::Open;
    while (fed < 40'000'000 && status == FramingStatus::Open) {
        status = framer.feed(chunk).status;
        fed += chunk_size;
        // Sampled after each chunk, because the framer lets the kept bytes go once the line is too
        // long, and a single look at the end would miss the peak.
        largest_capacity = std::max(largest_capacity, framer.pending_capacity());
    }
    // 512 chunks fill the cap exactly and the 513th breaks it, at 33,619,968 bytes, well under the
    // 40,000,000 that would end the loop anyway.
    EXPECT_EQ(status, FramingStatus::LineTooLong);
    // The chunk that carried the line past the cap is the one that failed.
    EXPECT_EQ(fed, (k_max_line_length / chunk_size + 1) * chunk_size);
    EXPECT_LE(largest_capacity, k_max_line_length + 1);
    EXPECT_NE(framing_status_message(status).find("32 MiB"), std::string::npos);
}

TEST(FramingCap, LineOfExactlyThirtyTwoMebibytesPasses)
{
    LineFramer framer;
    const std::string line(k_max_line_length, 'y');
    std::vector<std::string> lines;
    // Feeds 33 whole pieces and a last one of 554,432 bytes, which substr() shortens; the line
    // then stands exactly at the cap without a line feed.
    for (std::size_t offset = 0; offset < line.size(); offset += 1'000'000) {
        auto framed = framer.feed(std::string_view(line).substr(offset, 1'000'000));
        ASSERT_EQ(framed.status, FramingStatus::Open);
        ASSERT_TRUE(framed.lines.empty());
    }
    EXPECT_LE(framer.pending_capacity(), k_max_line_length + 1);
    const auto framed = framer.feed("\r\n");
    ASSERT_EQ(framed.lines.size(), 1u);
    EXPECT_EQ(framed.lines[0].size(), k_max_line_length);
    EXPECT_EQ(framed.status, FramingStatus::Open);
}

TEST(FramingCost, LongLineInSmallChunksTakesLinearTime)
{
    // Scanning the kept part of the line again for each chunk would read
    // about 60 GB here and take minutes.
    constexpr std::size_t chunk_size = 4096;
    constexpr std::size_t line_size = 30 * 1024 * 1024;
    const std::string chunk(chunk_size, 'z');
    LineFramer framer;
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t fed = 0; fed < line_size; fed += chunk_size)
        ASSERT_TRUE(framer.feed(chunk).lines.empty());
    const auto framed = framer.feed("\n");
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_EQ(framed.lines.size(), 1u);
    EXPECT_EQ(framed.lines[0].size(), line_size);
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(FramingEnd, SaysWhetherAMessageWasCutOff)
{
    LineFramer clean;
    clean.feed("a\n");
    EXPECT_EQ(clean.finish(), FramingStatus::Ended);
    LineFramer cut;
    cut.feed("a\n{\"id\":");
    EXPECT_EQ(cut.finish(), FramingStatus::EndedMidLine);
    EXPECT_TRUE(cut.feed("1}\n").lines.empty()) << "nothing is read after the end";
    EXPECT_NE(framing_status_message(FramingStatus::EndedMidLine).find("middle of a message"), std::string::npos);
}

}
}
