// Clients taken and released on several threads at once.

#include "telemetry/AnalyticsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class CloudAnalyticsRegistryThreads : public telemetrytest::AnalyticsFixture {};

TEST_F(CloudAnalyticsRegistryThreads, HoldersOnManyThreadsCountOneByOne)
{
    // This hold lasts through all the threads, so their releases must not remove the client of
    // this name.
    Cloud_Analytics::Ptr kept = Cloud_Analytics::GetOrCreate("ORLEN", nullptr, Parts());
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&made, t, parts = Parts()] {
            for (int i = 0; i < 200; ++i) {
                bool created = false;
                // Odd threads share the name held above. Even ones use a name nobody keeps, so its
                // client can be made anew many times.
                Cloud_Analytics::Ptr client =
                    Cloud_Analytics::GetOrCreate(t % 2 ? "ORLEN" : "Kelto2", &created, parts);
                made += created ? 1 : 0;
                Cloud_Analytics::Release(client);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    bool created = true;
    Cloud_Analytics::Ptr again = Cloud_Analytics::GetOrCreate("ORLEN", &created, Parts());
    EXPECT_FALSE(created) << "the held client stayed registered";
    EXPECT_EQ(again, kept);
    // The first thread to ask for the unheld name has to create it. How often that happens again
    // depends on the interleaving, so no exact number can be expected.
    EXPECT_GE(made.load(), 1) << "Kelto2 clients come and go";
    Cloud_Analytics::Release(again);
    Cloud_Analytics::Release(kept);
    // Holds only after both releases above.
    EXPECT_FALSE(ZovConnectionUtils::Instance()) << "every hold on the reachability service ended";
}

} // namespace
