/*
 * Checks the launch rules from both sides: what must be found, shown or approved, and what must be
 * refused. Command lookup runs from a table against a made-up set of programs, so it needs nothing
 * installed. The approvals are tried in memory and through their JSON text, while the file writing
 * tests use real scratch folders, since permissions and renames are what they are about.
 */
#include "mcp/launch_rules.h"

#include "core/test_scratch_folder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace kestry::mcp {
namespace {

struct ResolveCase {
    // Doubles as the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* description;
    const char* command;
    const char* search_path;
    const char* working_folder;
    // The programs that exist and may run.
    std::set<std::string> programs;
    // Empty when the lookup must fail.
    std::string expected;
};

class ResolveCommand : public testing::TestWithParam<ResolveCase> { };

TEST_P(ResolveCommand, FindsTheProgramThatRuns)
{
    const auto& row = GetParam();
    // The set plays the file system: a path may run only if it is listed letter for letter, so a
    // path left untidied counts as missing.
    const auto result = resolve_command(row.command, row.search_path, row.working_folder,
        [&](const std::string& path) { return row.programs.contains(path); });
    if (row.expected.empty()) {
        ASSERT_FALSE(result) << "resolved to " << result.value();
        EXPECT_FALSE(result.error().message.empty());
    } else {
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result.value(), row.expected);
    }
}

// The failing rows list the very program a wrong lookup would find. "/home/u/tool" is there to
// catch an empty folder read as the working folder, and both "bin/tool" and "/home/u/bin/tool" to
// catch either reading of a relative one. "/usr/bin/" is what joining the folder with an empty
// command gives, so only the early check for an empty command turns that row down.
INSTANTIATE_TEST_SUITE_P(Rules, ResolveCommand,
    testing::Values(ResolveCase { "FirstFolderThatHoldsIt", "node", "/opt/a:/usr/bin:/bin", "/home/u",
                        { "/usr/bin/node", "/bin/node" }, "/usr/bin/node" },
        ResolveCase { "TrailingSlashInFolder", "node", "/usr/local/bin/", "/home/u", { "/usr/local/bin/node" },
            "/usr/local/bin/node" },
        ResolveCase {
            "AbsolutePathAsGiven", "/usr/bin/python3", "", "/home/u", { "/usr/bin/python3" }, "/usr/bin/python3" },
        ResolveCase { "AbsolutePathTidied", "/usr/./lib/../bin/node", "", "/", { "/usr/bin/node" }, "/usr/bin/node" },
        ResolveCase { "RelativePathFromWorkingFolder", "./bin/server", "/usr/bin", "/home/u/project",
            { "/home/u/project/bin/server" }, "/home/u/project/bin/server" },
        // An empty or relative PATH folder would run a program from wherever
        // the server starts.
        ResolveCase {
            "Error_EmptyFolderIsNotTheWorkingFolder", "tool", ":/usr/bin", "/home/u", { "/home/u/tool" }, "" },
        ResolveCase {
            "Error_RelativeFolderSkipped", "tool", "bin:/usr/bin", "/home/u", { "bin/tool", "/home/u/bin/tool" }, "" },
        ResolveCase { "Error_NotOnPath", "uvx", "/usr/bin:/bin", "/home/u", {}, "" },
        ResolveCase { "Error_EmptyPath", "node", "", "/home/u", { "/usr/bin/node" }, "" },
        ResolveCase { "Error_AbsolutePathNotExecutable", "/etc/passwd", "/usr/bin", "/", {}, "" },
        ResolveCase { "Error_EmptyCommand", "", "/usr/bin", "/", { "/usr/bin/" }, "" }),
    [](const testing::TestParamInfo<ResolveCase>& info) { return std::string(info.param.description); });

TEST(ResolveCommandMessage, NamesTheCommandAndThePathSearched)
{
    // Nothing may run, so the search passes through both folders and ends in the final error.
    const auto result = resolve_command("mcp-server-x", "/usr/bin:/bin", "/", [](const std::string&) { return false; });
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("mcp-server-x"), std::string::npos);
    EXPECT_NE(result.error().message.find("/usr/bin:/bin"), std::string::npos);
}

