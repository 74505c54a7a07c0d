#include "assets/asset_lookup.h"

#include <brotli/decode.h>

namespace kestry::assets {

std::string request_key(std::string_view request_path)
{
    auto path = request_path.substr(0, request_path.find_first_of("?#"));
    if (path.ends_with('/'))
        path.remove_suffix(1);
    if (path.empty())
        return "index.html";
    if (path.starts_with('/'))
        path.remove_prefix(1);
    return std::string(path);
}

static const AssetEntry* find_exact(std::span<const AssetEntry> table, std::string_view key)
{
    for (const auto& entry : table) {
        if (entry.path == key)
            return &entry;
    }
    return nullptr;
}

const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view request_path)
{
    const auto key = request_key(request_path);
    for (const auto& candidate : { key, key + ".html", key + "/index.html", std::string("index.html") }) {
        if (const auto* entry = find_exact(table, candidate))
            return entry;
    }
    return nullptr;
}

std::string_view content_type_for(std::string_view path, std::string_view bytes)
{
    using namespace std::string_view_literals;
    // An SVG is text and has no signature, so it always falls through to its
    // extension.
    if (bytes.starts_with("\x89PNG\r\n\x1a\n"sv))
        return "image/png";
    if (bytes.starts_with("wOF2"sv) || bytes.starts_with("wOFF"sv))
        return "application/font-woff";

    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    const auto extension = dot == std::string_view::npos ? std::string_view {} : name.substr(dot);
    if (extension == ".html")
        return "text/html";
    if (extension == ".css")
        return "text/css";
    if (extension == ".js")
        return "text/javascript";
    if (extension == ".svg")
        return "image/svg+xml";
    return "application/octet-stream";
}

std::optional<std::vector<char>> decompress(const AssetEntry& entry)
{
    std::vector<char> bytes(entry.size);
    std::size_t decoded = entry.size;
    const auto status = BrotliDecoderDecompress(entry.compressed_size,
        reinterpret_cast<const uint8_t*>(entry.compressed), &decoded, reinterpret_cast<uint8_t*>(bytes.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size)
        return std::nullopt;
    return bytes;
}

}
