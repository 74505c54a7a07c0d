/*
 * Checks link_scope_admits over a table of addresses, then glob_matches and refusal_message by
 * direct calls. The table runs once per row through the parameterised fixture, and each row's name
 * becomes part of its test's name.
 */
#include "links/link_scope.h"

#include <gtest/gtest.h>

namespace kestry::links {
namespace {

// The name may hold just letters, digits and underscores, because GoogleTest builds the test name
// from it.
struct ScopeCase {
    std::string name;
    std::string url;
    bool admitted;
};

class Scope : public testing::TestWithParam<ScopeCase> { };

TEST_P(Scope, AdmitsOnlyTheFourSchemes)
{
    const auto& c = GetParam();
    EXPECT_EQ(link_scope_admits(c.url), c.admitted) << c.url;
}

INSTANTIATE_TEST_SUITE_P(All, Scope,
    testing::ValuesIn(std::vector<ScopeCase> {
        { "Https", "https://example.com/a%20b?q=1#x", true },
        { "Http", "http://127.0.0.1:11434/api/tags", true },
        { "Mailto", "mailto:someone@example.com", true },
        { "Tel", "tel:+861012345678", true },
        { "BareScheme", "https://", true },
        { "CapitalScheme", "HTTPS://example.com/", false },
        { "MixedCaseMailto", "Mailto:someone@example.com", false },
        { "Ftp", "ftp://example.com/file", false },
        { "File", "file:///etc/passwd", false },
        { "Javascript", "javascript:alert(1)", false },
        { "AppOrigin", "app://localhost/index.html", false },
        { "SchemeWithoutSlashes", "https:example.com", false },
        { "LeadingSpace", " https://example.com/", false },
        { "Empty", "", false },
    }),
    [](const auto& info) { return info.param.name; });

// A star may match nothing, as "ac" shows, but the pattern must cover the whole text: "abcd" fails
// on its last letter.
TEST(Glob, StarSpansAnyRunIncludingSlashes)
{
    EXPECT_TRUE(glob_matches("a*c", "abbbc"));
    EXPECT_TRUE(glob_matches("a*c", "ac"));
    EXPECT_TRUE(glob_matches("a*/*c", "ax/y/zc"));
    EXPECT_TRUE(glob_matches("*", ""));
    EXPECT_FALSE(glob_matches("a*c", "abcd"));
    EXPECT_FALSE(glob_matches("abc", "ab"));
    EXPECT_FALSE(glob_matches("a*b*c", "aXcYb"));
}

TEST(Scope, RefusalNamesTheAddress)
{
    EXPECT_EQ(refusal_message("ftp://x/"), "Not allowed to open url ftp://x/");
}

}
}
