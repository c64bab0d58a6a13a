/*
 * Runs JSON texts through the parser and checks that only strings yield their text, while other
 * values yield the fallback, or empty text when that is null.
 */
#include "foundation/json/JsonGetString.h"

#include "foundation/ZovVar.h"

#include <gtest/gtest.h>

TEST(JsonGetString, TextOfStringsFallbackForAnythingElse)
{
    const struct {
        const char* json;
        const char* fallback;
        // A std::string, because the last case holds a zero byte and needs its length of 3 given.
        std::string expected;
    } cases[] = {
        {"\"text\"", nullptr, "text"},
        {"\"\"", "dflt", ""},
        {"null", nullptr, ""},
        {"null", "dflt", "dflt"},
        {"5", "dflt", "dflt"},
        {"true", nullptr, ""},
        {"[\"a\"]", "dflt", "dflt"},
        {"{\"a\":\"b\"}", "x", "x"},
        {"\"a\\u0000b\"", nullptr, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        ZovJsonDocument document;
        ASSERT_TRUE(ZovVar::ParseJSON(document, c.json)) << c.json;
        EXPECT_EQ(JsonGetString(document, c.fallback), c.expected) << c.json;
    }
}
