#pragma once

#include "assets/asset_map.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry::assets {

// The map key a request path asks for first: query and fragment dropped, one
// trailing "/" dropped, then "" means "index.html" and a leading "/" goes.
std::string request_key(std::string_view request_path);

// Path, path + ".html", path + "/index.html", then "index.html"; null when
// none of the four is in the table.
const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view request_path);

// By signature first (PNG, WOFF, WOFF2), then by extension.
std::string_view content_type_for(std::string_view path, std::string_view bytes);

std::optional<std::vector<char>> decompress(const AssetEntry& entry);

}
