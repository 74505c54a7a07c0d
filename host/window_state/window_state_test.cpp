/*
 * Pins down which texts the parser accepts, the exact bytes the writer produces and what a file
 * replacement leaves on disk, also when it fails. The parsing tests build their input with small
 * text helpers and never touch the disk; the invalid inputs run through one parameterized test.
 * The file tests use real files in a scratch folder, where two of them count the entries to find
 * leftover temporaries.
 */
#include "window_state/window_state.h"

#include "core/test_scratch_folder.h"
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace kestry::window_state {
namespace {

// One record as the file holds it, with `extra` spliced in before the end.
std::string record_text(std::string_view members
    = R"("width": 1200, "height": 800, "x": 10, "y": -20, "prev_x": 5, "prev_y": 6, "maximized": false, "visible": true, "decorated": true, "fullscreen": false)")
{
    // The braces are added here, so callers pass bare members. Cases that hand their own object
    // straight to file_with() have to bring the braces themselves.
    return "{" + std::string(members) + "}";
}

std::string file_with(std::string_view main_record)
{
    return R"({"main": )" + std::string(main_record) + "}";
}

TEST(StateFile, ReadsACompleteRecord)
{
    const auto table = parse_state_file(file_with(record_text()));
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 1u);
    const auto& record = table->at("main");
    EXPECT_EQ(record.width, 1200u);
    EXPECT_EQ(record.height, 800u);
    EXPECT_EQ(record.x, 10);
    EXPECT_EQ(record.y, -20);
    EXPECT_EQ(record.prev_x, 5);
    EXPECT_EQ(record.prev_y, 6);
    EXPECT_FALSE(record.maximized);
    EXPECT_TRUE(record.visible);
}

// Both ends of the ranges must pass: 4294967295 is the largest 32-bit unsigned value. The two
// coordinates also take different paths through read_i32(), x = -2147483648 the signed one and y =
// 2147483647 the unsigned one.
TEST(StateFile, ExtremeValuesOfEachTypeAccepted)
{
    const auto table = parse_state_file(file_with(record_text(
        R"("width": 4294967295, "height": 0, "x": -2147483648, "y": 2147483647, "prev_x": 0, "prev_y": 0, "maximized": true, "visible": false, "decorated": false, "fullscreen": true)")));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->at("main").width, 4294967295u);
    EXPECT_EQ(table->at("main").x, -2147483648);
    EXPECT_EQ(table->at("main").y, 2147483647);
}

// The unknown members include a nested object, whose "name" key goes through the duplicate check
// in a set of its own.
TEST(StateFile, UnknownMembersSkipped)
{
    const auto table = parse_state_file(file_with(record_text(
        R"("width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6, "maximized": false, "visible": true, "decorated": true, "fullscreen": false, "monitor": {"name": "HDMI-1"}, "zoom": 1.5)")));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->at("main").height, 2u);
}

// The two records hold the same member names, which must not count as duplicates because they sit
// in different objects.
TEST(StateFile, OtherLabelsKept)
{
    const auto table = parse_state_file(R"({"main": )" + record_text() + R"(, "settings": )" + record_text() + "}");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size(), 2u);
    EXPECT_TRUE(table->contains("settings"));
}

TEST(StateFile, EmptyObjectIsAnEmptyTable)
{
    // An empty table is a valid result and differs from the nullopt that unusable text gives.
    const auto table = parse_state_file("{}");
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->empty());
}

struct InvalidCase {
    std::string name;
    std::string text;
};

class InvalidFile : public testing::TestWithParam<InvalidCase> { };

// The text is streamed into the message because the parser returns no reason for a refusal.
TEST_P(InvalidFile, IgnoredAsAWhole)
{
    EXPECT_FALSE(parse_state_file(GetParam().text)) << GetParam().text;
}

const std::string k_all
    = R"("width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6, "maximized": false, "visible": true, "decorated": true, "fullscreen": false)";

