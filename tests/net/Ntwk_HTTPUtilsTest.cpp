/*
 * Checks the strings the HTTP helpers build (hosts, base URLs, header lines, the user agent) and
 * the answers they give about a URL. The inputs are process-wide: feature keys set through mKeys,
 * the test mode flag and ZovDaemon::sCurrent. The fixture starts with test mode off and puts the
 * flag back afterwards, so a test names only what it changes. Steps within a test build on each
 * other, since a key or mode set early still holds for the later expectations.
 */
#include "net/Ntwk_HTTPUtils.h"

#include "runtime/system/ZovDaemon.h"
#include "support/AssertRecorder.h"
#include "support/FeatureKeyValues.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Ntwk_HTTPUtils;

// As std::string these can be joined to literals with +, and expectations follow the header if a
// host changes.
const std::string kProd = kProductionBaseHost;
const std::string kStage = kStagingBaseHost;

class HTTPUtilsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Test mode outlives the fixture, so the old value is kept for TearDown rather than
        // assumed to be false.
        mWasTestMode = ZovDaemon::IsTestMode();
        ZovDaemon::SetTestMode(false);
    }
    void TearDown() override
    {
        ZovDaemon::SetTestMode(mWasTestMode);
        // A NamedDaemon left here would change the user agent of later tests in the same process.
        ZovDaemon::sCurrent.reset();
    }

    zovtest::FeatureKeyValues mKeys;
    bool mWasTestMode = false;
};

class NamedDaemon : public ZovDaemon {
public:
    NamedDaemon() : ZovDaemon(0) { mVersion = "3.4.5.6"; }
    std::string GetDaemonName() override { return "Zov Cloud Helper"; }
    bool GetSingleInstancePort(uint16_t& /*port*/) override { return true; }
};

TEST_F(HTTPUtilsTest, BaseHostFollowsKeyThenModeThenProduction)
{
    EXPECT_EQ(GetCloudBaseHost(), kProd);
    EXPECT_EQ(GetAPI2BaseURL(), "https://api2." + kProd);
    EXPECT_EQ(GetAppsHost(), "apps." + kProd);

    ZovDaemon::SetTestMode(true);
    EXPECT_EQ(GetCloudBaseHost(), kStage);
    EXPECT_EQ(GetAPI2BaseURL(), "https://api2." + kStage);

    // The key wins over the mode and is read again on every call.
    mKeys.Set("cloud_server", "dev.example.net");
    EXPECT_EQ(GetAPI2Host(), "api2.dev.example.net");
    mKeys.Set("cloud_server", "other.example.org");
    EXPECT_EQ(GetAPI2Host(), "api2.other.example.org");

    // An empty value counts as unset instead of giving bare "api2." hosts.
    mKeys.Set("cloud_server", "");
    // Test mode is still on from above, so the fallback is staging, not production.
    EXPECT_EQ(GetCloudBaseHost(), kStage);
}

TEST_F(HTTPUtilsTest, WebBaseURLUsesMageOnStagingHosts)
{
    EXPECT_EQ(GetWebBaseURL(), "https://www." + kProd);
    mKeys.Set("cloud_server", "qa." + kStage);
    EXPECT_EQ(GetWebBaseURL(), "https://mage.qa." + kStage);
    mKeys.Set("cloud_server", "example.net");
    EXPECT_EQ(GetWebBaseURL(), "https://www.example.net");
}

TEST_F(HTTPUtilsTest, ProxyURLsUseTheProxyLabelOfTheAppsHost)
{
    // With this key off, building a proxy URL raises an assert, and the check at the end expects
    // none.
    mKeys.Set("use_zeridoz", true);
    zovtest::AssertRecorder asserts;
    const std::string prodProxy =
        std::string("https://") + kProductionProxyLabel + ".apps." + kProd;
    EXPECT_EQ(GetProxyZovAppSpecificBaseURL(), prodProxy);
    EXPECT_EQ(GetCustomerEnrichURL(), prodProxy + "/customer?enrich=true");
    EXPECT_EQ(GetCustomerURL(), prodProxy + "/customer");
    EXPECT_EQ(GetRecoverPasswordURL(), prodProxy + "/customer/recover_password");

    // The mode changes both parts at once: the proxy label and the base host after "apps.".
    ZovDaemon::SetTestMode(true);
    EXPECT_EQ(GetCustomerURL(),
              std::string("https://") + kStagingProxyLabel + ".apps." + kStage + "/customer");
    EXPECT_TRUE(asserts.Empty());
}

TEST_F(HTTPUtilsTest, ProxyURLWithoutZeridozIsReportedAndStillBuilt)
{
    zovtest::AssertRecorder asserts;
    EXPECT_EQ(GetCustomerURL(),
              std::string("https://") + kProductionProxyLabel + ".apps." + kProd + "/customer");
    // The assert only reports: the URL above is the same one that is built with the key on.
    EXPECT_TRUE(asserts.SawOnly("ConfigKey_UseZeridoz.Get()", "GetProxyZovAppSpecificBaseURL"));
}

