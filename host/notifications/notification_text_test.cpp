/*
 * Checks the text helpers with tables of named rows, plus single tests for what stands outside
 * them. Beyond its expected string, each plain_text() row must also give valid UTF-8 within its
 * limit.
 */
#include "notifications/notification_text.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace kestry::notifications {
namespace {

using namespace std::string_literals;

struct PlainCase {
    // Becomes part of the test's name, so it must be unique in its table and hold only letters,
    // digits and underscores.
    std::string name;
    std::string input;
    std::size_t limit;
    std::string expected;
};

class PlainText : public testing::TestWithParam<PlainCase> { };

TEST_P(PlainText, Shows)
{
    const auto& c = GetParam();
    const auto out = plain_text(c.input, c.limit);
    EXPECT_EQ(out, c.expected);
    EXPECT_TRUE(g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr));
    // Counts characters, not bytes: three two-byte letters and the ellipsis take 9 bytes but fit a
    // limit of 4.
    EXPECT_LE(static_cast<std::size_t>(g_utf8_strlen(out.data(), static_cast<gssize>(out.size()))), c.limit);
}

// Some inputs are split into adjacent literals because a hex escape would otherwise swallow a
// following "b" or "c" as another digit. In the control character row the two leading controls
// form one run and give one space, while "[31m" is ordinary text and stays.
INSTANTIATE_TEST_SUITE_P(All, PlainText,
    testing::ValuesIn(std::vector<PlainCase> {
        { "ShortTextAsItIs", "Done: 42", 20, "Done: 42" },
        { "ExactlyTheLimitIsNotCut", "abcde", 5, "abcde" },
        { "OneOverTheLimitEndsInAnEllipsis", "abcdef", 5, "abcd\u2026" },
        { "LinesAndTabsBecomeOneSpace", "  first line\n\n\tsecond\r\nthird  ", 80, "first line second third" },
        { "ControlCharactersBecomeSpaces",
            "a\x01\x1b[31mb\x7f"
            "c",
            80, "a [31mb c" },
        { "LineSeparatorsBecomeSpaces", "a\u2028b\u2029c", 80, "a b c" },
        { "AngleBracketsAreNotMarkup", "<b>bold</b> <a href=\"x\">x</a>", 80,
            "\u2039b\u203Abold\u2039/b\u203A \u2039a href=\"x\"\u203Ax\u2039/a\u203A" },
        { "CutCountsCharactersNotBytes", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 4, "\u00e9\u00e9\u00e9\u2026" },
        { "CutNeverSplitsASequence", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2, "\xF0\x9F\x98\x80\u2026" },
        { "NoSpaceBeforeTheEllipsis", "abc defgh", 5, "abc\u2026" },
        { "InvalidBytesBecomeReplacementCharacters",
            "a\xff\xfe"
            "b",
            80, "a\uFFFD\uFFFDb" },
        { "OnlyWhiteSpaceIsEmpty", " \n\t ", 80, "" },
        { "EmptyStaysEmpty", "", 80, "" },
        { "LimitOfOneIsTheEllipsis", "ab", 1, "\u2026" },
    }),
    [](const auto& info) { return info.param.name; });

TEST(PlainText, EmbeddedNulIsASpace)
{
    // The `s` suffix keeps the whole length; as a plain literal the input would end at the NUL and
    // lose its "b".
    EXPECT_EQ(plain_text("a\0b"s, 80), "a b");
}

struct ChatIdCase {
    std::string name;
    std::string id;
    bool accepted;
};

class ChatId : public testing::TestWithParam<ChatIdCase> { };

TEST_P(ChatId, Accepts)
{
    EXPECT_EQ(is_chat_id(GetParam().id), GetParam().accepted);
}

// The two length rows sit on either side of the limit: 256 bytes pass, 257 do not.
INSTANTIATE_TEST_SUITE_P(All, ChatId,
    testing::ValuesIn(std::vector<ChatIdCase> {
        { "PageId", "session_1734480000000", true },
        { "ImportedNameWithSpacesAndAccents", "mon chat \u00e9t\u00e9", true },
        { "LongestAllowed", std::string(k_chat_id_limit, 'a'), true },
        { "Error_Empty", "", false },
        { "Error_TooLong", std::string(k_chat_id_limit + 1, 'a'), false },
        { "Error_InvalidUtf8", "abc\xff", false },
        { "Error_Newline", "a\nb", false },
        { "Error_Nul", "a\0b"s, false },
    }),
    [](const auto& info) { return info.param.name; });

// Equal ids let a newer notification replace the older one of the same chat; different ids keep
// two chats from replacing each other's.
TEST(NotificationId, OnePerChat)
{
    EXPECT_EQ(notification_id("s1"), notification_id("s1"));
    EXPECT_NE(notification_id("s1"), notification_id("s2"));
}

}
}
