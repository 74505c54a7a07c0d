/*
 * Checks the text format and the merge rules of the server values, with no keyring involved. Each
 * merge case changes only the env side, while the headers side keeps its one stored value.
 */
#include "secrets/server_secrets.h"

#include <gtest/gtest.h>

namespace kestry::secrets {
namespace {

using nlohmann::json;

TEST(ServerSecretValues, TextRoundTripKeepsEveryValue)
{
    ServerSecretValues values;
    // Non-ASCII characters, a line break and quotes must all survive JSON escaping.
    values.env = { { "API_KEY", "sk-密钥\n\"quoted\"" }, { "EMPTY", "" } };
    values.headers = { { "Authorization", "Bearer t" } };
    EXPECT_EQ(decode_server_secrets(encode_server_secrets(values)), values);
}

TEST(ServerSecretValues, UnreadableTextHoldsNoValues)
{
    // The first three texts stop at the parse and object checks. In the fourth, env and headers
    // are there but are not objects; in the last, env is an object whose members are not strings.
    for (const char* text : { "", "null", "[1]", R"({"env":[1],"headers":"x"})", R"({"env":{"A":1,"B":null}})" }) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(decode_server_secrets(text).empty());
    }
}

struct MergeCase {
    const char* description;
    json env;
    std::map<std::string, std::string> expected;
};

TEST(ServerSecretValues, MergeSetsKeepsAndDeletes)
{
    ServerSecretValues stored;
    stored.env = { { "KEEP", "old-keep" }, { "CHANGE", "old-change" }, { "DROP", "old-drop" } };
    stored.headers = { { "Authorization", "Bearer old" } };
    // The braces build JSON objects, because nlohmann reads a list of pairs that start with a
    // string as an object.
    const MergeCase cases[] = {
        { "string sets, null keeps, left out deletes",
            json { { "KEEP", nullptr }, { "CHANGE", "new" }, { "ADDED", "a" } },
            { { "KEEP", "old-keep" }, { "CHANGE", "new" }, { "ADDED", "a" } } },
        { "null for a name never stored is no value", json { { "UNKNOWN", nullptr } }, {} },
        { "an empty string is a value", json { { "KEEP", "" } }, { { "KEEP", "" } } },
        { "no object deletes everything", json(nullptr), {} },
        { "other types are no value", json { { "KEEP", 5 }, { "CHANGE", true } }, {} },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.description);
        // The null keeps the stored Authorization header in each row, which shows that the env
        // update does not touch the headers.
        const auto merged = merge_server_secrets(stored, row.env, json { { "Authorization", nullptr } });
        EXPECT_EQ(merged.env, row.expected);
        EXPECT_EQ(merged.headers, stored.headers);
    }
}

}
}
