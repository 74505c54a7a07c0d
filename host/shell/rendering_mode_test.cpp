#include "shell/rendering_mode.h"

#include "core/test_scratch_folder.h"
#include <fstream>
#include <gtest/gtest.h>

namespace kestry::rendering {
namespace {

class DriFolder : public testing::Test {
protected:
    void add(const std::string& name, std::filesystem::perms perms = std::filesystem::perms::owner_all)
    {
        std::ofstream(m_root / name).put('\0');
        std::filesystem::permissions(m_root / name, perms);
    }
    TestScratchFolder m_scratch { "kestry-dri" };
    const std::filesystem::path& m_root = m_scratch.path();
};

TEST_F(DriFolder, NoFolderOrOnlyDisplayNodesMeanNoRenderNode)
{
    EXPECT_FALSE(has_render_node(m_root / "missing"));
    EXPECT_FALSE(has_render_node(m_root));
    add("card0");
    add("by-path");
    EXPECT_FALSE(has_render_node(m_root));
}

TEST_F(DriFolder, AnOpenableRenderNodeCounts)
{
    add("card0");
    add("renderD128");
    EXPECT_TRUE(has_render_node(m_root));
}

TEST_F(DriFolder, ARenderNodeThisUserMayNotOpenDoesNotCount)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens any node";
    add("renderD128", std::filesystem::perms::none);
    EXPECT_FALSE(has_render_node(m_root));
}

TEST(CompositingSwitch, TheUsersValueWinsAndOnlyAMachineWithoutRenderNodeTurnsItOff)
{
    struct Case {
        const char* current;
        bool render_node;
        const char* expected;
    };
    for (const auto& [current, render_node, expected] : std::initializer_list<Case> {
             { nullptr, false, "1" },
             { nullptr, true, nullptr },
             { "0", false, nullptr },
             { "1", true, nullptr },
         }) {
        const char* chosen = compositing_switch(current, render_node);
        EXPECT_EQ(chosen ? std::string(chosen) : "(left)", expected ? std::string(expected) : "(left)")
            << (current ? current : "unset") << ", render node " << render_node;
    }
}

TEST(CompositingSwitch, ReadsTheValueAsWebKitDoes)
{
    EXPECT_FALSE(compositing_disabled_by(nullptr));
    EXPECT_FALSE(compositing_disabled_by("0"));
    EXPECT_TRUE(compositing_disabled_by("1"));
    EXPECT_TRUE(compositing_disabled_by(""));
}

}
}
