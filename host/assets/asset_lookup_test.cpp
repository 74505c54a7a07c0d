#include "assets/asset_lookup.h"

#include <array>
#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace kestry::assets {
namespace {

// A table shaped like the real one; lookups never read the bytes.
const auto k_table = std::to_array<AssetEntry>({
    { "index.html", "", 0, 0 },
    { "public/scripts/main.js", "", 0, 0 },
    { "public/styles/style.css", "", 0, 0 },
    { "public/icon/favicon.svg", "", 0, 0 },
    { "docs.html", "", 0, 0 },
    { "guide/index.html", "", 0, 0 },
});

struct LookupCase {
    std::string name;
    std::string request;
    std::string found;
};

class Lookup : public testing::TestWithParam<LookupCase> { };

TEST_P(Lookup, FindsTheExpectedAsset)
{
    const auto& c = GetParam();
    const auto* entry = find_asset(k_table, c.request);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->path, c.found);
}

INSTANTIATE_TEST_SUITE_P(All, Lookup,
    testing::ValuesIn(std::vector<LookupCase> {
        { "Root", "/", "index.html" },
        { "Empty", "", "index.html" },
        { "ExactPath", "/public/scripts/main.js", "public/scripts/main.js" },
        { "PathWithoutLeadingSlash", "public/styles/style.css", "public/styles/style.css" },
        { "QueryDropped", "/public/styles/style.css?v=3", "public/styles/style.css" },
        { "FragmentDropped", "/public/icon/favicon.svg#top", "public/icon/favicon.svg" },
        { "OneTrailingSlashDropped", "/public/scripts/main.js/", "public/scripts/main.js" },
        { "HtmlSuffixTried", "/docs", "docs.html" },
        { "IndexInFolderTried", "/guide", "guide/index.html" },
        { "IndexInFolderWithSlash", "/guide/", "guide/index.html" },
        { "FolderWithoutIndexFallsBackToPage", "/public/styles", "index.html" },
        { "UnknownFallsBackToPage", "/no/such/thing.js", "index.html" },
        { "TwoTrailingSlashesKeepOne", "/public/scripts/main.js//", "index.html" },
    }),
    [](const auto& info) { return info.param.name; });

TEST(Lookup, NothingFoundWithoutAPage)
{
    const auto table = std::to_array<AssetEntry>({ { "public/scripts/main.js", "", 0, 0 } });
    EXPECT_EQ(find_asset(table, "/public/scripts/main.js")->path, "public/scripts/main.js");
    EXPECT_EQ(find_asset(table, "/"), nullptr);
    EXPECT_EQ(find_asset(table, "/public/styles"), nullptr);
}

struct TypeCase {
    std::string name;
    std::string path;
    std::string bytes;
    std::string type;
};

class ContentType : public testing::TestWithParam<TypeCase> { };

TEST_P(ContentType, FromSignatureThenExtension)
{
    const auto& c = GetParam();
    EXPECT_EQ(content_type_for(c.path, c.bytes), c.type);
}

const std::string k_png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

INSTANTIATE_TEST_SUITE_P(All, ContentType,
    testing::ValuesIn(std::vector<TypeCase> {
        { "Html", "index.html", "<!doctype html>", "text/html" },
        { "Css", "public/styles/style.css", "body{}", "text/css" },
        { "Script", "public/scripts/main.js", "(()=>{})()", "text/javascript" },
        { "Svg", "public/icon/favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml" },
        { "SvgStartingLikeXml", "a.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml" },
        { "PngBySignature", "public/icon/favicon.png", k_png, "image/png" },
        { "PngSignatureBeatsExtension", "public/icon/odd.css", k_png, "image/png" },
        { "Woff2BySignature", "public/symbols.woff2", "wOF2\0\1\0\0", "application/font-woff" },
        { "WoffBySignature", "public/fonts/inter.woff", "wOFF\0\1\0\0", "application/font-woff" },
        { "Woff2NameWithoutSignature", "public/fonts/broken.woff2", "garbage", "application/octet-stream" },
        { "PngNameWithoutSignature", "public/icon/fake.png", "not a png", "application/octet-stream" },
        { "UnknownExtension", "public/data.json", "{}", "application/octet-stream" },
        { "NoExtension", "public/LICENSE", "MIT", "application/octet-stream" },
        { "DotInFolderOnly", "public.v2/readme", "text", "application/octet-stream" },
        { "EmptyFile", "empty.js", "", "text/javascript" },
    }),
    [](const auto& info) { return info.param.name; });

TEST(Decompress, RestoresPackedBytesAndRefusesDamage)
{
    const std::string original = "<!doctype html><title>Kestry</title>" + std::string(2000, 'x');
    std::string packed(BrotliEncoderMaxCompressedSize(original.size()), '\0');
    std::size_t packed_size = packed.size();
    ASSERT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, original.size(),
        reinterpret_cast<const uint8_t*>(original.data()), &packed_size, reinterpret_cast<uint8_t*>(packed.data())));
    packed.resize(packed_size);

    const AssetEntry good { "index.html", packed.data(), packed.size(), original.size() };
    const auto bytes = decompress(good);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), original);

    const AssetEntry truncated { "index.html", packed.data(), packed.size() / 2, original.size() };
    EXPECT_FALSE(decompress(truncated));
    const AssetEntry wrong_size { "index.html", packed.data(), packed.size(), original.size() + 1 };
    EXPECT_FALSE(decompress(wrong_size));
}

}
}
