// dante_sim_fixture as a newcomer uses it: started with a scenario, it names
// its port, curl reads "dante" with the scenario's adapters and posts a
// command, and a stop signal ends it cleanly.

#include "foundation/ZovVar.h"
#include "foundation/json/JsonGetString.h"
#include "support/ChildWithOutputPipe.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace {

// The output of a shell command and its exit status.
std::pair<int, std::string> Shell(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {-1, output};
    std::array<char, 512> buffer{};
    size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), got);
    return {WEXITSTATUS(::pclose(pipe)), output};
}

// The first line of the child's output, waiting at most a minute (the
// program starts under the sanitizers).
std::optional<std::string> FirstLine(int fd)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 1000) <= 0)
            continue;
        char c = 0;
        if (::read(fd, &c, 1) <= 0)
            return std::nullopt;
        if (c == '\n')
            return line;
        line += c;
    }
    return std::nullopt;
}

// The value of a property in a reply to a get.
// The member at the end of a path of names (null when one is missing).
const ZovJsonValue& At(const ZovJsonValue& value, std::initializer_list<const char*> names)
{
    const ZovJsonValue* at = &value;
    for (const char* name : names)
        at = &ZovVar::GetMember(*at, name);
    return *at;
}

// The value of a property in a reply to a get.
const ZovJsonValue& ValueOf(const ZovJsonDocument& reply, const char* name)
{
    return At(reply, {"data", "properties", name, "value"});
}

std::string PropertyOf(const ZovJsonDocument& reply, const char* name)
{
    return JsonGetString(ValueOf(reply, name));
}

// The fixture program started on a scenario, as a newcomer starts it; it
// stops on SIGTERM and must exit cleanly.
class FixtureProcess {
public:
    explicit FixtureProcess(const std::string& scenario)
    {
        mPid = zovtest::SpawnWithOutputPipe(
            {ZOV_DANTE_SIM_FIXTURE, "--scenario", std::string(ZOV_DANTE_SCENARIOS "/") + scenario},
            mOut);
        if (mPid <= 0)
            return;
        const std::optional<std::string> line = FirstLine(mOut);
        const std::string prefix = "listening on 127.0.0.1:";
        if (line && line->rfind(prefix, 0) == 0)
            mBase = "http://127.0.0.1:" + line->substr(prefix.size());
    }
    ~FixtureProcess()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
            ::waitpid(mPid, nullptr, 0);
        }
        if (mOut >= 0)
            ::close(mOut);
    }
    FixtureProcess(const FixtureProcess&) = delete;
    FixtureProcess& operator=(const FixtureProcess&) = delete;

    // Empty when the program did not start or name its port.
    const std::string& Base() const { return mBase; }
    // Waits at most limit on the program's output, reading what it wrote.
    void WaitOnOutput(std::chrono::milliseconds limit) const
    {
        pollfd entry{mOut, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(limit.count())) > 0) {
            char buffer[256];
            static_cast<void>(::read(mOut, buffer, sizeof buffer));
        }
    }

    // Stops the program: true when it exited with 0.
    bool Stop()
    {
        ::kill(mPid, SIGTERM);
        int status = 0;
        const bool reaped = ::waitpid(mPid, &status, 0) == mPid;
        mPid = -1;
        return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t mPid = -1;
    int mOut = -1;
    std::string mBase;
};

bool HasCurl()
{
    return std::system("curl --version > /dev/null 2>&1") == 0;
}

// A get of path through curl, parsed; false when curl or the parse failed.
bool Get(const std::string& url, ZovJsonDocument& reply, std::string& text)
{
    const auto [status, got] = Shell("curl -s --max-time 20 " + url);
    text = got;
    return status == 0 && ZovVar::ParseJSON(reply, got);
}

// "name:type" of each device_list entry, in order.
std::vector<std::string> DeviceList(const ZovJsonDocument& reply)
{
    std::vector<std::string> out;
    const ZovJsonValue& list = ValueOf(reply, "device_list");
    if (!list.IsArray())
        return out;
    for (const ZovJsonValue& entry : list.GetArray()) {
        const ZovJsonValue& type = ZovVar::GetMember(entry, "device_type");
        out.push_back(JsonGetString(ZovVar::GetMember(entry, "device_name")) + ":" +
                      (type.IsInt() ? std::to_string(type.GetInt()) : "?"));
    }
    return out;
}

