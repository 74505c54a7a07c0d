#pragma once

#include <filesystem>

namespace kestry::rendering {

// WebKitGTK's own switch for drawing pages without its GL compositor.
inline constexpr char k_disable_compositing_variable[] = "WEBKIT_DISABLE_COMPOSITING_MODE";

// Whether the machine has a GPU render node the compositor could use:
// a renderD* device under `dri_folder` that this user may open.
bool has_render_node(const std::filesystem::path& dri_folder);

// Whether a value of the switch turns the compositor off, as WebKit reads it:
// set and not "0".
bool compositing_disabled_by(const char* value);

// The value the switch should be given at start, or nullptr to leave it.
// A value the user set wins. Without a render node the compositor runs on
// software GL (llvmpipe), which costs start-up time, tens of megabytes in
// the web process and most of the frame rate while a reply streams, and
// buys little beyond nested backdrop blurs; the page is then drawn without it.
const char* compositing_switch(const char* current_value, bool render_node);

}
