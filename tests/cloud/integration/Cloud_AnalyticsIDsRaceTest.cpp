// Several processes creating the same missing record at once.

#include "cloud/Cloud_AnalyticsIDs.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

// Forks six children per round, holds them at a shared pipe, then releases them together to ask
// for the same identifier in a folder new to that round. Each child sends its answer back through
// its own pipe, and the parent gathers the answers in a set, which must end up with one element.
TEST(CloudAnalyticsIDsRace, ProcessesCreatingOneRecordAgreeOnOneIdentifier)
{
    zovtest::TempDir dir;
    constexpr int kProcesses = 6;
    for (int round = 0; round < 5; ++round) {
        const auto folder = dir.Path() / ("round" + std::to_string(round));
        std::vector<std::pair<pid_t, int>> children;
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        for (int i = 0; i < kProcesses; ++i) {
            int out[2];
            ASSERT_EQ(pipe(out), 0);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(out[0]);
                // The child's inherited copy of the write end has to go, or its read below would
                // never see the end of the pipe.
                close(go[1]);
                char start = 0;
                // Everyone starts when the parent closes the pipe.
                static_cast<void>(read(go[0], &start, 1));
                Cloud_AnalyticsIDs::Use(std::make_shared<Cloud_AnalyticsIDs::Store>(folder));
                const std::string id = Cloud_AnalyticsIDs::GetAnonymousId("Zov Vadazid");
                static_cast<void>(write(out[1], id.data(), id.size()));
                // Ends the child here, without running the parent's copied destructors and exit
                // handlers.
                _exit(0);
            }
            close(out[1]);
            children.emplace_back(pid, out[0]);
        }
        close(go[0]);
        close(go[1]);
        std::set<std::string> ids;
        for (auto [pid, fd] : children) {
            char buffer[64] = {};
            // Blocks until the child writes or exits; a child that died without an answer gives 0
            // and fails the length check.
            const ssize_t n = read(fd, buffer, sizeof buffer);
            close(fd);
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_EQ(n, 36);
            ids.insert(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0));
        }
        EXPECT_EQ(ids.size(), 1u) << "round " << round;
        // A new store on the same folder shows that the agreed identifier can be read back later.
        Cloud_AnalyticsIDs::Use(std::make_shared<Cloud_AnalyticsIDs::Store>(folder));
        EXPECT_EQ(Cloud_AnalyticsIDs::GetAnonymousId("Zov Vadazid"), *ids.begin());
        Cloud_AnalyticsIDs::Use(nullptr);
    }
}

} // namespace
