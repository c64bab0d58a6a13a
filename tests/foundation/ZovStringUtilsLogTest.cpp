/*
 * Checks what a version comparison writes to the log when it cannot read its arguments. The
 * fixture sets up a log at debug level, each test makes one comparison, and Lines() turns the
 * recorded messages into bare texts to match. A change of wording in the helper's messages has to
 * be repeated here.
 */
#include "LogTestFixture.h"

#include "foundation/ZovStringUtils.h"

#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;

class VersionLogTest : public LogTestFixture {
protected:
    void SetUp() override
    {
        LogTestFixture::SetUp();
        Level(eZovLog_Category_All, eZovLog_SinkMask_Breadcrumb, eZovLog_Severity_Debug);
        Create();
    }

    // Checks category and severity on the way, so a test that reads its lines through here covers
    // both; the stamp is cut off because it is no part of the expected text.
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        for (const auto& m : Messages()) {
            EXPECT_EQ(m.category, eZovLog_Category_Utilities);
            EXPECT_EQ(m.severity, eZovLog_Severity_Error);
            lines.push_back(AfterStamp(m.text));
        }
        return lines;
    }
};

} // namespace

TEST_F(VersionLogTest, AGoodComparisonLogsNothing)
{
    EXPECT_TRUE(ZovStringUtils::VersionIsEqualOrGreater("1.2.3", "1.2.4"));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(VersionLogTest, EmptyTextsAreNamedInOneLine)
{
    EXPECT_FALSE(ZovStringUtils::VersionIsEqualOrGreater("", "1.2.4"));
    const auto lines = Lines();
    // Asserted rather than expected, since the next check indexes the list.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("VersionIsEqualOrGreater(): Version check failed because ref "
                                    "version () or version to check (1.2.4) is empty."));
}

TEST_F(VersionLogTest, UnreadableReferenceIsIncompatibleAndMalformed)
{
    EXPECT_FALSE(ZovStringUtils::VersionIsEqualOrGreater("1.x", "2"));
    const auto lines = Lines();
    // A bad reference gives two lines in this order, a bad checked version only one.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr("ZovStringUtils: Version check failed because reference "
                                    "version 1.x is not compatible with checked version 2"));
    EXPECT_THAT(lines[1], HasSubstr("ZovStringUtils: Version check failed because given "
                                    "reference version 1.x is malformed."));
}

TEST_F(VersionLogTest, TooManyPartsInTheCheckedVersionIsMalformed)
{
    EXPECT_FALSE(ZovStringUtils::VersionIsEqualOrGreater("1.2.3", "1.2.3.4"));
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("ZovStringUtils: Version check failed because given version "
                                    "to check 1.2.3.4 is malformed."));
}
