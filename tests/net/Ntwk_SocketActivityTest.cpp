#include "net/Ntwk_SocketActivity.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr int64_t kMs = 1000000; // nanoseconds

// The periodic check of a socket whose time-out is `timeoutMs`, driven by a
// fake clock: the first expiry after the start only sets the clock.
struct Check {
    Ntwk_SocketActivity activity;
    int64_t timeoutMs;
    int64_t startedAt;
    int expiries = 0;

    // The expiry times, one time-out apart, until the check cuts the peer;
    // returns when (since the start) that happened, or -1.
    int64_t RunUntilCut(int64_t limitMs, bool connected = true)
    {
        for (int64_t at = startedAt + timeoutMs * kMs; at <= startedAt + limitMs * kMs;
             at += timeoutMs * kMs) {
            const bool first = expiries++ == 0;
            if (activity.Expired(at, first, timeoutMs, connected))
                return (at - startedAt) / kMs;
        }
        return -1;
    }
};

TEST(SocketActivityTest, SilentPeerIsCutAtTheSecondExpiry)
{
    Check check{{}, 1000, 5000 * kMs};
    EXPECT_EQ(check.RunUntilCut(10000), 2000);
}

TEST(SocketActivityTest, PeerIsCutBetweenOneAndTwoTimeOutsAfterItsLastMessage)
{
    Check check{{}, 1000, 0};
    // Expiries at 1000 (sets the clock), 2000, 3000 ... A message at 2500
    // keeps the peer through 3000 (500 ms of silence) and cuts it at 4000.
    EXPECT_FALSE(check.activity.Expired(1000 * kMs, true, 1000, true));
    EXPECT_FALSE(check.activity.Expired(1999 * kMs, false, 1000, true));
    check.activity.Note(2500 * kMs);
    EXPECT_FALSE(check.activity.Expired(3000 * kMs, false, 1000, true));
    EXPECT_EQ(check.activity.SilentMs(3999 * kMs), 1499);
    EXPECT_TRUE(check.activity.Expired(4000 * kMs, false, 1000, true));
}

TEST(SocketActivityTest, WholeMillisecondsDecide)
{
    Ntwk_SocketActivity activity;
    activity.Note(0);
    EXPECT_FALSE(activity.Expired(1000 * kMs - 1, false, 1000, true));
    EXPECT_TRUE(activity.Expired(1000 * kMs, false, 1000, true));
}

TEST(SocketActivityTest, NothingIsCutWhileDisconnectedOffOrBeforeTheClockIsSet)
{
    Ntwk_SocketActivity activity;
    // Never set: no elapsed time can be read from the initial value.
    EXPECT_FALSE(activity.Expired(int64_t(1) << 62, false, 1000, true));
    EXPECT_EQ(activity.SilentMs(int64_t(1) << 62), 0);
    activity.Note(0);
    EXPECT_FALSE(activity.Expired(10000 * kMs, false, 1000, false));
    EXPECT_FALSE(activity.Expired(10000 * kMs, false, 0, true));
}

} // namespace