// The numeric cases lie one step outside the accepted ranges: 4294967296 for the width, 2147483648
// and -2147483649 for the coordinates. "Truncated" keeps 40 characters, which ends the text right
// after the height's comma, with both objects still open. In "GoodRecordBesideBadOne" the empty
// second record lacks every member, and the good one is lost with it. The lambda turns each case's
// name into the test's name, so names must be unique and made of characters that GoogleTest
// allows.
INSTANTIATE_TEST_SUITE_P(All, InvalidFile,
    testing::ValuesIn(std::vector<InvalidCase> {
        { "Empty", "" },
        { "NotJson", "window state" },
        { "Truncated", file_with(record_text()).substr(0, 40) },
        { "TopLevelArray", "[" + record_text() + "]" },
        { "RecordNotObject", R"({"main": 1})" },
        { "MissingPrevY",
            file_with(
                R"({"width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "maximized": false, "visible": true, "decorated": true, "fullscreen": false})") },
        { "DuplicatedMember", file_with("{" + k_all + R"(, "width": 7})") },
        { "DuplicatedUnknownMember", file_with("{" + k_all + R"(, "a": 1, "a": 2})") },
        { "DuplicatedLabel", R"({"main": )" + record_text() + R"(, "main": )" + record_text() + "}" },
        { "NegativeWidth",
            file_with(
                R"({"width": -1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6, "maximized": false, "visible": true, "decorated": true, "fullscreen": false})") },
        { "WidthOverU32",
            file_with(
                R"({"width": 4294967296, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6, "maximized": false, "visible": true, "decorated": true, "fullscreen": false})") },
        { "XOverI32",
            file_with(
                R"({"width": 1, "height": 2, "x": 2147483648, "y": 4, "prev_x": 5, "prev_y": 6, "maximized": false, "visible": true, "decorated": true, "fullscreen": false})") },
        { "YUnderI32",
            file_with(
                R"({"width": 1, "height": 2, "x": 3, "y": -2147483649, "prev_x": 5, "prev_y": 6, "maximized": false, "visible": true, "decorated": true, "fullscreen": false})") },
        { "FractionalX",
            file_with(
                R"({"width": 1, "height": 2, "x": 3.5, "y": 4, "prev_x": 5, "prev_y": 6, "maximized": false, "visible": true, "decorated": true, "fullscreen": false})") },
        { "WholeFloatWidth",
            file_with(
                R"({"width": 1.0, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6, "maximized": false, "visible": true, "decorated": true, "fullscreen": false})") },
        { "NumberAsString",
            file_with(
                R"({"width": "1", "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6, "maximized": false, "visible": true, "decorated": true, "fullscreen": false})") },
        { "BoolAsNumber",
            file_with(
                R"({"width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6, "maximized": 0, "visible": true, "decorated": true, "fullscreen": false})") },
        { "NullMember",
            file_with(
                R"({"width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6, "maximized": false, "visible": null, "decorated": true, "fullscreen": false})") },
        { "GoodRecordBesideBadOne", R"({"main": )" + record_text() + R"(, "other": {}})" },
        { "TrailingGarbage", file_with(record_text()) + "x" },
    }),
    [](const auto& info) { return info.param.name; });

TEST(StateFile, WritesExactBytes)
{
    StateTable table;
    // The values are matched to the record's fields by position, so reordering the struct's fields
    // would change what this line means.
    table["main"] = { 1200, 800, -8, 30, 100, 200, true, true, false, false };
    const std::string expected = "{\n"
                                 "  \"main\": {\n"
                                 "    \"width\": 1200,\n"
                                 "    \"height\": 800,\n"
                                 "    \"x\": -8,\n"
                                 "    \"y\": 30,\n"
                                 "    \"prev_x\": 100,\n"
                                 "    \"prev_y\": 200,\n"
                                 "    \"maximized\": true,\n"
                                 "    \"visible\": true,\n"
                                 "    \"decorated\": false,\n"
                                 "    \"fullscreen\": false\n"
                                 "  }\n"
                                 "}";
    EXPECT_EQ(serialize_state_file(table), expected);
}

TEST(StateFile, WrittenTableReadsBackUnchanged)
{
    StateTable table;
    table["main"] = { 1, 2, 3, 4, 5, 6, false, false, true, true };
    // "about" is added second but comes first in the text, since the map sorts its labels. The
    // negative coordinates check that signs survive the round trip.
    table["about"] = { 640, 480, -1920, 0, -1900, 10, true, true, true, false };
    const auto text = serialize_state_file(table);
    EXPECT_FALSE(text.ends_with('\n'));
    // An optional without a value is unequal to any table, so a failed parse fails here too.
    EXPECT_EQ(parse_state_file(text), table);
}

class AtomicWrite : public testing::Test {
protected:
    // A file that is missing or cannot be opened reads as an empty string, so the comparison in
    // the test fails without an exception.
    static std::string read(const std::filesystem::path& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TestScratchFolder m_scratch { "kestry-state" };
    // Refers into m_scratch and so must be declared after it, because members are initialized in
    // order of declaration. GoogleTest builds a new fixture for each test, which gives each its
    // own scratch object.
    const std::filesystem::path& m_dir = m_scratch.path();
};

TEST_F(AtomicWrite, ReplacesTheFileAndLeavesNoTemporary)
{
    const auto path = (m_dir / k_state_filename).string();
    ASSERT_TRUE(write_file_atomically(path, "old"));
    // The second write covers replacing an existing file; the first had no target yet.
    ASSERT_TRUE(write_file_atomically(path, "{\n  \"new\": 1\n}"));
    EXPECT_EQ(read(path), "{\n  \"new\": 1\n}");
    // The default-constructed iterator marks the end, so this counts the folder's entries. One
    // entry means that just the target is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), {}), 1);
}

TEST_F(AtomicWrite, FailedWriteKeepsTheLastGoodFile)
{
    const auto path = (m_dir / k_state_filename).string();
    ASSERT_TRUE(write_file_atomically(path, "last good state"));

    // A file-size limit makes the write fail part-way, like a full disk.
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. When it is ignored,
    // the write returns an error that the code under test can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowering the soft limit alone leaves the hard limit as it was, so the process may raise the
    // soft one again afterwards. The 4096 bytes written below go far beyond these 8.
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto status = write_file_atomically(path, std::string(4096, 'x'));
    // Limit and handler are put back before the checks, so that the rest of the run, including
    // test output sent to a file, is not held to 8 bytes.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(status);
    // The old content must survive whole, and the count below shows that the partly written
    // temporary was removed.
    EXPECT_EQ(read(path), "last good state");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), {}), 1);
}

TEST_F(AtomicWrite, MissingFolderReported)
{
    // The "missing" folder is never created, and the write is expected to fail instead of making
    // it. This is why the facility's save() creates the folder first.
    EXPECT_FALSE(write_file_atomically((m_dir / "missing" / k_state_filename).string(), "x"));
}

}
}
