#pragma once

#include <string_view>

namespace kestry {

enum class NavigationKind {
    LinkClicked,
    FormSubmitted,
    BackForward,
    Reload,
    FormResubmitted,
    Other,
};

struct NavigationRequest {
    std::string_view target;
    // What the view shows now; empty before the first load.
    std::string_view current;
    NavigationKind kind { NavigationKind::Other };
};

// Which navigations the view may follow. The page is the whole program, so
// it is loaded only when the host asks for it: at start and after its process
// died. Anything the page's content starts (a form in a reply, a link the
// click rule left alone, a dropped file) would replace or reload the app and
// lose what the user was typing. Same-document moves, downloads of the
// page's own blobs and empty frames stay allowed.
class NavigationGate {
public:
    // The host is about to load the entry page; admits that one load.
    void expect_host_load()
    {
        m_host_load_pending = true;
    }

    bool admits(const NavigationRequest& request);

private:
    bool m_host_load_pending { false };
};

}
