#include "downloads/download_name.h"

#include <gtest/gtest.h>
#include <set>

namespace kestry {
namespace {

std::string name_in(const std::set<std::string>& taken, std::string_view suggested)
{
    return unique_download_name(suggested, [&](const std::string& name) { return taken.contains(name); });
}

TEST(DownloadName, FreeNameKept)
{
    EXPECT_EQ(name_in({}, "kestry-chats-2026-12-15.json"), "kestry-chats-2026-12-15.json");
}

TEST(DownloadName, TakenNamesCountUpBeforeTheExtension)
{
    const std::set<std::string> taken { "kestry-settings.json", "kestry-settings (1).json" };
    EXPECT_EQ(name_in(taken, "kestry-settings.json"), "kestry-settings (2).json");
    EXPECT_EQ(name_in({ "notes" }, "notes"), "notes (1)");
    EXPECT_EQ(name_in({ ".profile" }, ".profile"), ".profile (1)");
    EXPECT_EQ(name_in({ "a.tar.gz" }, "a.tar.gz"), "a.tar (1).gz");
}

TEST(DownloadName, SuggestedPathsReducedToTheirName)
{
    EXPECT_EQ(name_in({}, "../../.bashrc"), ".bashrc");
    EXPECT_EQ(name_in({}, "dir\\evil.exe"), "evil.exe");
    EXPECT_EQ(name_in({}, ""), "download");
    EXPECT_EQ(name_in({}, "folder/"), "download");
    EXPECT_EQ(name_in({}, ".."), "download");
}

}
}
