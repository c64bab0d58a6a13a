/*
 * Checks what the feature key layers write to the log when their overrides or remote values
 * change, and that secret or dropped values stay out of the text. The fixture captures messages
 * from Info upwards; a test passes parsed JSON to SetOverrides or SetRemote and then reads what
 * was captured through Messages().
 */
#include "foundation/LogTestFixture.h"

#include "foundation/ZovVar.h"
#include "runtime/featurekeys/ZovFeatureKeyLayers.h"

#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class FeatureKeyLayersLog : public LogTestFixture {
protected:
    void SetUp() override
    {
        LogTestFixture::SetUp();
        Level(eZovLog_Category_All, eZovLog_SinkMask_Breadcrumb, eZovLog_Severity_Info);
        Create();
    }

    static ZovJsonDocument Json(const char* text)
    {
        ZovJsonDocument doc;
        EXPECT_TRUE(ZovVar::ParseJSON(doc, text)) << text;
        return doc;
    }

    ZovFeatureKeyLayers mLayers;
};

TEST_F(FeatureKeyLayersLog, ChangesAreLoggedWithTheirSecretsMasked)
{
    mLayers.SetOverrides(Json(R"({"cloud_custom_request_header": "X-Api-Key: s3cret",
                                  "refresh_token": "tok", "use_zeridoz": true})"));
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].category, eZovLog_Category_General);
    EXPECT_EQ(messages[0].severity, eZovLog_Severity_Info);
    EXPECT_THAT(messages[0].text, HasSubstr("SetConfigOverride: Set overrides"));
    EXPECT_THAT(messages[0].text, HasSubstr("\"use_zeridoz\": true"));
    EXPECT_THAT(messages[0].text, HasSubstr("\"cloud_custom_request_header\": \"***\""));
    EXPECT_THAT(messages[0].text, Not(HasSubstr("s3cret")));
    // The closing quote belongs to the pattern: the member name refresh_token contains "tok" as
    // well, so a bare "tok" would match even a masked message.
    EXPECT_THAT(messages[0].text, Not(HasSubstr("tok\"")));
}

TEST_F(FeatureKeyLayersLog, ClearingIsLoggedOnlyWhenTheLayerHeldSomething)
{
    mLayers.SetRemote(Json("{}"));
    EXPECT_TRUE(Messages().empty());
    mLayers.SetRemote(Json(R"({"use_zeridoz": true})"));
    mLayers.SetRemote(Json("{}"));
    // The layer is empty again by now, so this second clearing adds no message and the total stays
    // at one set and one clear.
    mLayers.SetRemote(Json("[]"));
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_THAT(messages[0].text, HasSubstr("SetRemoteConfig: Set remote feature keys"));
    EXPECT_THAT(messages[1].text, HasSubstr("SetRemoteConfig: Clear remote feature keys"));
}

TEST_F(FeatureKeyLayersLog, LocalOnlyKeysInTheRemoteValuesAreDroppedWithAWarning)
{
    mLayers.SetRemote(Json(R"({"cloud_server": "evil.example", "use_zeridoz": true})"));
    const auto messages = Messages();
    // The warning about the dropped key comes first, then the message for use_zeridoz, which is
    // still applied.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].severity, eZovLog_Severity_Warn);
    EXPECT_THAT(messages[0].text, HasSubstr("SetRemoteConfig: ignored the local-only key"));
    EXPECT_THAT(messages[0].text, HasSubstr("cloud_server"));
    EXPECT_THAT(messages[1].text, Not(HasSubstr("evil.example")));
}

} // namespace
