#pragma once

namespace kestry {
class Bridge;
}

namespace kestry::links {

// link.open: an address in the link scope goes to the desktop's default
// handler for its scheme. link.reveal: shows a file selected in a folder
// window.
void add_link_operations(Bridge& bridge);

}
