// A child process that crashes through the client's handler dies by SIGSEGV;
// the next start on its folder makes the prepared marker an event and calls
// the crashed-last-run hook with it.

#include "platform/ZovCrashReportClient.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Client = ZovCrashReportClient;

// Runs body in a forked child; the child's wait status.
template <typename F> int InChild(F body)
{
    // The child works on a copy of the parent's memory, so it sees the captured options, but
    // nothing it writes to them comes back. The wait status is the only result the parent gets.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // If body returns, the child leaves through _exit with 0, which skips the exit handlers
        // and the rest of the test program it inherited. The caller then sees a normal exit, and
        // its WIFSIGNALED check fails.
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(CrashReportClientCrash, TheNextStartReportsTheCrashOfTheChild)
{
    zovtest::TempDir dir;
    Client::Options options;
    options.mFolder = (dir.Path() / "sentry").string();
    options.mRelease = "zovcloudhelper@1.0.0.mac";

    const int status = InChild([&] {
        auto client = Client::Create();
        // A failed start ends the child with its own code, so the printed status tells it from a
        // missing crash: exit code 3 shows as wait status 768.
        if (!client->Start(options))
            ::_exit(3);
        client->Crash();
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    ASSERT_TRUE(fs::exists(dir.Path() / "sentry" / "crash.marker"));

    std::vector<Client::Event> crashed;
    std::vector<Client::Event> sent;
    // The hooks are set only after the child has run, so the events collected here come from
    // starts in this process alone.
    options.mOnCrashedLastRun = [&](const Client::Event& event) { crashed.push_back(event); };
    options.mBeforeSend = [&](Client::Event event) -> std::optional<Client::Event> {
        sent.push_back(event);
        return event;
    };
    auto client = Client::Create();
    ASSERT_TRUE(client->Start(options));
    ASSERT_EQ(crashed.size(), 1u);
    EXPECT_EQ(crashed[0].mId.size(), 32u);
    EXPECT_EQ(crashed[0].mSignal, SIGSEGV);
    EXPECT_EQ(crashed[0].mRelease, "zovcloudhelper@1.0.0.mac");
    ASSERT_EQ(sent.size(), 1u); // through the before-send hook like any event
    EXPECT_EQ(sent[0].mId, crashed[0].mId);
    EXPECT_TRUE(fs::exists(dir.Path() / "sentry" / "events" / (crashed[0].mId + ".json")));
    EXPECT_FALSE(fs::exists(dir.Path() / "sentry" / "crash.marker"));

    // Reported once only.
    auto again = Client::Create();
    // The first client is gone before the next one starts on the same folder. The options still
    // hold both hooks, so a second report would land in the cleared vector.
    client.reset();
    crashed.clear();
    ASSERT_TRUE(again->Start(options));
    EXPECT_TRUE(crashed.empty());
}

TEST(CrashReportClientCrash, AnAbortIsCaughtToo)
{
    zovtest::TempDir dir;
    Client::Options options;
    options.mFolder = (dir.Path() / "sentry").string();
    const int status = InChild([&] {
        auto client = Client::Create();
        if (!client->Start(options))
            ::_exit(3);
        // No call of the client is involved here: the handler installed by Start has to catch the
        // signal raised by abort and still let the process die by it.
        std::abort();
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    std::vector<int32_t> signals;
    options.mOnCrashedLastRun = [&](const Client::Event& event) {
        signals.push_back(event.mSignal);
    };
    auto client = Client::Create();
    ASSERT_TRUE(client->Start(options));
    EXPECT_EQ(signals, std::vector<int32_t>{SIGABRT});
}

} // namespace