TEST_F(HTTPUtilsTest, HeaderLines)
{
    EXPECT_EQ(GetJSONContentTypeHeader(), "Content-Type: application/json");
    EXPECT_EQ(GetAcceptJSONHeader(), "Accept: application/json");
    EXPECT_EQ(GetAPIKeyHeader("k-1"), "X-Api-Key: k-1");
    EXPECT_EQ(GetAuthorizationHeader("Bearer t"), "Authorization: Bearer t");
}

TEST_F(HTTPUtilsTest, SubdomainIsStoredAndLeftOutOfURLs)
{
    EXPECT_EQ(GetAppSpecificSubdomain(), "default");
    SetAppSpecificSubdomain("zovconnect");
    EXPECT_EQ(GetAppSpecificSubdomain(), "zovconnect");
    EXPECT_EQ(GetWebBaseURL().find("zovconnect"), std::string::npos);
    // TearDown does not touch the subdomain, so the test puts the starting value back itself.
    SetAppSpecificSubdomain("default");
}

TEST_F(HTTPUtilsTest, ComposedUserAgentTakesDaemonThenOverrides)
{
    // With no daemon and no keys, both halves come from the fallback.
    EXPECT_EQ(ComposeUserAgent(), "ZovUnknown/1.0.0.0");
    ZovDaemon::sCurrent = std::make_shared<NamedDaemon>();
    EXPECT_EQ(ComposeUserAgent(), "Zov Cloud Helper/3.4.5.6");
    // Each key replaces only its own half, so the version still comes from the daemon.
    mKeys.Set("user_agent_app_name", "Tester");
    EXPECT_EQ(ComposeUserAgent(), "Tester/3.4.5.6");
    mKeys.Set("user_agent_app_version", "9.9");
    EXPECT_EQ(ComposeUserAgent(), "Tester/9.9");
}

// The only test that fills the process-wide cache: ctest runs each test in a
// process of its own, so its first call is the process's first.
TEST_F(HTTPUtilsTest, UserAgentIsBuiltOnceEvenWhenFirstCallsRace)
{
    // The vector has its full size before a thread starts, so the captured references stay valid
    // and each thread writes a string of its own without a lock.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = GetUserAgent(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& agent : seen)
        EXPECT_EQ(agent, "ZovUnknown/1.0.0.0");

    // Both sources of the name now differ from the first call. ComposeUserAgent would pick them
    // up, but GetUserAgent must keep its first result.
    mKeys.Set("user_agent_app_name", "Later");
    ZovDaemon::sCurrent = std::make_shared<NamedDaemon>();
    EXPECT_EQ(GetUserAgent(), "ZovUnknown/1.0.0.0");
}

TEST_F(HTTPUtilsTest, StagingHostTestLooksAtTheHostOnly)
{
    EXPECT_TRUE(IsStagingHostURL("https://api2." + kStage + "/v1/x"));
    // The staging name stands in the path here and in the query below; a plain substring search
    // would wrongly match both.
    EXPECT_FALSE(IsStagingHostURL("https://api2." + kProd + "/" + kStage));
    EXPECT_FALSE(IsStagingHostURL("https://api2." + kProd + "/?h=" + kStage));
    EXPECT_FALSE(IsStagingHostURL("not a url"));
    EXPECT_FALSE(IsStagingHostURL(""));
}

TEST_F(HTTPUtilsTest, SameHostIgnoresCaseAndNeedsAHost)
{
    // Scheme, port, path and query play no part, as the first row shows. Two file URLs have equal
    // but empty hosts, and that must not count as the same host.
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"https://API2.Example.com/a", "http://api2.example.com:8080/b?x=1", true},
        {"https://a.example.com/", "https://b.example.com/", false},
        {"file:///tmp/x", "file:///tmp/y", false},
        {"https://a.example.com/", "bad url", false},
        {"bad url", "https://a.example.com/", false},
        {"https://a.example.com/", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSameHost(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST_F(HTTPUtilsTest, TimeoutKeyByWhereTheURLPoints)
{
    EXPECT_EQ(GetTimeoutKeyForURL("https://www." + kProd + "/account"), "auth.web_service_timeout");
    EXPECT_EQ(GetTimeoutKeyForURL(GetAPI2BaseURL() + "/v1/users/me"), "auth.cloud_service_timeout");
    EXPECT_EQ(GetTimeoutKeyForURL("https://elsewhere.example.net/x"), "zov.unknown");
    // The hosts compared against follow the key, so the same two timeout keys are found under
    // "qa.".
    mKeys.Set("cloud_server", "qa." + kStage);
    EXPECT_EQ(GetTimeoutKeyForURL("https://mage.qa." + kStage + "/x"), "auth.web_service_timeout");
    EXPECT_EQ(GetTimeoutKeyForURL("https://api2.qa." + kStage + "/x"),
              "auth.cloud_service_timeout");
}

} // namespace
