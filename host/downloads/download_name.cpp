#include "downloads/download_name.h"

namespace kestry {

static std::string plain_name(std::string_view suggested)
{
    // A server or page may suggest a path; only its last piece is a name.
    const auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    if (suggested.empty() || suggested == "." || suggested == "..")
        return "download";
    return std::string(suggested);
}

std::string unique_download_name(std::string_view suggested, const std::function<bool(const std::string&)>& exists)
{
    const auto name = plain_name(suggested);
    if (!exists(name))
        return name;

    // A leading dot starts a hidden name, not an extension.
    const auto dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot > 0;
    const auto stem = has_extension ? name.substr(0, dot) : name;
    const auto extension = has_extension ? name.substr(dot) : std::string();
    for (unsigned n = 1;; ++n) {
        auto candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!exists(candidate))
            return candidate;
    }
}

}
