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

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
std::string PropertyOf(const ZovJsonDocument& reply, const char* name)
{
    const ZovJsonValue& property =
        ZovVar::GetMember(ZovVar::GetMember(ZovVar::GetMember(reply, "data"), "properties"), name);
    return JsonGetString(ZovVar::GetMember(property, "value"));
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
    const ZovJsonValue& list = ZovVar::GetMember(
        ZovVar::GetMember(ZovVar::GetMember(ZovVar::GetMember(reply, "data"), "properties"),
                          "device_list"),
        "value");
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

TEST(DanteSimFixtureProcess, ThreeDevicesAppearAndOneLeaves)
{
    if (!HasCurl())
        GTEST_SKIP() << "curl is not installed (scripts/setup installs it)";
    FixtureProcess fixture("three-devices.json");
    ASSERT_FALSE(fixture.Base().empty());
    const std::string& base = fixture.Base();

    // Byte order of the names; the node's type comes with its versions.
    std::string last;
    ASSERT_TRUE(WaitForDeviceList(fixture, {"Amp-2:0", "R4Q-1:2", "Stagebox:0"}, last)) << last;
    ZovJsonDocument device;
    ASSERT_TRUE(Get(base + "/dante/devices/0", device, last)) << last;
    EXPECT_EQ(PropertyOf(device, "name"), "R4Q-1") << last;
    EXPECT_EQ(PropertyOf(device, "manufacturer"), "Zovra") << last;
    EXPECT_EQ(PropertyOf(device, "model"), "Tarvik R4q") << last;
    EXPECT_EQ(PropertyOf(device, "version"), "4.2.13.705") << last;
    EXPECT_EQ(PropertyOf(device, "state"), "ACTIVE") << last;
    EXPECT_EQ(PropertyOf(device, "ip_address"), "10.0.0.1") << last;
    const ZovJsonValue& ready = ZovVar::GetMember(
        ZovVar::GetMember(ZovVar::GetMember(ZovVar::GetMember(device, "data"), "properties"),
                          "device_ready"),
        "value");
    EXPECT_TRUE(ready.IsBool() && ready.GetBool()) << last;

    // Amp-2 leaves after 30 s.
    EXPECT_TRUE(WaitForDeviceList(fixture, {"R4Q-1:2", "Stagebox:0"}, last)) << last;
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