// Polls the devices folder until the list is want (a minute at most).
bool WaitForDeviceList(const FixtureProcess& fixture, const std::vector<std::string>& want,
                       std::string& last)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        ZovJsonDocument reply;
        if (Get(fixture.Base() + "/dante/devices", reply, last) && DeviceList(reply) == want)
            return true;
        // The child's devices move in real time; the wait is on its output.
        fixture.WaitOnOutput(std::chrono::milliseconds(250));
    }
    return false;
}

// The fixture on three-devices.json, once its three devices are listed (in
// byte order of the names, the node's type from its versions message).
class DanteThreeDevicesProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HasCurl())
            GTEST_SKIP() << "curl is not installed (scripts/setup installs it)";
        mFixture.emplace("three-devices.json");
        ASSERT_FALSE(mFixture->Base().empty());
        ASSERT_TRUE(WaitForDeviceList(*mFixture, {"Amp-2:0", "R4Q-1:2", "Stagebox:0"}, mLast))
            << mLast;
    }

    std::optional<FixtureProcess> mFixture;
    std::string mLast;
};

TEST_F(DanteThreeDevicesProcess, ThreeDevicesAppearAndOneLeaves)
{
    FixtureProcess& fixture = *mFixture;
    const std::string& base = fixture.Base();
    std::string& last = mLast;
    ZovJsonDocument device;
    ASSERT_TRUE(Get(base + "/dante/devices/0", device, last)) << last;
    EXPECT_EQ(PropertyOf(device, "name"), "R4Q-1") << last;
    EXPECT_EQ(PropertyOf(device, "manufacturer"), "Zovra") << last;
    EXPECT_EQ(PropertyOf(device, "model"), "Tarvik R4q") << last;
    EXPECT_EQ(PropertyOf(device, "version"), "4.2.13.705") << last;
    EXPECT_EQ(PropertyOf(device, "state"), "ACTIVE") << last;
    EXPECT_EQ(PropertyOf(device, "ip_address"), "10.0.0.1") << last;
    const ZovJsonValue& ready = ValueOf(device, "device_ready");
    EXPECT_TRUE(ready.IsBool() && ready.GetBool()) << last;

    // Amp-2 leaves after 30 s.
    EXPECT_TRUE(WaitForDeviceList(fixture, {"R4Q-1:2", "Stagebox:0"}, last)) << last;
    EXPECT_TRUE(fixture.Stop());
}

// A post through curl; the reply parsed.
bool Post(const std::string& url, const std::string& body, ZovJsonDocument& reply,
          std::string& text)
{
    const auto [status, got] = Shell("curl -s --max-time 20 -X POST " + url + " -d '" + body + "'");
    text = got;
    return status == 0 && ZovVar::ParseJSON(reply, got);
}

bool HasError(const ZovJsonDocument& reply)
{
    return reply.IsObject() && reply.HasMember("error");
}

TEST_F(DanteThreeDevicesProcess, ACollectionAndItsPresetThroughCurl)
{
    FixtureProcess& fixture = *mFixture;
    const std::string& base = fixture.Base();
    std::string& last = mLast;
    const std::pair<const char*, const char*> posts[] = {
        {"delete_collection", R"({"collection_name":"x"})"},
        {"new_collection", R"({"collection_name":"Stage"})"},
        {"add_node_to_collection", R"({"device_name":"R4Q-1","collection_name":"Stage"})"},
        {"manage_presets", R"({"preset_name":"Stage","preset_operation":"new_preset"})"},
    };
    for (const auto& [command, body] : posts) {
        SCOPED_TRACE(command);
        ZovJsonDocument reply;
        ASSERT_TRUE(Post(base + "/dante/" + command, body, reply, last)) << last;
        EXPECT_FALSE(HasError(reply)) << last;
    }
    ZovJsonDocument dante;
    ASSERT_TRUE(Get(base + "/dante", dante, last)) << last;
    ZovJsonDocument collections;
    ASSERT_TRUE(ZovVar::ParseJSON(collections, PropertyOf(dante, "available_collections")));
    EXPECT_EQ(
        ZovVar::ToJSONString(collections),
        R"({"collections":[{"collection_name":"Stage","collection_nodes":[{"node_mac_address":"mac_address_here","node_name":"R4Q-1"}]}]})")
        << last;
    EXPECT_EQ(PropertyOf(dante, "current_collection"), "Stage") << last;
    EXPECT_EQ(PropertyOf(dante, "available_presets"), "[\n    \"Stage\"\n]") << last;
    EXPECT_TRUE(fixture.Stop());
}

