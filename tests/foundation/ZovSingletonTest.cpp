/*
 * Checks how a singleton's owner count governs its one instance: creating, setting and sharing
 * raise the count, a deletion lowers it, and the last one runs Shutdown and clears the instance.
 * CountedService tallies those calls in static counters, which the fixture zeroes before a test,
 * expecting no instance to be left after it. A test therefore has to balance what it creates, sets
 * or shares with as many deletions. Misuse is caught by an AssertRecorder that lives only around
 * the faulty call.
 */
#include "foundation/ZovSingleton.h"

#include "support/AssertRecorder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class CountedService : public ZovSingleton<CountedService> {
public:
    void Initialize() { ++sInitializeCalls; }
    void Shutdown() { ++sShutdownCalls; }

    static void ResetCounters()
    {
        sInitializeCalls = 0;
        sShutdownCalls = 0;
    }
    // Static, so that the calls can still be counted after the instance is gone.
    static inline int sInitializeCalls = 0;
    static inline int sShutdownCalls = 0;
};

class SingletonTest : public ::testing::Test {
protected:
    void SetUp() override { CountedService::ResetCounters(); }
    // A forgotten deletion shows here, in the test that caused it.
    void TearDown() override { EXPECT_EQ(CountedService::Instance(), nullptr); }
};

} // namespace

TEST_F(SingletonTest, OwnersShareOneInstanceUntilTheLastDeletes)
{
    // Owning copies keep the first object alive, so the comparisons below cannot be fooled by a
    // new object at the same address.
    const auto first = CountedService::CreateInstance();
    const std::shared_ptr<CountedService> created = first;
    const auto& second = CountedService::CreateInstance();
    EXPECT_EQ(second, created);
    EXPECT_EQ(CountedService::sInitializeCalls, 1);

    CountedService::DeleteInstance();
    // Two creations less one deletion leave a count of 1, so the instance stays.
    EXPECT_EQ(CountedService::Instance(), created);
    EXPECT_EQ(CountedService::sShutdownCalls, 0);

    CountedService::DeleteInstance();
    EXPECT_EQ(CountedService::Instance(), nullptr);
    EXPECT_EQ(CountedService::sShutdownCalls, 1);

    // One deletion too many is reported and changes nothing.
    {
        zovtest::AssertRecorder asserts;
        CountedService::DeleteInstance();
        EXPECT_TRUE(asserts.SawOnly("false", "DeleteInstance"));
    }
    EXPECT_EQ(CountedService::sShutdownCalls, 1);

    // The count is back at zero: a new creation makes a new instance.
    CountedService::CreateInstance();
    EXPECT_EQ(CountedService::sInitializeCalls, 2);
    CountedService::DeleteInstance();
}

TEST_F(SingletonTest, SecondSetInstanceKeepsTheFirstAndIsReported)
{
    auto a = std::make_shared<CountedService>();
    auto b = std::make_shared<CountedService>();
    CountedService::SetInstance(a);
    EXPECT_EQ(CountedService::sInitializeCalls, 1);

    {
        zovtest::AssertRecorder asserts;
        CountedService::SetInstance(b);
        EXPECT_TRUE(asserts.SawOnly("false", "SetInstance"));
    }
    EXPECT_EQ(CountedService::Instance(), a);
    EXPECT_EQ(CountedService::sInitializeCalls, 1);

    // The second call raised the count as well: two deletions release it.
    CountedService::DeleteInstance();
    EXPECT_EQ(CountedService::Instance(), a);
    CountedService::DeleteInstance();
    EXPECT_EQ(CountedService::sShutdownCalls, 1);
    EXPECT_EQ(a.use_count(), 1); // only the test's own reference is left
}

TEST_F(SingletonTest, ReleasedInstanceLivesWhileAReaderHoldsIt)
{
    CountedService::CreateInstance();
    std::shared_ptr<CountedService> reader = CountedService::Instance();
    CountedService::DeleteInstance();
    EXPECT_EQ(CountedService::Instance(), nullptr);
    // The reader is the sole owner now: the deletion dropped the singleton's reference without
    // destroying the object.
    EXPECT_EQ(reader.use_count(), 1);
}

TEST_F(SingletonTest, SettingAnEmptyInstanceIsReportedOnTheLastDeletion)
{
    // A null instance still raises the count, so the deletion below is treated as the last one and
    // reports the missing instance, not a surplus call.
    CountedService::SetInstance(nullptr);
    zovtest::AssertRecorder asserts;
    CountedService::DeleteInstance();
    EXPECT_TRUE(asserts.SawOnly("sInstance != nullptr", "DeleteInstance"));
    EXPECT_EQ(CountedService::sShutdownCalls, 0);
}

namespace {

// A singleton made with an argument: the first creation's counts.
class NamedService : public ZovSingleton<NamedService> {
public:
    explicit NamedService(std::string name) : mName(std::move(name)) {}
    void Initialize() {}
    void Shutdown() {}
    std::string mName;
};

} // namespace

TEST_F(SingletonTest, SharingTakesOnlyAnInstanceThereIsAndCountsIt)
{
    EXPECT_EQ(CountedService::ShareInstance(), nullptr);
    EXPECT_EQ(CountedService::Instance(), nullptr) << "sharing made nothing";
    EXPECT_EQ(CountedService::sInitializeCalls, 0);

    const auto made = CountedService::CreateInstance();
    EXPECT_EQ(CountedService::ShareInstance(), made);
    CountedService::DeleteInstance();
    EXPECT_EQ(CountedService::Instance(), made) << "the share still holds it";
    EXPECT_EQ(CountedService::sShutdownCalls, 0);
    // The creation and the share counted one each, so only this second deletion shuts down.
    CountedService::DeleteInstance();
    EXPECT_EQ(CountedService::sShutdownCalls, 1);

    const auto first = NamedService::CreateInstance(std::string("first"));
    const auto second = NamedService::CreateInstance(std::string("second"));
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->mName, "first") << "a later creation's arguments are ignored";
    NamedService::DeleteInstance();
    NamedService::DeleteInstance();
    // TearDown looks at CountedService alone, so the release of this other singleton is checked
    // here.
    EXPECT_EQ(NamedService::Instance(), nullptr);
}