TEST(EnvironmentValue, ExactNameOnly)
{
    // The order matters: "PATHX" comes first to catch a match by prefix, and the second PATH to
    // catch a later entry winning. "PAT" below tries the prefix the other way round.
    const std::vector<std::string> environment { "PATHX=/no", "PATH=/usr/bin", "PATH=/later", "EMPTY=" };
    EXPECT_EQ(environment_value(environment, "PATH"), "/usr/bin");
    EXPECT_EQ(environment_value(environment, "EMPTY"), "");
    EXPECT_EQ(environment_value(environment, "PAT"), "");
}

TEST(WorkingFolder, EntryFolderElseHome)
{
    // One entry is changed step by step: no folder set, an empty one, a relative one with a
    // detour, then an absolute one that leaves home out of it.
    ServerEntry entry;
    EXPECT_EQ(working_folder_of(entry, "/home/u"), "/home/u");
    entry.cwd = "";
    EXPECT_EQ(working_folder_of(entry, "/home/u"), "/home/u");
    entry.cwd = "projects/../notes";
    EXPECT_EQ(working_folder_of(entry, "/home/u"), "/home/u/notes");
    entry.cwd = "/srv/data";
    EXPECT_EQ(working_folder_of(entry, "/home/u"), "/srv/data");
}

TEST(DescribeLaunch, EnvironmentInFullButCredentialsMasked)
{
    ServerEntry entry;
    entry.command = "/usr/bin/node";
    entry.args = { "server.js", "two words" };
    // The three credentials are spelled in upper, lower and mixed case, so a name check that
    // minded case would let one through.
    const auto description = describe_launch(entry,
        { "HOME=/home/u", "GITHUB_TOKEN=ghp_secret", "db_password=hunter2", "Api_Key=k", "NOTE=a\nb", "LANG=C" },
        "/home/u");
    EXPECT_EQ(description.command_line, display_command_line(entry));
    EXPECT_NE(description.command_line.find("'two words'"), std::string::npos) << description.command_line;
    ASSERT_EQ(description.environment.size(), 6u);
    EXPECT_EQ(description.environment[0], "HOME=/home/u");
    // For "Api_Key=k" it is the last check that counts, since neither of the searched texts is
    // part of that value.
    for (const int masked : { 1, 2, 3 }) {
        SCOPED_TRACE(masked);
        EXPECT_EQ(description.environment[masked].find("secret"), std::string::npos);
        EXPECT_EQ(description.environment[masked].find("hunter2"), std::string::npos);
        EXPECT_NE(description.environment[masked].find(k_masked_value), std::string::npos);
    }
    // A line break in a value must not pose as a variable of its own.
    EXPECT_EQ(description.environment[4].find('\n'), std::string::npos);
    EXPECT_EQ(description.environment[5], "LANG=C");
    EXPECT_EQ(description.working_folder, "/home/u");
}

// 64 characters that are valid hex digits, because parse() drops any other length or alphabet and
// the round trip below would lose them.
const std::string k_fingerprint_a(64, 'a');
const std::string k_fingerprint_b(64, 'b');

TEST(LaunchApprovals, ApprovesTheExactFingerprintOfThatServer)
{
    LaunchApprovals approvals;
    approvals.approve("everything", k_fingerprint_a);
    EXPECT_TRUE(approvals.approved("everything", k_fingerprint_a));
    EXPECT_FALSE(approvals.approved("everything", k_fingerprint_b));
    EXPECT_FALSE(approvals.approved("other", k_fingerprint_a));
    // A new approval replaces the old: the earlier configuration asks again.
    approvals.approve("everything", k_fingerprint_b);
    EXPECT_TRUE(approvals.approved("everything", k_fingerprint_b));
    EXPECT_FALSE(approvals.approved("everything", k_fingerprint_a));
}

