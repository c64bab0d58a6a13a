// The cloud account's fixed tables and pure helpers: role names on both
// hosts, status to error key, request options, the telemetry "stats" shape.

#include "cloud/Cloud_HttpTelemetryObject.h"
#include "cloud/Cloud_Service.h"

#include "foundation/ZovVar.h"
#include "support/FeatureKeyValues.h"

#include <gtest/gtest.h>

namespace {

// An id has a meaning only together with its host: 6 is "customer_beta" in production but
// "customer" on staging. Mixing up the flag would give a valid-looking but wrong role.
TEST(CloudServiceTables, RoleNamesOnBothHosts)
{
    struct Case {
        int32_t id;
        const char* production;
        const char* staging;
    };
    // Ids without a role on the host asked for, including 0 and negative ones, give an empty name.
    const Case cases[] = {
        {0, "", ""},
        {3, "customer", ""},
        {4, "customer_all_plugins", ""},
        {5, "customer_alpha", ""},
        {6, "customer_beta", "customer"},
        {7, "", ""},
        {12, "", "customer_all_plugins"},
        {14, "", "customer_alpha"},
        {15, "", "customer_beta"},
        {20, "customer_developer", ""},
        {21, "customer_beta_developer", ""},
        {28, "", "customer_developer"},
        {29, "", "customer_beta_developer"},
        {-3, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cloud_Service::RoleNameForId(c.id, false), c.production) << c.id;
        EXPECT_EQ(Cloud_Service::RoleNameForId(c.id, true), c.staging) << c.id;
    }
}

TEST(CloudServiceTables, StatusToErrorKey)
{
    // Codes 200 to 299 and 304 are no error and give null. 401 and 426 have keys of their own, and
    // the rest, including 0 and the neighbours 199 and 300, share the general key.
    const std::pair<int32_t, const char*> cases[] = {
        {200, nullptr},
        {204, nullptr},
        {299, nullptr},
        {304, nullptr},
        {0, "auth.authorization_error"},
        {199, "auth.authorization_error"},
        {300, "auth.authorization_error"},
        {401, "auth.wrong_login_or_password_error"},
        {403, "auth.authorization_error"},
        {426, "zovsrv.upgrade_required"},
        {503, "auth.authorization_error"},
    };
    for (const auto& [status, key] : cases) {
        const char* got = Cloud_Service::HTTPCodeToError(status);
        // Null is turned into "none" on both sides, because building a std::string from a null
        // pointer is undefined.
        EXPECT_EQ(got ? std::string(got) : "none", key ? std::string(key) : "none") << status;
    }
}

TEST(CloudServiceTables, OptionsCarryTheHeadersInOrderWithTrimmedCustomLines)
{
    zovtest::FeatureKeyValues keys;
    // Set before the options are made, since they take the custom lines from it. The value is
    // split at line feeds, each piece is trimmed of spaces and the carriage return, and the two
    // blank pieces are dropped, leaving "A: 1" and "B: 2".
    keys.Set("cloud_custom_request_header", " A: 1 \r\n\n  \nB: 2");
    const HTTP_OptionsPtr signedIn = Cloud_Service::MakeSignedInHTTPOptions("KEY", "TOKEN");
    EXPECT_EQ(signedIn->mHeaders,
              (std::vector<std::string>{"Accept: application/json", "X-Api-Key: KEY",
                                        "Authorization: TOKEN", "A: 1", "B: 2"}));
    EXPECT_FALSE(signedIn->mUserAgent.empty());
    const HTTP_OptionsPtr signedOut = Cloud_Service::CreateSignedOutHTTPOptions();
    // Without a sign-in there is neither key nor token, and a content type takes their place; the
    // custom lines still come last.
    EXPECT_EQ(signedOut->mHeaders,
              (std::vector<std::string>{"Accept: application/json",
                                        "Content-Type: application/json", "A: 1", "B: 2"}));
}

TEST(CloudServiceTables, TelemetryStatsShape)
{
    Cloud_HttpApiUsage::EndpointSnapshot items;
    items.mPath = "/items/{id}";
    items.mRequests = 2;
    items.mSuccesses = 1;
    items.mFailures = 1;
    // An odd sum over 2 requests shows the rounding: 151 / 2 is written as 75.
    items.mTotalLatencyMs = 151;
    items.mLastResponseCode = 404;
    // No requests at all: the average must come out as 0 and not divide by zero.
    Cloud_HttpApiUsage::EndpointSnapshot idle;
    idle.mPath = "/";
    Cloud_HttpApiUsage::HostSnapshot host;
    host.mHost = "api2.zovra.com";
    host.mTotalRequests = 2;
    host.mEndpoints = {items, idle};

    ZovJsonDocument stats;
    Cloud_HttpTelemetryObject::WriteStats({host}, stats, stats.GetAllocator());
    // Comparing the whole text fixes the order of the keys and the endpoints as well as the
    // values.
    EXPECT_EQ(ZovVar::ToJSONString(stats),
              "{\"api2.zovra.com\":{\"total_requests\":2,\"endpoints\":{\"/items/{id}\":"
              "{\"requests\":2,\"success\":1,\"failure\":1,\"avg_latency_ms\":75,"
              "\"total_latency_ms\":151,\"last_response_code\":404},\"/\":{\"requests\":0,"
              "\"success\":0,\"failure\":0,\"avg_latency_ms\":0,\"total_latency_ms\":0,"
              "\"last_response_code\":0}}}}");
    ZovJsonDocument empty;
    Cloud_HttpTelemetryObject::WriteStats({}, empty, empty.GetAllocator());
    // With no hosts the result must still be a JSON object and not null.
    EXPECT_EQ(ZovVar::ToJSONString(empty), "{}");
}

} // namespace
