#include "shell/rendering_mode.h"

#include <cstring>
#include <system_error>
#include <unistd.h>

namespace kestry::rendering {

bool has_render_node(const std::filesystem::path& dri_folder)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(dri_folder, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.starts_with("renderD") && access(it->path().c_str(), R_OK | W_OK) == 0)
            return true;
    }
    return false;
}

bool compositing_disabled_by(const char* value)
{
    return value && std::strcmp(value, "0") != 0;
}

const char* compositing_switch(const char* current_value, bool render_node)
{
    if (current_value || render_node)
        return nullptr;
    return "1";
}

}
