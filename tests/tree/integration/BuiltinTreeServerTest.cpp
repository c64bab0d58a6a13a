// The tree server program (tests/support/TreeServerFixture) as a newcomer
// uses it: started as a child, it names its port on its first line, curl
// reads the status object over HTTP, and a stop signal ends it cleanly.

#include "foundation/json/ZovJsonDocument.h"
#include "tree/integration/FixtureProcess.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using treefixture::FixtureProcess;
using treefixture::PortOf;

namespace {

struct ShellRun {
    int status = -1;
    std::string output;
};

// Only standard output is captured, and it is read to its end before the pipe is closed, so a long
// reply cannot block the child. A failed popen leaves the status at -1, which no check for 0
// accepts.
ShellRun Shell(const std::string& command)
{
    ShellRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 512> buffer{};
    size_t got = 0;
    // The last fread may return a short count, so exactly that many bytes are appended, not the
    // whole buffer.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.output.append(buffer.data(), got);
    run.status = WEXITSTATUS(::pclose(pipe));
    return run;
}

// When the shell cannot find curl it exits nonzero, so a missing program gives false here, not an
// error.
bool HaveCurl() { return std::system("curl --version > /dev/null 2>&1") == 0; }

// Turns the result of FixtureProcess::Wait into text for failure messages. An empty status means
// the wait ran out; a child that exited with 2 gives "exit 2", one killed by SIGKILL gives "signal
// 9".
std::string ExitText(const std::optional<int>& status)
{
    if (!status)
        return "still running";
    if (WIFEXITED(*status))
        return "exit " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status))
        return "signal " + std::to_string(WTERMSIG(*status));
    return "status " + std::to_string(*status);
}

// The order is part of the check: these must be the first members of the reply. The server may add
// properties after them, but one inserted between them or moved fails the test.
const std::vector<std::string> kStatusProperties = {
    "name",      "version",    "config",      "feature_keys",        "timestamp",
    "timeout_ms", "test_name", "test_assert", "test_assert_details", "test_error",
    "test_error_details", "usb_audio_stuck"};

} // namespace

TEST(BuiltinTreeServer, CurlReadsStatusWithItsPropertiesInOrder)
{
    if (!HaveCurl())
        GTEST_SKIP() << "curl is not installed (scripts/setup installs it)";
    FixtureProcess fixture({});
    ASSERT_TRUE(fixture.Started());
    // The first line is also the sign that the program is listening, so curl must not run before
    // it has arrived.
    const std::optional<std::string> first = fixture.ReadLine();
    ASSERT_TRUE(first) << "no first line from " << ZOV_TREE_SERVER_FIXTURE;
    const int port = PortOf(*first);
    ASSERT_GT(port, 0) << *first;

    // The time limit matters because Shell reads until curl ends; without it a server that never
    // answers would hang the test.
    const ShellRun curl =
        Shell("curl -s --max-time 20 http://127.0.0.1:" + std::to_string(port) + "/status");
    ASSERT_EQ(curl.status, 0) << curl.output;
    ZovJson::Document reply;
    reply.Parse(curl.output.c_str(), curl.output.size());
    ASSERT_FALSE(reply.HasParseError()) << curl.output;
    ASSERT_TRUE(reply.IsObject()) << curl.output;
    // Each lookup is checked against the end iterator with a fatal assertion, since the next step
    // dereferences it.
    const auto data = reply.FindMember("data");
    ASSERT_NE(data, reply.MemberEnd()) << curl.output;
    ASSERT_TRUE(data->value.IsObject()) << curl.output;
    const auto properties = data->value.FindMember("properties");
    ASSERT_NE(properties, data->value.MemberEnd()) << curl.output;
    ASSERT_TRUE(properties->value.IsObject()) << curl.output;

    std::vector<std::string> names;
    for (auto it = properties->value.MemberBegin(); it != properties->value.MemberEnd(); ++it)
        names.emplace_back(it->name.GetString(), it->name.GetStringLength());
    // This has to be fatal: with fewer than 12 names, the range built below would run past the end
    // of the vector.
    ASSERT_GE(names.size(), kStatusProperties.size()) << curl.output;
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + kStatusProperties.size()),
              kStatusProperties)
        << curl.output;

    // The daemon that serves it is the fixture program.
    const auto name = properties->value.FindMember("name");
    ASSERT_TRUE(name->value.IsObject()) << curl.output;
    const auto value = name->value.FindMember("value");
    ASSERT_NE(value, name->value.MemberEnd()) << curl.output;
    ASSERT_TRUE(value->value.IsString()) << curl.output;
    EXPECT_STREQ(value->value.GetString(), "tree_server_fixture");

    fixture.Signal(SIGTERM);
    const std::optional<int> status = fixture.Wait();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << ExitText(status);
}

TEST(BuiltinTreeServer, StopSignalsEndItCleanly)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        // Port 0 is a request, not an answer: the line read back must name a port above 0.
        FixtureProcess fixture({"--port", "0"});
        ASSERT_TRUE(fixture.Started());
        const std::optional<std::string> first = fixture.ReadLine();
        ASSERT_TRUE(first);
        ASSERT_GT(PortOf(*first), 0) << *first;
        fixture.Signal(signal);
        const std::optional<int> status = fixture.Wait();
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << ExitText(status);
    }
}

TEST(BuiltinTreeServer, BadArgumentsAreRefusedBeforeListening)
{
    // In turn: not a number, one above the highest port, negative, an option without its value,
    // and an unknown option.
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "abc"}, {"--port", "65536"}, {"--port", "-1"}, {"--port"}, {"--bogus"}};
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(arguments.back());
        FixtureProcess fixture(arguments);
        ASSERT_TRUE(fixture.Started());
        // ReadLine gives nothing at the end of the output but also on a time-out; the exit status
        // checked next tells a refusal from a hang.
        EXPECT_FALSE(fixture.ReadLine()) << "it printed a line";
        const std::optional<int> status = fixture.Wait();
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 2)
            << ExitText(status);
    }
}