// The MCP client lists the nine commands of "dante" and the two of each
// device, named by the device's path, and a subscription posted as the
// first device's tool reaches that device.
TEST_F(DanteThreeDevicesProcess, TheCommandsAreToolsOfTheMcpClient)
{
    const std::string peer = ZOV_MCP_PEER_DIR;
    if (::access("/usr/bin/node", X_OK) != 0 ||
        ::access((peer + "/node_modules/@modelcontextprotocol/sdk").c_str(), F_OK) != 0)
        GTEST_SKIP() << "the MCP peer is not installed: run scripts/setup";
    FixtureProcess& fixture = *mFixture;
    std::string& last = mLast;
    const std::string port = fixture.Base().substr(fixture.Base().rfind(':') + 1);
    const auto [status, printed] = Shell(
        "/usr/bin/node " + peer + "/client.js " + port +
        R"( dante_devices_0_send_subscribe_request '{"rx_channel_name":"CH1","tx_device_name":"Stagebox","tx_channel_name":"CH2"}')" +
        R"( send_device_request '{"name":"Stagebox","request":10}')");
    ASSERT_EQ(status, 0) << printed;
    ZovJsonDocument session;
    ASSERT_TRUE(ZovVar::ParseJSON(session, printed)) << printed;
    std::vector<std::string> tools;
    for (const ZovJsonValue& tool : ZovVar::GetMember(session, "tools").GetArray())
        tools.push_back(JsonGetString(tool));
    for (const char* name :
         {"send_device_request", "new_collection", "delete_collection", "add_node_to_collection",
          "remove_node_from_collection", "manage_presets", "update_firmware",
          "are_dependencies_installed", "rediscover", "dante_devices_0_send_subscribe_request",
          "dante_devices_2_send_unsubscribe_request"})
        EXPECT_NE(std::find(tools.begin(), tools.end(), name), tools.end()) << name;
    const auto required = [&](const char* tool) {
        std::vector<std::string> names;
        const ZovJsonValue& list = At(session, {"schemas", tool, "inputSchema", "required"});
        if (list.IsArray())
            for (const ZovJsonValue& n : list.GetArray())
                names.push_back(JsonGetString(n));
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto properties = [&](const char* tool) {
        std::vector<std::string> names;
        const ZovJsonValue& object = At(session, {"schemas", tool, "inputSchema", "properties"});
        if (object.IsObject())
            for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
                names.push_back(JsonGetString(it->name));
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(required("dante_devices_0_send_subscribe_request"),
              std::vector<std::string>{"rx_channel_name"});
    EXPECT_EQ(properties("dante_devices_0_send_subscribe_request"),
              (std::vector<std::string>{"rx_channel_name", "tx_channel_name", "tx_device_name"}));
    EXPECT_EQ(required("dante_devices_1_send_unsubscribe_request"),
              std::vector<std::string>{"rx_channel_name"});
    EXPECT_EQ(required("send_device_request"), (std::vector<std::string>{"name", "request"}));
    EXPECT_EQ(properties("send_device_request"),
              (std::vector<std::string>{"name", "request", "uint_param"}));
    EXPECT_EQ(required("update_firmware"),
              (std::vector<std::string>{"device_name", "fw_filename", "fw_filesize", "server_ip",
                                        "server_port"}));
    EXPECT_EQ(required("manage_presets"),
              (std::vector<std::string>{"preset_name", "preset_operation"}));
    EXPECT_EQ(required("add_node_to_collection"),
              (std::vector<std::string>{"collection_name", "device_name"}));
    EXPECT_TRUE(required("rediscover").empty());

    const ZovJsonValue& calls = ZovVar::GetMember(session, "calls");
    ASSERT_TRUE(calls.IsArray() && calls.Size() == 2) << printed;
    const ZovJsonValue& refused = ZovVar::GetMember(calls[1], "isError");
    EXPECT_TRUE(refused.IsBool() && refused.GetBool()) << printed;
    // The subscription reached R4Q-1 (device 0), whose first receive
    // channel shows it once the sim reports the change.
    const auto subscriptionBecomes = [&](const std::string& want) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string subscription;
        while (std::chrono::steady_clock::now() < deadline) {
            ZovJsonDocument channel;
            if (Get(fixture.Base() + "/dante/devices/0/rx_channels/0", channel, last)) {
                subscription = ZovVar::ToJSONString(ValueOf(channel, "subscription"));
                if (subscription == want)
                    return true;
            }
            fixture.WaitOnOutput(std::chrono::milliseconds(250));
        }
        return false;
    };
    EXPECT_TRUE(
        subscriptionBecomes(R"({"subscribed_device":"Stagebox","subscribed_channel":"CH2"})"))
        << last;
    // The device's own command, posted to its path.
    ZovJsonDocument reply;
    ASSERT_TRUE(Post(fixture.Base() + "/dante/devices/0/send_unsubscribe_request",
                     R"({"rx_channel_name":"CH1"})", reply, last))
        << last;
    EXPECT_FALSE(HasError(reply)) << last;
    EXPECT_TRUE(subscriptionBecomes(R"({"subscribed_device":"","subscribed_channel":""})")) << last;
    EXPECT_TRUE(fixture.Stop());
}

TEST(DanteSimFixtureProcess, CurlSeesTheScenariosAdaptersAndPostsACommand)
{
    if (!HasCurl())
        GTEST_SKIP() << "curl is not installed (scripts/setup installs it)";
    FixtureProcess fixture("two-adapters.json");
    ASSERT_FALSE(fixture.Base().empty());
    const std::string& base = fixture.Base();

    const auto [getStatus, got] = Shell("curl -s --max-time 20 " + base + "/dante");
    ASSERT_EQ(getStatus, 0) << got;
    ZovJsonDocument reply;
    ASSERT_TRUE(ZovVar::ParseJSON(reply, got)) << got;
    // The seven properties, in their order.
    std::vector<std::string> names;
    const ZovJsonValue& properties =
        ZovVar::GetMember(ZovVar::GetMember(reply, "data"), "properties");
    ASSERT_TRUE(properties.IsObject()) << got;
    for (auto it = properties.MemberBegin(); it != properties.MemberEnd(); ++it)
        names.emplace_back(it->name.GetString(), it->name.GetStringLength());
    EXPECT_EQ(names, (std::vector<std::string>{
                         "primary_network_adapter", "available_network_adapters",
                         "available_collections", "current_collection", "available_presets",
                         "conmon_version", "dante_controller_version"}))
        << got;
    EXPECT_EQ(PropertyOf(reply, "primary_network_adapter"), "en0") << got;
    ZovJsonDocument adapters;
    ASSERT_TRUE(ZovVar::ParseJSON(adapters, PropertyOf(reply, "available_network_adapters")))
        << got;
    ASSERT_TRUE(adapters.IsArray()) << got;
    ASSERT_EQ(adapters.Size(), 2u) << got;
    EXPECT_EQ(JsonGetString(ZovVar::GetMember(adapters[0], "adapter_name")), "en0");
    EXPECT_EQ(JsonGetString(ZovVar::GetMember(adapters[1], "adapter_name")), "en5");

    const auto [postStatus, posted] = Shell("curl -s --max-time 20 -X POST " + base +
                                            "/dante/are_dependencies_installed -d '{}'");
    ASSERT_EQ(postStatus, 0) << posted;
    EXPECT_NE(posted.find("false"), std::string::npos) << posted;

    EXPECT_TRUE(fixture.Stop());
}

} // namespace
