#pragma once

namespace kestry::links {

// Script injected at document start into the main window's page: a plain
// click on a target="_blank" link (or a Ctrl/Shift click on any link) to an
// outside http, https, mailto or tel address goes to the host's link.open
// instead of the web view.
const char* click_rule_script();

}
