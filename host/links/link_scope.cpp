#include "links/link_scope.h"

#include <array>

namespace kestry::links {

bool glob_matches(std::string_view pattern, std::string_view text)
{
    // Greedy matcher with one backtrack point: enough for `*` alone.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool link_scope_admits(std::string_view url)
{
    static constexpr auto k_allowed = std::to_array<std::string_view>({ "http://*", "https://*", "mailto:*", "tel:*" });
    for (auto pattern : k_allowed) {
        if (glob_matches(pattern, url))
            return true;
    }
    return false;
}

std::string refusal_message(std::string_view url)
{
    return "Not allowed to open url " + std::string(url);
}

}
