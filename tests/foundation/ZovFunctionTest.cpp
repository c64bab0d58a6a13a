#include "foundation/ZovFunction.h"

#include "support/AssertRecorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

struct Result {
    int mCalls = 0;
    std::string mError = "<unset>";
    std::shared_ptr<int> mDoc;
};

using Completion = ZovFunction<void(const char*, std::shared_ptr<int>)>;

Completion MakeCompletion(Result& r)
{
    return Completion(Completion::eCallOnce, [&r](const char* error, std::shared_ptr<int> doc) {
        ++r.mCalls;
        r.mError = error ? error : "<null>";
        r.mDoc = std::move(doc);
    });
}

// Unit-test mode silences the report of a lost completion; these tests check
// both ways and restore the mode afterwards.
class FunctionTest : public ::testing::Test {
protected:
    void TearDown() override { Zov::SetRunningUnderUnitTest(false); }
};

} // namespace

TEST_F(FunctionTest, CallOnceRunsOnceOverAllCopies)
{
    Result r;
    Completion done = MakeCompletion(r);
    Completion copy = done;
    done("first", std::make_shared<int>(1));
    done("second", nullptr);
    copy("third", nullptr);
    EXPECT_EQ(r.mCalls, 1);
    EXPECT_EQ(r.mError, "first");
    EXPECT_TRUE(copy.WasCalled());
}

TEST_F(FunctionTest, CalledCompletionIsDestroyedSilently)
{
    Result r;
    zovtest::AssertRecorder asserts;
    {
        Completion done = MakeCompletion(r);
        Completion copy = done;
        copy(nullptr, nullptr);
    }
    EXPECT_TRUE(asserts.Empty());
    EXPECT_EQ(r.mCalls, 1);
}

// A copy called on one thread and another dropped on a second thread (a
// transfer's thread letting its capture go after the answer ran on the main
// context): the called flag is shared safely, the drop stays silent, and the
// call is made once. Under the thread sanitizer this is the race it reported.
TEST_F(FunctionTest, ACopyDroppedOnAnotherThreadAfterTheCallIsSilent)
{
    Result r;
    zovtest::AssertRecorder asserts;
    for (int round = 0; round < 50; ++round) {
        auto held = std::make_unique<Completion>(MakeCompletion(r));
        Completion called = *held;
        std::thread other([&held] {
            std::this_thread::yield();
            held.reset();
        });
        called(nullptr, nullptr);
        other.join();
    }
    EXPECT_TRUE(asserts.Empty());
    EXPECT_EQ(r.mCalls, 50);
}

TEST_F(FunctionTest, LastUncalledCopyMakesTheDefaultCallAndReports)
{
    Result r;
    zovtest::AssertRecorder asserts;
    {
        Completion done = MakeCompletion(r);
        {
            Completion copy = done; // not the last copy: silent
        }
        EXPECT_EQ(r.mCalls, 0);
        EXPECT_TRUE(asserts.Empty());
    }
    EXPECT_TRUE(asserts.SawOnly("false", "~ZovFunction"));
    EXPECT_EQ(r.mCalls, 1);
    EXPECT_EQ(r.mError, "<null>");
    EXPECT_EQ(r.mDoc, nullptr);
}

TEST_F(FunctionTest, DefaultCallUsesTheSetArgumentsAndIsSilentUnderUnitTests)
{
    Zov::SetRunningUnderUnitTest(true);
    Result r;
    auto doc = std::make_shared<int>(42);
    zovtest::AssertRecorder asserts;
    {
        Completion done = MakeCompletion(r);
        done.SetDefaultArguments("app.cancelled", doc);
    }
    EXPECT_TRUE(asserts.Empty());
    EXPECT_EQ(r.mCalls, 1);
    EXPECT_EQ(r.mError, "app.cancelled");
    EXPECT_EQ(r.mDoc, doc);
}

TEST_F(FunctionTest, MovedFromAndEmptyCompletionsGoAwayQuietly)
{
    Zov::SetRunningUnderUnitTest(true);
    Result r;
    {
        Completion empty;
        Completion done = MakeCompletion(r);
        Completion moved = std::move(done);
        EXPECT_FALSE(done);
        EXPECT_TRUE(moved);
    }
    EXPECT_EQ(r.mCalls, 1); // the move's target was the last copy
}

TEST_F(FunctionTest, AssigningOverAnUncalledCompletionReleasesIt)
{
    Zov::SetRunningUnderUnitTest(true);
    Result first, second;
    Completion done = MakeCompletion(first);
    done = MakeCompletion(second);
    EXPECT_EQ(first.mCalls, 1);
    EXPECT_EQ(second.mCalls, 0);
    done(nullptr, nullptr);
    EXPECT_EQ(second.mCalls, 1);
}

TEST_F(FunctionTest, AlwaysModeMakesTheDefaultCallForEveryCopy)
{
    Zov::SetRunningUnderUnitTest(true);
    int calls = 0;
    using Simple = ZovFunction<void(int)>;
    {
        Simple done(Simple::eAlwaysDefaultCall, [&calls](int) { ++calls; });
        done(1);
        Simple copy = done;
    }
    EXPECT_EQ(calls, 3); // the call and one default call per copy
}

TEST_F(FunctionTest, ReferenceArgumentsReceiveTheStoredDefault)
{
    Zov::SetRunningUnderUnitTest(true);
    struct Error {
        int mCode = 0;
    };
    int seen = -1;
    {
        ZovFunction<void(Error&)> done(1, [&seen](Error& e) { seen = e.mCode; });
        done.SetDefaultArguments(Error{5});
    }
    EXPECT_EQ(seen, 5);
}
