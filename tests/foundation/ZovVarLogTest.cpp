/*
 * Checks what ZovVar writes to the log, reading it back through the breadcrumb sink of the log
 * fixture. SetUp sets the level before it creates the log, then each test makes its ZovVar calls
 * and compares the captured messages in call order.
 */
#include "LogTestFixture.h"

#include "foundation/ZovVar.h"

#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;

class ZovVarLog : public LogTestFixture {
protected:
    void SetUp() override
    {
        LogTestFixture::SetUp();
        Level(eZovLog_Category_All, eZovLog_SinkMask_Breadcrumb, eZovLog_Severity_Info);
        Create();
    }
};

TEST_F(ZovVarLog, PrettyTextAfterTheTitle)
{
    ZovJsonDocument doc;
    doc.Parse(R"({"a":1})");
    ZovVar::Log(eZovLog_Category_General, eZovLog_Severity_Info, doc, "settings");
    ZovVar::Log(eZovLog_Category_General, eZovLog_Severity_Info, doc);
    ZovVar::Log(eZovLog_Category_General, eZovLog_Severity_Debug, doc, "not admitted");
    const auto messages = Messages();
    // Three calls leave two messages, because Debug lies below the Info level set in SetUp. The
    // call without a title falls back to "ZovVar::Log()".
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_THAT(messages[0].text, HasSubstr("settings:"));
    EXPECT_THAT(messages[0].text, HasSubstr("{\n    \"a\": 1\n}"));
    EXPECT_THAT(messages[1].text, HasSubstr("ZovVar::Log():"));
}

TEST_F(ZovVarLog, FileErrorsAreLoggedUnderDisks)
{
    ZovJsonDocument doc;
    // The parent folder does not exist either, so writing fails as well as reading, both with
    // errno 2 (ENOENT).
    const std::string missing = (mHome.Path() / "no" / "such.json").string();
    EXPECT_FALSE(ZovVar::ToFile(doc, missing));
    EXPECT_FALSE(ZovVar::FromFile(doc, missing));
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].category, eZovLog_Category_Disks);
    EXPECT_EQ(messages[0].severity, eZovLog_Severity_Error);
    EXPECT_THAT(messages[0].text,
                HasSubstr("Disks@error           Main            ZovVar::ToFile: path='" + missing +
                          "', error=2, msg='No such file or directory'\n"));
    EXPECT_THAT(messages[1].text, HasSubstr("ZovVar::FromFile: path='" + missing + "', error=2"));
}

} // namespace
