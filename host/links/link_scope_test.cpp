#include "links/link_scope.h"

#include <gtest/gtest.h>

namespace kestry::links {
namespace {

struct ScopeCase {
    std::string name;
    std::string url;
    std::optional<std::string> application;
    bool admitted;
};

class Scope : public testing::TestWithParam<ScopeCase> { };

TEST_P(Scope, AdmitsOnlyTheFourSchemesForTheDefaultHandler)
{
    const auto& c = GetParam();
    EXPECT_EQ(link_scope_admits(c.url, c.application), c.admitted) << c.url;
}

INSTANTIATE_TEST_SUITE_P(All, Scope,
    testing::ValuesIn(std::vector<ScopeCase> {
        { "Https", "https://example.com/a%20b?q=1#x", std::nullopt, true },
        { "Http", "http://127.0.0.1:11434/api/tags", std::nullopt, true },
        { "Mailto", "mailto:someone@example.com", std::nullopt, true },
        { "Tel", "tel:+861012345678", std::nullopt, true },
        { "BareScheme", "https://", std::nullopt, true },
        { "CapitalScheme", "HTTPS://example.com/", std::nullopt, false },
        { "MixedCaseMailto", "Mailto:someone@example.com", std::nullopt, false },
        { "Ftp", "ftp://example.com/file", std::nullopt, false },
        { "File", "file:///etc/passwd", std::nullopt, false },
        { "Javascript", "javascript:alert(1)", std::nullopt, false },
        { "AppOrigin", "app://localhost/index.html", std::nullopt, false },
        { "SchemeWithoutSlashes", "https:example.com", std::nullopt, false },
        { "LeadingSpace", " https://example.com/", std::nullopt, false },
        { "Empty", "", std::nullopt, false },
        { "ApplicationNamed", "https://example.com/", std::string("firefox"), false },
        { "EmptyApplicationNamed", "mailto:a@b.c", std::string(""), false },
    }),
    [](const auto& info) { return info.param.name; });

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
