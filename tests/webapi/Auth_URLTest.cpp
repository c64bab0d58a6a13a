/*
 * Checks the full text of the URLs the client builds, and how their parameters are added,
 * replaced, encoded and copied. GetURL(true) writes the query sorted by key, with repeated values
 * in the order they were added. The API base comes from the current Auth_CloudLink, shared static
 * state that the fixture points at a FakeCloudLink and clears again. The plain tests at the end do
 * without the fixture and also cover the phase lists and the platform parameter.
 */
#include "webapi/Auth_URL.h"
#include "webapi/Auth_Network.h"

#include "FakeCloudLink.h"

#include <gtest/gtest.h>

namespace {

const std::string kURLBase = "https://api2.example.test";

class WebApiURLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Auth_CloudLink::SetCurrent(std::make_shared<webapitest::FakeCloudLink>(kURLBase));
    }
    // Clearing the link keeps the fake and its base out of later tests.
    void TearDown() override { Auth_CloudLink::SetCurrent(nullptr); }
};

TEST_F(WebApiURLTest, BuildersWriteTheirPathsAndParameters)
{
    struct Case {
        Auth_URLPtr url;
        std::string expected;
    };
    // The flag of GetAppVersionsURL turns platform=mac into platform=all, and an empty version is
    // still written, as "version=". The flag of the two ordered builders selects created_at over
    // version. The id 9000000000 does not fit in 32 bits, so it shows that version ids pass
    // through whole.
    const Case cases[] = {
        {Auth_Network::Current().GetAppsURL(),
         kURLBase + "/apps?per_page=100&version_phase=dev&version_phase=alpha&version_phase=beta&"
                    "version_phase=rc&version_phase=final&version_platform=mac"},
        {Auth_Network::Current().GetAppsURLForPhases({"rc", "final"}),
         kURLBase + "/apps?per_page=100&version_phase=rc&version_phase=final&version_platform=mac"},
        {Auth_Network::Current().GetPluginsURL(),
         kURLBase +
             "/plugins?per_page=100&version_phase=dev&version_phase=alpha&version_phase=beta&"
             "version_phase=rc&version_phase=final&version_platform=mac"},
        {Auth_Network::Current().GetUserAppsURL(), kURLBase + "/user/apps?per_page=100"},
        {Auth_Network::Current().GetUserPluginsURL(), kURLBase + "/user/plugins?per_page=100"},
        {Auth_Network::Current().GetUserDevicesURL(), kURLBase + "/user/devices"},
        {Auth_Network::Current().GetUserAppURL(42), kURLBase + "/user/apps/42"},
        {Auth_Network::Current().GetAppVersionsURL(7, "1.2.3", false),
         kURLBase + "/apps/7/versions?order_as=desc&order_by=version&platform=mac&version=1.2.3"},
        {Auth_Network::Current().GetAppVersionsURL(7, "", true),
         kURLBase + "/apps/7/versions?order_as=desc&order_by=version&platform=all&version="},
        {Auth_Network::Current().GetAppVersionsOrderedURL(7, true),
         kURLBase + "/apps/7/versions?order_as=desc&order_by=created_at"},
        {Auth_Network::Current().GetAppVersionURL(7, 9000000000),
         kURLBase + "/apps/7/versions/9000000000"},
        {Auth_Network::Current().GetPluginVersionsURL(3, "2.0"),
         kURLBase + "/plugins/3/versions?order_as=desc&order_by=version&version=2.0"},
        {Auth_Network::Current().GetPluginVersionsOrderedURL(3, false),
         kURLBase + "/plugins/3/versions?order_as=desc&order_by=version"},
        {Auth_Network::Current().GetPluginComponentsURL(3, 11, {"name:root.json", "b"}),
         kURLBase + "/plugins/3/versions/11/components?match_by=name:root.json&match_by=b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.url->GetURL(true), c.expected);
}

TEST_F(WebApiURLTest, AccountProxyURLsKeepTheirQuery)
{
    const Auth_URLPtr enrich = Auth_Network::Current().GetCustomerEnrichURL();
    // Compares only the last 21 characters, because the test does not fix the host of this URL.
    EXPECT_EQ(enrich->GetURL(true).substr(enrich->GetURL(true).size() - 21),
              "/customer?enrich=true");
    // The query is part of the base text, not a stored parameter, so the list is empty.
    EXPECT_TRUE(enrich->GetParameters().empty());
    enrich->AddParameter("x", "1");
    EXPECT_EQ(enrich->GetURL(true), enrich->GetBase() + "?x=1"); // a second "?", as built
    const std::string customer = Auth_Network::Current().GetCustomerURL()->GetURL(true);
    EXPECT_EQ(customer.substr(customer.size() - 9), "/customer");
    const std::string recover = Auth_Network::Current().GetRecoverPasswordURL()->GetURL(true);
    EXPECT_EQ(recover.substr(recover.size() - 26), "/customer/recover_password");
}

TEST_F(WebApiURLTest, AddParameterReplacesOrAppends)
{
    const Auth_URLPtr url = Auth_Network::Current().GetUserAppsURL();
    // The third argument replaces the value; without it this URL gets a second one. After both
    // kinds below, the key holds 100 and 50, and GetParameter gives the first.
    url->AddParameter("per_page", "50", true);
    EXPECT_EQ(url->GetURL(true), kURLBase + "/user/apps?per_page=50");
    url->AddParameter("per_page", "100", true);
    url->AddParameter("per_page", "50");
    EXPECT_EQ(url->GetURL(true), kURLBase + "/user/apps?per_page=100&per_page=50");
    EXPECT_EQ(url->GetParameter("per_page"), "100");
    EXPECT_EQ(url->GetParameter("page"), "");
    EXPECT_EQ(url->GetURL(false), kURLBase + "/user/apps");
}

TEST_F(WebApiURLTest, DevicesURLRefusesRepeatedKeys)
{
    const Auth_URLPtr url = Auth_Network::Current().GetUserDevicesURL();
    // On this URL a plain add works only while the key is absent: page stays 1 after the second
    // call, and the replacing form is needed to make it 3.
    url->AddParameter("page", "1");
    url->AddParameter("page", "2");
    EXPECT_EQ(url->GetURL(true), kURLBase + "/user/devices?page=1");
    url->AddParameter("page", "3", true);
    EXPECT_EQ(url->GetURL(true), kURLBase + "/user/devices?page=3");
}

TEST_F(WebApiURLTest, QueryTextsCannotChangeTheQuery)
{
    const Auth_URLPtr url = Auth_Network::Current().GetPluginVersionsURL(3, "1.0&admin=1#x y%");
    EXPECT_EQ(url->GetURL(true), kURLBase + "/plugins/3/versions?order_as=desc&order_by=version&"
                                            "version=1.0%26admin%3D1%23x%20y%25");
    // GetParameter gives the raw text back, so callers pass unencoded text. An already encoded
    // "%26" would have its "%" encoded again.
    EXPECT_EQ(url->GetParameter("version"), "1.0&admin=1#x y%");
    // Beyond letters and digits these characters pass unchanged, which is why name:root.json keeps
    // its colon in the components URL.
    EXPECT_EQ(Auth_URL::EncodeQueryText("AZaz09-._~:@/"), "AZaz09-._~:@/");
    // Encoding works byte by byte, so one character of two UTF-8 bytes gives two escapes.
    EXPECT_EQ(Auth_URL::EncodeQueryText("\xC3\xA9+?"), "%C3%A9%2B%3F");
}

TEST_F(WebApiURLTest, CopiesAreIndependent)
{
    const Auth_URLPtr url = Auth_Network::Current().GetUserAppsURL();
    Auth_URL copy = *url;
    copy.AddParameter("page", "2");
    EXPECT_EQ(url->GetURL(true), kURLBase + "/user/apps?per_page=100");
    EXPECT_EQ(copy.GetURL(true), kURLBase + "/user/apps?page=2&per_page=100");
}

TEST(WebApiURLNoServiceTest, PathsWithoutAnAccountService)
{
    // Cleared here as well, so the test does not rely on what ran before it. With no link the base
    // is empty and the URL starts at the path.
    Auth_CloudLink::SetCurrent(nullptr);
    EXPECT_EQ(Auth_Network::Current().GetUserAppsURL()->GetURL(true), "/user/apps?per_page=100");
}

TEST(WebApiPhasesTest, PhaseNamesStandForTheMoreStable)
{
    using V = std::vector<std::string>;
    const V all = {"dev", "alpha", "beta", "rc", "final"};
    EXPECT_EQ(Auth_Network::GetPhasesFrom("dev"), all);
    EXPECT_EQ(Auth_Network::GetPhasesFrom("alpha"), (V{"alpha", "beta", "rc", "final"}));
    EXPECT_EQ(Auth_Network::GetPhasesFrom("beta"), (V{"beta", "rc", "final"}));
    EXPECT_EQ(Auth_Network::GetPhasesFrom("rc"), (V{"rc", "final"}));
    EXPECT_EQ(Auth_Network::GetPhasesFrom("final"), (V{"final"}));
    // Names are matched by case, and an unknown or empty one gives the full list rather than an
    // empty one.
    EXPECT_EQ(Auth_Network::GetPhasesFrom("Beta"), all);
    EXPECT_EQ(Auth_Network::GetPhasesFrom(""), all);
}

// Unlike AddThinPlatformParam, which replaces the value, this adds a second one when called twice.
TEST(WebApiPlatformTest, AddPlatformParamAppends)
{
    const Auth_URLPtr url = std::make_shared<Auth_URL>("/x");
    Auth_Network::AddPlatformParam(url, "platform");
    Auth_Network::AddPlatformParam(url, "platform");
    EXPECT_EQ(url->GetURL(true), "/x?platform=mac&platform=mac");
}

} // namespace
