#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestry::links {

// Whether the open-link operation may hand `url` to the desktop: only http,
// https, mailto and tel addresses (scheme compared case-sensitively), and only
// to the default handler, never to a named application.
bool link_scope_admits(std::string_view url, const std::optional<std::string>& application);

// `*` matches any run of characters, "/" included; everything else itself.
bool glob_matches(std::string_view pattern, std::string_view text);

std::string refusal_message(std::string_view url);

}
