// Owners on many threads create and delete one counted singleton at once:
// every owner gets an instance that is initialised and not yet shut down,
// each instance is initialised and shut down exactly once, and none is left.

#include "foundation/ZovSingleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

class RacedService : public ZovSingleton<RacedService> {
public:
    void Initialize()
    {
        ++sInitializeCalls;
        // A slow start widens the window in which another owner could take
        // the instance half made.
        for (int i = 0; i < 200; ++i)
            std::this_thread::yield();
        mReady.store(true);
    }
    void Shutdown()
    {
        mReady.store(false);
        for (int i = 0; i < 200; ++i)
            std::this_thread::yield();
        ++sShutdownCalls;
    }
    bool IsReady() const { return mReady.load(); }

    static inline std::atomic<int> sInitializeCalls{0};
    static inline std::atomic<int> sShutdownCalls{0};

private:
    std::atomic<bool> mReady{false};
};

TEST(SingletonThreadsTest, RacingOwnersShareOnlyInitialisedInstances)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::atomic<int> notReady{0};
    std::atomic<int> empty{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> owners;
    for (int t = 0; t < kThreads; ++t) {
        owners.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                const std::shared_ptr<RacedService> held = RacedService::CreateInstance();
                if (!held)
                    ++empty;
                else if (!held->IsReady())
                    ++notReady;
                // Readers never wait for a creation or a shutdown.
                static_cast<void>(RacedService::Instance());
                RacedService::DeleteInstance();
            }
        });
    }
    go.store(true);
    for (std::thread& owner : owners)
        owner.join();

    EXPECT_EQ(empty.load(), 0);
    EXPECT_EQ(notReady.load(), 0);
    EXPECT_GE(RacedService::sInitializeCalls.load(), 1);
    EXPECT_EQ(RacedService::sShutdownCalls.load(), RacedService::sInitializeCalls.load());
    EXPECT_EQ(RacedService::Instance(), nullptr);
}

// A shutdown that waits for a thread asking for the instance ends: the
// asking thread is not held by the deletion's lock.
class JoiningService : public ZovSingleton<JoiningService> {
public:
    void Initialize() {}
    void Shutdown()
    {
        std::thread asker([] { sSeenDuringShutdown = JoiningService::Instance() != nullptr; });
        asker.join();
    }
    static inline bool sSeenDuringShutdown = false;
};

TEST(SingletonThreadsTest, AShutdownMayWaitForAThreadThatAsksForTheInstance)
{
    JoiningService::CreateInstance();
    JoiningService::DeleteInstance();
    EXPECT_TRUE(JoiningService::sSeenDuringShutdown) << "still the instance while it shuts down";
    EXPECT_EQ(JoiningService::Instance(), nullptr);
}

} // namespace
