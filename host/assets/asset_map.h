#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace kestry::assets {

// One compiled-in file: brotli-compressed bytes and the size they expand to.
// Paths carry no leading "/" ("index.html", "public/styles/style.css").
struct AssetEntry {
    std::string_view path;
    const char* compressed;
    std::size_t compressed_size;
    std::size_t size;
};

// The table the asset packer generates at build time.
std::span<const AssetEntry> compiled_assets();

}
