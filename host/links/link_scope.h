#pragma once

#include <string>
#include <string_view>

namespace kestry::links {

// Whether the open-link operation may hand `url` to the desktop's default
// handler: only http, https, mailto and tel addresses (scheme compared
// case-sensitively).
bool link_scope_admits(std::string_view url);

// `*` matches any run of characters, "/" included; everything else itself.
bool glob_matches(std::string_view pattern, std::string_view text);

std::string refusal_message(std::string_view url);

}
