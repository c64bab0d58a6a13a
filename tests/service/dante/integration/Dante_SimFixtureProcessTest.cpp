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

TEST(DanteSimFixtureProcess, CurlSeesTheScenariosAdaptersAndPostsACommand)
{
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed (scripts/setup installs it)";
    int out = -1;
    const pid_t pid = zovtest::SpawnWithOutputPipe(
        {ZOV_DANTE_SIM_FIXTURE, "--scenario", ZOV_DANTE_SCENARIOS "/two-adapters.json"}, out);
    ASSERT_GT(pid, 0);
    const std::optional<std::string> line = FirstLine(out);
    ASSERT_TRUE(line);
    const std::string prefix = "listening on 127.0.0.1:";
    ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
    const std::string base = "http://127.0.0.1:" + line->substr(prefix.size());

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

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(out);
}

} // namespace
