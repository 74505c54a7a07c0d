#include "shell/navigation_rule.h"

#include <gtest/gtest.h>
#include <vector>

namespace kestry {
namespace {

constexpr std::string_view k_entry = "app://localhost/index.html";

struct NavigationCase {
    const char* name;
    NavigationRequest request;
    bool admitted;
};

class ShownPage : public testing::TestWithParam<NavigationCase> { };

// The app is up and no host load is pending: only what keeps the document,
// blobs of the page and empty frames pass.
TEST_P(ShownPage, AdmitsOnlyWhatKeepsTheApp)
{
    NavigationGate gate;
    EXPECT_EQ(gate.admits(GetParam().request), GetParam().admitted);
}

INSTANTIATE_TEST_SUITE_P(All, ShownPage,
    testing::ValuesIn(std::vector<NavigationCase> {
        { "FragmentLink", { "app://localhost/index.html#top", k_entry, NavigationKind::LinkClicked }, true },
        { "FragmentToFragment",
            { "app://localhost/index.html#b", "app://localhost/index.html#a", NavigationKind::Other }, true },
        { "BackToAFragment",
            { "app://localhost/index.html#a", "app://localhost/index.html#b", NavigationKind::BackForward }, true },
        { "OwnBlobDownload", { "blob:app://localhost/5d2c1f4e", k_entry, NavigationKind::LinkClicked }, true },
        { "EmptyFrame", { "about:blank", k_entry, NavigationKind::Other }, true },
        { "FormToTheEntryPage", { k_entry, k_entry, NavigationKind::FormSubmitted }, false },
        { "FormWithAFragment", { "app://localhost/index.html#x", k_entry, NavigationKind::FormSubmitted }, false },
        { "FormResubmitted", { k_entry, k_entry, NavigationKind::FormResubmitted }, false },
        { "PageReload", { k_entry, k_entry, NavigationKind::Reload }, false },
        { "SameAddressAgain", { k_entry, k_entry, NavigationKind::LinkClicked }, false },
        { "OtherAppPage", { "app://localhost/other.html", k_entry, NavigationKind::LinkClicked }, false },
        { "OtherAppPageFragment", { "app://localhost/other.html#x", k_entry, NavigationKind::LinkClicked }, false },
        { "EntryWithQuery", { "app://localhost/index.html?x=1#a", k_entry, NavigationKind::Other }, false },
        { "RemotePage", { "https://example.com/", k_entry, NavigationKind::LinkClicked }, false },
        { "RemoteFragmentOfSamePath",
            { "https://localhost/index.html#a", "https://localhost/index.html", NavigationKind::Other }, false },
        { "DroppedFile", { "file:///home/ana/notes.txt", k_entry, NavigationKind::Other }, false },
        { "ForeignBlob", { "blob:https://example.com/5d2c1f4e", k_entry, NavigationKind::LinkClicked }, false },
        { "DataAddress", { "data:text/html,<p>x</p>", k_entry, NavigationKind::LinkClicked }, false },
        { "ScriptAddress", { "javascript:alert(1)", k_entry, NavigationKind::LinkClicked }, false },
        { "EntryBeforeAnyLoadNotAskedFor", { k_entry, "", NavigationKind::Other }, false },
    }),
    [](const auto& info) { return info.param.name; });

TEST(HostLoad, AdmitsTheEntryPageOnceEachTimeTheHostAsks)
{
    NavigationGate gate;
    gate.expect_host_load();
    EXPECT_FALSE(gate.admits({ "app://localhost/other.html", "", NavigationKind::Other })) << "only the entry page";
    EXPECT_FALSE(gate.admits({ k_entry, "", NavigationKind::FormSubmitted })) << "never a form";
    EXPECT_TRUE(gate.admits({ k_entry, "", NavigationKind::Other }));
    EXPECT_FALSE(gate.admits({ k_entry, k_entry, NavigationKind::FormSubmitted })) << "the first load used it up";

    // The page's process died: the host loads the page again.
    gate.expect_host_load();
    EXPECT_TRUE(gate.admits({ k_entry, k_entry, NavigationKind::Other }));
    EXPECT_FALSE(gate.admits({ k_entry, k_entry, NavigationKind::Reload }));
}

}
}
