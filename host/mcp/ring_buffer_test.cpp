/*
 * Checks which bytes RingBuffer keeps as more is appended, and what text() and last_lines() make
 * of them. Random chunkings are compared with the plain tail of everything written; table cases
 * place the cut inside UTF-8 sequences of two, three and four bytes, and others pick lines for a
 * status display. Small capacities make the loss of old bytes happen within a few characters.
 */
#include "mcp/ring_buffer.h"

#include <gtest/gtest.h>
#include <random>

namespace kestry::mcp {
namespace {

TEST(RingBuffer, KeepsEverythingUnderItsCapacity)
{
    RingBuffer ring;
    ring.append("npm warn exec The following package was not found\n");
    ring.append("Server running on stdio\n");
    EXPECT_EQ(ring.text(), "npm warn exec The following package was not found\nServer running on stdio\n");
    EXPECT_FALSE(ring.dropped());
    EXPECT_EQ(ring.capacity(), 64u * 1024);
}

TEST(RingBuffer, KeepsTheLastSixtyFourKibibytes)
{
    RingBuffer ring;
    std::string written;
    // The lines are 7 to 11 bytes long and do not fill the capacity evenly, so a write also
    // straddles the end of the store.
    for (int i = 0; written.size() < 200 * 1024; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        written += line;
        ring.append(line);
    }
    EXPECT_EQ(ring.size(), 64u * 1024);
    EXPECT_TRUE(ring.dropped());
    EXPECT_EQ(ring.text(), written.substr(written.size() - 64 * 1024));
}

TEST(RingBuffer, AnyChunkingKeepsTheSameTail)
{
    // A fixed seed makes each run use the same lengths, so a failure can be repeated.
    std::mt19937 random(7);
    std::string written;
    for (int i = 0; i < 500; ++i)
        written += static_cast<char>('a' + i % 26);
    for (const std::size_t capacity : { 1u, 10u, 37u, 64u }) {
        for (int round = 0; round < 50; ++round) {
            SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", round " << round);
            RingBuffer ring(capacity);
            for (std::size_t offset = 0; offset < written.size();) {
                // Lengths run from 0 to twice the capacity plus one, which covers empty appends,
                // partial ones and ones that replace the whole ring.
                const std::size_t length
                    = std::min<std::size_t>(random() % (2 * capacity + 2), written.size() - offset);
                ring.append(std::string_view(written).substr(offset, length));
                offset += length;
            }
            // The 500 letters exceed each capacity, and all are ASCII, so text() trims nothing.
            EXPECT_EQ(ring.text(), written.substr(written.size() - capacity));
        }
    }
}

TEST(RingBuffer, OneWriteLargerThanTheRing)
{
    RingBuffer ring(4);
    ring.append("ab");
    // Six bytes into a ring of 4 replace its content outright: "ab" and "cd" are lost.
    ring.append("cdefgh");
    EXPECT_EQ(ring.text(), "efgh");
    EXPECT_TRUE(ring.dropped());
    RingBuffer exact(4);
    exact.append("wxyz");
    EXPECT_EQ(exact.text(), "wxyz");
    EXPECT_FALSE(exact.dropped()) << "filled, not overrun";
}

struct CutCase {
    std::string name;
    std::string written;
    std::string text;
};

class RingBufferCut : public testing::TestWithParam<CutCase> { };

// A ring of 8 bytes: the first byte kept may be in the middle of a sequence.
TEST_P(RingBufferCut, StartsAtASequenceStartWhenItCan)
{
    // "CutAfterLeadOfThree" writes 10 bytes, so the ring keeps the last 8: two continuation bytes
    // and "abcdef". text() drops the two.
    RingBuffer ring(8);
    ring.append(GetParam().written);
    EXPECT_EQ(ring.text(), GetParam().text);
}

// The hex escapes and the letters after them are separate literals, since "a" to "f" would be read
// as more hex digits. In "LongRunOfContinuationsKept" five continuation bytes lead the 8 kept, too
// many for the rest of one cut sequence, and so they stay.
INSTANTIATE_TEST_SUITE_P(All, RingBufferCut,
    testing::ValuesIn(std::vector<CutCase> {
        { "CutAfterLeadOfTwo",
            "xx\xc3\xa9"
            "abcdefg",
            "abcdefg" },
        { "CutAfterLeadOfThree",
            "x\xe2\x82\xac"
            "abcdef",
            "abcdef" },
        { "CutTwoIntoThree",
            "\xe2\x82\xac"
            "abcdefg",
            "abcdefg" },
        { "CutAfterLeadOfFour",
            "\xf0\x9f\x98\x80"
            "abcde",
            "abcde" },
        { "CutThreeIntoFour",
            "\xf0\x9f\x98\x80"
            "abcdefg",
            "abcdefg" },
        { "CutAtASequenceStart",
            "xxxx\xf0\x9f\x98\x80"
            "abcd",
            "\xf0\x9f\x98\x80"
            "abcd" },
        { "LongRunOfContinuationsKept",
            "x\x80\x80\x80\x80\x80"
            "abc",
            "\x80\x80\x80\x80\x80"
            "abc" },
        { "NothingDroppedNothingTrimmed",
            "\x80"
            "abc",
            "\x80"
            "abc" },
    }),
    [](const auto& info) { return info.param.name; });

struct LinesCase {
    std::string name;
    std::string written;
    std::size_t count;
    std::string lines;
};

class RingBufferLastLines : public testing::TestWithParam<LinesCase> { };

TEST_P(RingBufferLastLines, ForAStatusLine)
{
    RingBuffer ring;
    ring.append(GetParam().written);
    EXPECT_EQ(ring.last_lines(GetParam().count), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(All, RingBufferLastLines,
    testing::ValuesIn(std::vector<LinesCase> {
        { "LastTwo", "a\nb\nc\n", 2, "b\nc" },
        { "UnfinishedLastLineCounts", "a\nb\nc", 2, "b\nc" },
        { "CrLfEnds", "a\r\nb\r\n", 2, "a\nb" },
        { "BlankLinesSkipped", "Error: ENOENT\n\n   \n\t\n", 1, "Error: ENOENT" },
        { "FewerThanAsked", "only\n", 5, "only" },
        { "NoneAsked", "a\nb\n", 0, "" },
        { "Empty", "", 3, "" },
    }),
    [](const auto& info) { return info.param.name; });

TEST(RingBuffer, LastLinesAfterWrapping)
{
    RingBuffer ring(16);
    // 34 bytes go into 16, which leaves "es\n", "second\n" and "third\n": 3 + 7 + 6.
    ring.append("first line that goes\nsecond\nthird\n");
    EXPECT_EQ(ring.last_lines(3), "es\nsecond\nthird") << "the head of a dropped line is a fragment";
}

TEST(RingBuffer, ClearEmptiesIt)
{
    RingBuffer ring(4);
    ring.append("abcdef");
    ring.clear();
    EXPECT_EQ(ring.text(), "");
    EXPECT_FALSE(ring.dropped());
    ring.append("xy");
    EXPECT_EQ(ring.text(), "xy");
}

}
}
