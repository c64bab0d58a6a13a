#include "service/core/Auth_Utils.h"

#include "foundation/ZovVar.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A member's text, or empty for anything that is not a string member of an
// object: the commands and the served folders read their parameters and
// replies this way, so a hostile or odd value never reaches them as text.
TEST(AuthUtilsStringMember, OnlyAStringMemberOfAnObjectGivesText)
{
    const struct {
        const char* json;
        const char* name;
        std::string expected;
    } cases[] = {
        {R"({"a":"text"})", "a", "text"},
        {R"({"a":""})", "a", ""},
        {R"({"a":"x\u0000y"})", "a", std::string("x\0y", 3)}, // the whole text, past a NUL
        {R"({"a":"first","a":"second"})", "a", "first"},
        {R"({"b":"text"})", "a", ""},
        {R"({"a":12})", "a", ""},
        {R"({"a":null})", "a", ""},
        {R"({"a":["text"]})", "a", ""},
        {R"({"a":{"a":"text"}})", "a", ""},
        {R"(["a","text"])", "a", ""},
        {R"("text")", "a", ""},
    };
    for (const auto& c : cases) {
        const ZovJsonDocumentPtr document = ZovVar::ParseJSONShared(c.json);
        ASSERT_TRUE(document) << c.json;
        EXPECT_EQ(Auth_Utils::StringMember(*document, c.name), c.expected) << c.json;
        EXPECT_EQ(Auth_Utils::StringMember(document, c.name), c.expected) << c.json;
    }
    EXPECT_EQ(Auth_Utils::StringMember(ZovJsonDocumentPtr(), "a"), "");
}

} // namespace