TEST(LaunchApprovals, SurvivesItsOwnFile)
{
    LaunchApprovals approvals;
    approvals.approve("everything", k_fingerprint_a);
    // Non-ASCII letters and quotes in a name must come through the JSON escaping unchanged, or the
    // lookup after reading would miss.
    approvals.approve("名前 \"quoted\"", k_fingerprint_b);
    const auto again = LaunchApprovals::parse(approvals.serialize());
    EXPECT_EQ(again.size(), 2u);
    EXPECT_TRUE(again.approved("everything", k_fingerprint_a));
    EXPECT_TRUE(again.approved("名前 \"quoted\"", k_fingerprint_b));
}

TEST(LaunchApprovals, UnreadableFilesApproveNothing)
{
    // Shown to be accepted first, so that a refusal below comes from what was changed and not from
    // a mistake in the common text.
    const std::string good = std::string(R"({"version":1,"approved":{"s":")") + k_fingerprint_a + "\"}}";
    ASSERT_TRUE(LaunchApprovals::parse(good).approved("s", k_fingerprint_a));
    // The texts break the rules of parse() one by one: not JSON, not an object, version missing or
    // 2, "approved" not an object, then fingerprints too short, in capitals or not a string. The
    // last one loses its closing quote and braces, as a file cut short would.
    for (const std::string& text : {
             std::string(""),
             std::string("not json"),
             std::string("[]"),
             std::string(R"({"approved":{"s":")") + k_fingerprint_a + "\"}}",
             std::string(R"({"version":2,"approved":{"s":")") + k_fingerprint_a + "\"}}",
             std::string(R"({"version":1,"approved":[]})"),
             std::string(R"({"version":1,"approved":{"s":"short"}})"),
             std::string(R"({"version":1,"approved":{"s":")") + std::string(64, 'A') + "\"}}",
             std::string(R"({"version":1,"approved":{"s":7}})"),
             good.substr(0, good.size() - 3),
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(LaunchApprovals::parse(text).approved("s", k_fingerprint_a));
    }
}

std::string read_all(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string, so the callers compare with text that
    // is not empty.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WriteFileAtomically, CreatesTheFolderAndReplacesTheFile)
{
    TestScratchFolder scratch("kestry-approvals");
    // The folder in between does not exist yet, so the first write has to create it and the second
    // finds both folder and file in place.
    const auto path = scratch.path() / "com.kestry.app" / "mcp-approvals.json";
    ASSERT_TRUE(write_file_atomically(path.string(), "first"));
    EXPECT_EQ(read_all(path), "first");
    ASSERT_TRUE(write_file_atomically(path.string(), "second"));
    EXPECT_EQ(read_all(path), "second");
    // The word "struct" is needed, as a function named stat hides the type.
    struct stat info { };
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No temporary file is left beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST(WriteFileAtomically, AFailedWriteKeepsTheOldFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";
    TestScratchFolder scratch("kestry-approvals");
    const auto path = scratch.path() / "mcp-approvals.json";
    ASSERT_TRUE(write_file_atomically(path.string(), "kept"));
    // Mode 0500 takes away the right to create entries in the folder, so no temporary file can be
    // made there. The right is given back below, as entries could not be removed without it.
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0500), 0);
    // EXPECT and not ASSERT: a failure here must not return before the permissions are restored.
    EXPECT_FALSE(write_file_atomically(path.string(), "lost"));
    ::chmod(scratch.path().c_str(), 0700);
    EXPECT_EQ(read_all(path), "kept");
}

TEST(WriteFileAtomically, APathThatIsAFolderFailsAndStaysAFolder)
{
    // Works as root too: rename() cannot put a file over a folder.
    TestScratchFolder scratch("kestry-approvals");
    const auto path = scratch.path() / "taken";
    // The folder gets content, so that the last check shows it was neither replaced nor emptied.
    std::filesystem::create_directories(path / "inside");
    EXPECT_FALSE(write_file_atomically(path.string(), "text"));
    EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
}

}
}
