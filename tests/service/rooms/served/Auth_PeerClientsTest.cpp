/*
 * Checks what two client classes build, decide and report, with no server involved. One table
 * feeds ids, an optional plug-in and its dependencies to BuildRequest and compares the resulting
 * JSON text; a second feeds an error text and a parsed reply to InterpretReply and compares the
 * error key. The remaining tests construct clients directly and look at a callback made while
 * disconnected and at the names, ports and service types they report.
 */
#include "service/core/Auth_PeerClients.h"

#include "foundation/ZovVar.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// A parse failure is reported with the text, but the document is still returned: an ASSERT cannot
// be used in a function that returns a value.
ZovJsonDocument ParsePeerClients(const std::string& text)
{
    ZovJsonDocument document;
    EXPECT_TRUE(ZovVar::ParseJSON(document, text)) << text;
    return document;
}

struct RequestCase {
    const char* name;
    std::vector<std::string> ids;
    std::optional<std::string> owner; // nullopt: no plug-in object
    // The set sorts its entries, so a row written as {"z", "d"} reaches SetDependencies as d, z,
    // and its expected text lists d first.
    std::set<std::string> dependencies;
    const char* expected;
};

class AuthDeviceClientRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(AuthDeviceClientRequestTest, TheRequestListsIdsThenContentOwnerThenDependencies)
{
    const RequestCase& row = GetParam();
    const auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>("p");
    if (row.owner)
        plugin->SetContentOwner(*row.owner);
    // Without an owner the plug-in is not passed on, so dependencies given in such a row would not
    // reach the request.
    plugin->SetDependencies(row.dependencies);
    ZovJsonDocument request;
    Auth_DeviceClient::BuildRequest(row.ids, row.owner ? plugin.get() : nullptr, request);
    EXPECT_EQ(ZovVar::ToJSONString(request), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, AuthDeviceClientRequestTest,
    ::testing::Values(
        RequestCase{
            "ids_only", {"a", "b"}, std::nullopt, {}, R"([{"plugin_id":"a"},{"plugin_id":"b"}])"},
        RequestCase{"empty_owner_adds_nothing", {"a"}, "", {}, R"([{"plugin_id":"a"}])"},
        RequestCase{
            "owner_then_dependencies_in_order",
            {"a"},
            "own",
            {"z", "d"},
            R"([{"plugin_id":"a"},{"plugin_id":"own"},{"plugin_id":"d"},{"plugin_id":"z"}])"},
        RequestCase{"nothing", {}, std::nullopt, {}, "[]"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReplyCase {
    const char* name;
    const char* error;
    // Has to be valid JSON, because it goes through ParsePeerClients; an empty reply is therefore
    // written as "null".
    const char* reply;
    std::optional<std::string> key;
};

class AuthDeviceClientReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(AuthDeviceClientReplyTest, TheReplyBecomesAnErrorKeyOrNone)
{
    const ReplyCase& row = GetParam();
    // An empty optional means no error. In the error_text row the reply itself reports nothing
    // wrong, so the key can come from the error text alone.
    EXPECT_EQ(Auth_DeviceClient::InterpretReply(row.error, ParsePeerClients(row.reply)), row.key);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, AuthDeviceClientReplyTest,
    ::testing::Values(ReplyCase{"error_text", "zovsrv.invalid_object", R"({"plugin_used":false})",
                                "auth.device_client_error"},
                      ReplyCase{"plugin_used_beats_recording", "",
                                R"({"plugin_used":true,"recording":true})",
                                "auth.plugin_in_use_error"},
                      ReplyCase{"recording", "", R"({"plugin_used":false,"recording":true})",
                                "auth.session_recording_error"},
                      ReplyCase{"non_booleans_are_false", "",
                                R"({"plugin_used":"true","recording":1})", std::nullopt},
                      ReplyCase{"empty_reply", "", "null", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class AuthPeerClientsTest : public zovtest::MainLoopFixture {};

TEST_F(AuthPeerClientsTest, ADisconnectedDeviceClientAnswersNoneBeforeReturning)
{
    auto client = std::make_shared<Auth_DeviceClient>(-1);
    client->Connect();
    bool called = false;
    // Starts with a value, so finding nullopt afterwards shows that the callback wrote it.
    std::optional<std::string> key = "unset";
    client->GetPluginReloadAvailability("a", nullptr, [&](const std::optional<std::string>& k) {
        called = true;
        key = k;
    });
    // The main loop is not turned between the call and this check, so the callback must have run
    // inside GetPluginReloadAvailability.
    EXPECT_TRUE(called);
    EXPECT_EQ(key, std::nullopt);
    client->Shutdown();
}

TEST_F(AuthPeerClientsTest, IdentitiesAndPorts)
{
    // -1 leaves the device client without a server: it never connects.
    Auth_DeviceClient disabled(-1);
    // The -1 given to the constructor is reported as port 0.
    EXPECT_EQ(disabled.GetServiceInfo().mPort, 0);
    EXPECT_EQ(disabled.GetClientName(), "authsrv");

    Auth_DeviceClient byKey; // the key's default
    EXPECT_EQ(byKey.GetServiceInfo().mPort, 4718);
    EXPECT_EQ(byKey.GetServiceInfo().mIPAddress, "127.0.0.1");
    EXPECT_EQ(byKey.GetServiceInfo().mServiceType, "_zovdevice._tcp.");
    EXPECT_TRUE(byKey.SendsConnectionInfo());

    Auth_MixerServerClient mixer;
    EXPECT_EQ(mixer.GetClientName(), "auth");
    EXPECT_EQ(mixer.GetServiceInfo().mPort, 4710);
    EXPECT_EQ(mixer.GetServiceInfo().mServiceType, "_zovmixer._tcp.");
    EXPECT_TRUE(mixer.SendsConnectionInfo());
}

} // namespace
