/*
 * Exercises ZovThread from start to stop: bodies given as a callable or as an overridden
 * ThreadProc, a stop that times out, thread names, main-thread identity and scheduling.
 * RunOnThread carries the common pattern: the probe runs on the new thread, a semaphore reports
 * its end, and only then does the caller read the results. Scheduling is queried from inside the
 * started thread, because on Linux policy and nice value belong to a single thread. RecordThread
 * takes its sample right after the scheduling record has been applied.
 */
#include "foundation/ZovSemaphore.h"
#include "foundation/ZovThread.h"
#include "foundation/ZovThreadPriority.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

namespace {

constexpr uint64_t kLongWait = 60'000'000; // generous: a loaded machine is slow

// Runs `probe` on a named ZovThread and waits for it to finish.
template <typename Probe>
void RunOnThread(const std::string& name, int priority, int qos, Probe probe)
{
    // Signalled only after probe has returned, so what the probe wrote into the caller's locals is
    // complete once Wait succeeds.
    auto done = std::make_shared<ZovSemaphore>(0);
    auto thread = std::make_shared<ZovThread>(
        name,
        [&, done](ZovThread::StopFlag&) {
            probe();
            done->Signal(1);
        },
        nullptr, priority, qos, 0);
    thread->Start();
    ASSERT_TRUE(done->Wait(kLongWait));
    EXPECT_TRUE(thread->Stop());
}

} // namespace

TEST(ZovThreadRun, BodyRunsUntilStopped)
{
    std::atomic<int> stopCalls{0};
    auto started = std::make_shared<ZovSemaphore>(0);
    auto thread = std::make_shared<ZovThread>(
        "ZovTestWorker",
        [started](ZovThread::StopFlag& stop) {
            started->Signal(1);
            while (!stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        [&] { ++stopCalls; }, -1, 0, 0);
    thread->Start();
    ASSERT_TRUE(started->Wait(kLongWait));
    EXPECT_TRUE(thread->IsThreadRunning());
    EXPECT_TRUE(thread->Stop(std::chrono::seconds(60)));
    EXPECT_FALSE(thread->IsThreadRunning());
    // The stop callback has run by the time Stop returns, once for each start and stop.
    EXPECT_EQ(stopCalls.load(), 1);

    // A stopped thread starts again with a cleared stop flag.
    thread->Start();
    // The first Wait used up the first signal, so this one passes only if the body really runs a
    // second time.
    ASSERT_TRUE(started->Wait(kLongWait));
    EXPECT_TRUE(thread->Stop(std::chrono::seconds(60)));
    EXPECT_EQ(stopCalls.load(), 2);
}

TEST(ZovThreadRun, StopTimeoutDetachesAndReturnsFalse)
{
    auto release = std::make_shared<ZovSemaphore>(0);
    auto finished = std::make_shared<ZovSemaphore>(0);
    auto started = std::make_shared<ZovSemaphore>(0);
    std::weak_ptr<ZovThread> weak;
    {
        // The capture copies just the semaphores the body uses. The body holds no pointer to the
        // ZovThread, so the weak pointer below shows what the running thread itself keeps alive.
        auto thread = std::make_shared<ZovThread>(
            "ZovTestStubborn",
            [=](ZovThread::StopFlag&) {
                started->Signal(1);
                static_cast<void>(release->Wait(kZovWaitForever)); // ignores the stop flag
                finished->Signal(1);
            },
            nullptr, -1, 0, 0);
        weak = thread;
        thread->Start();
        ASSERT_TRUE(started->Wait(kLongWait));
        // The body is blocked on release, so this 1 ms limit has to run out.
        EXPECT_FALSE(thread->Stop(std::chrono::microseconds(1000)));
        EXPECT_TRUE(thread->IsThreadRunning());
    }
    // The abandoned thread keeps its object alive while it runs.
    EXPECT_FALSE(weak.expired());
    release->Signal(1);
    ASSERT_TRUE(finished->Wait(kLongWait));
    // finished is signalled from within the body, before the thread has let go of its object, so
    // expiry is polled: up to 60000 rounds of at least 1 ms.
    for (int i = 0; i < 60000 && !weak.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(weak.expired());
}

TEST(ZovThreadRun, SubclassBodyAndStopWithoutStart)
{
    class Worker : public ZovThread
    {
    public:
        Worker() : ZovThread("ZovTestSubclass", 0, 0, 0) {}
        std::atomic<bool> mRan{false};

    protected:
        void ThreadProc(StopFlag& stop) override
        {
            mRan = true;
            while (!stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    auto worker = std::make_shared<Worker>();
    // Nothing was started, so there is nothing to wait for and even a zero limit succeeds.
    EXPECT_TRUE(worker->Stop(std::chrono::microseconds(0)));
    worker->Start();
    // Polls until the body has set mRan; stopping earlier could let the test end without showing
    // that the override was called.
    for (int i = 0; i < 60000 && !worker->mRan; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(worker->mRan);
    EXPECT_TRUE(worker->Stop());
}

TEST(ZovThreadRun, NamesKeepTheWholeTextAndTheSystemGetsFifteenBytes)
{
    std::string registered, system;
    // Room for three characters and the terminator, hence the expected "Zov".
    char small[4];
    RunOnThread("ZovContextLowPWithALongName", -1, 0, [&] {
        registered = ZovThread::GetThreadNameString(ZovThread::GetCurrentThreadID());
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        system = buf;
        ZovThread::GetThreadName(ZovThread::GetCurrentThreadID(), small, sizeof small);
    });
    EXPECT_EQ(registered, "ZovContextLowPWithALongName");
    // Linux thread names hold 16 bytes with the terminator, so the 15 bytes "ZovContextLowPW"
    // remain, while the registered name above stays whole.
    EXPECT_EQ(system, "ZovContextLowPW");
    EXPECT_STREQ(small, "Zov");
}

TEST(ZovThreadRun, UnnamedThreadReportsTheSystemName)
{
    std::string name;
    // A plain std::thread never registered a name with ZovThread, so the lookup has to fall back
    // to the system's.
    std::thread plain([&] {
        pthread_setname_np(pthread_self(), "plainworker");
        name = ZovThread::GetThreadNameString(pthread_self());
    });
    plain.join();
    EXPECT_EQ(name, "plainworker");
}

TEST(ZovThreadRun, TinyBuffersGetOnlyTheTerminator)
{
    // Starts as a non-zero character so that the check proves the terminator was written.
    char one[1] = {'x'};
    ZovThread::GetThreadName(ZovThread::GetCurrentThreadID(), one, sizeof one);
    EXPECT_EQ(one[0], '\0');
}

TEST(ZovThreadRun, MainThreadIsMainAndOthersAreNot)
{
    ZovThread::SetMainThread();
    EXPECT_TRUE(IsCurrentThreadMain());
    // Renaming the main thread does not change what is reported for it: the next line still
    // expects "Main".
    ZovThread::SetCurrentThreadName("ZovTestMainName");
    EXPECT_EQ(ZovThread::GetThreadNameString(ZovThread::GetCurrentThreadID()), "Main");
    // Starts as true so that the test fails if the other thread never stores its answer.
    bool otherIsMain = true;
    std::thread other([&] { otherIsMain = IsCurrentThreadMain(); });
    other.join();
    EXPECT_FALSE(otherIsMain);
}

TEST(ZovThreadRun, UnchangedSchedulingWhenNothingIsAsked)
{
    const int policy = sched_getscheduler(0);
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    // Start values that cannot match a real result: policies are not negative and nice values end
    // at 19. A probe that did not run is therefore noticed.
    int threadPolicy = -1, threadNice = 99;
    RunOnThread("ZovTestPlain", -1, 0, [&] {
        threadPolicy = sched_getscheduler(0);
        threadNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    });
    EXPECT_EQ(threadPolicy, policy);
    EXPECT_EQ(threadNice, nice);
}

TEST(ZovThreadRun, QualityOfServiceAndPriorityReachTheKernelOrAreRefused)
{
    // Background maps to SCHED_IDLE, which any thread may choose for itself.
    int idlePolicy = -1;
    RunOnThread("ZovTestBackground", -1, 5, [&] { idlePolicy = sched_getscheduler(0); });
    EXPECT_EQ(idlePolicy, SCHED_IDLE);

    // Round-robin needs CAP_SYS_NICE; without it the call fails and the
    // thread runs on with the time-sharing policy.
    int rrPolicy = -1;
    bool applied = false;
    RunOnThread("ZovTestRR", -1, 0, [&] {
        applied = SetPriorityGeneric(4);
        rrPolicy = sched_getscheduler(0);
    });
    if (applied)
        EXPECT_EQ(rrPolicy, SCHED_RR);
    else
        EXPECT_EQ(rrPolicy, SCHED_OTHER);
}

TEST(ZovThreadRun, EndedThreadsNameIsNotInheritedThroughAReusedHandle)
{
    // The system reuses the handles of joined threads; run enough of them
    // that a reuse is all but certain.
    for (int i = 0; i < 20; ++i) {
        // The name must be forgotten when the thread ends. Otherwise a plain thread given the same
        // pthread_t would report "ZovTestNamed" instead of its own system name.
        RunOnThread("ZovTestNamed", -1, 0, [] {});
        std::string name;
        std::thread plain([&] {
            pthread_setname_np(pthread_self(), "plainworker");
            name = ZovThread::GetThreadNameString(pthread_self());
        });
        plain.join();
        ASSERT_EQ(name, "plainworker") << "round " << i;
    }
}

namespace {

// Reports what its scheduling record did to the thread it ran on.
class RecordThread : public ZovThread
{
public:
    RecordThread(const char* recordText, uint32_t periodUs)
        : ZovThread("ZovTestRecord", -1, 0, 0), mPeriodUs(periodUs)
    {
        auto record = std::make_shared<ZovJsonDocument>();
        record->Parse(recordText);
        // Keeps hold of the document handed to SetSchedulingRecord, so that a test can read
        // afterwards what the thread wrote into it.
        mRecord = record;
        SetSchedulingRecord(record);
    }
    ZovSemaphore mDone{0};
    bool mApplied = false;
    int mPolicy = -1;
    ZovJsonDocumentPtr mRecord;

protected:
    // Runs the base class's step and samples the policy straight afterwards on the same thread,
    // since sched_getscheduler(0) reports on its caller. The tests read both fields only after
    // mDone and Stop.
    bool ApplySchedulingPolicy() override
    {
        mApplied = ZovThread::ApplySchedulingPolicy();
        mPolicy = sched_getscheduler(0);
        return mApplied;
    }
    // A period of 0 stands for no time constraint and makes this return false.
    bool GetTimeConstraintPeriod(uint32_t& periodUs) override
    {
        periodUs = mPeriodUs;
        return mPeriodUs != 0;
    }
    void ThreadProc(StopFlag&) override { mDone.Signal(1); }

private:
    uint32_t mPeriodUs;
};

} // namespace

TEST(ZovThreadRun, SchedulingRecordStepsRunOnlyWithTheirObjects)
{
    const std::string idle = std::to_string(SCHED_IDLE);
    // SCHED_IDLE serves as the visible trace of a step that ran. The first two records lack mac or
    // its policies object, so their posix part is skipped; the third has both. The fourth has no
    // posix part and becomes idle through its quality_of_service class, while the fifth, without
    // relative_priority, leaves the policy alone.
    struct Case
    {
        std::string mRecord;
        bool mIdle; // whether the posix step ran
    } cases[] = {
        {R"({"posix":{"policy":)" + idle + R"(,"priority":0}})", false},
        {R"({"mac":{},"posix":{"policy":)" + idle + R"(,"priority":0}})", false},
        {R"({"mac":{"policies":{}},"posix":{"policy":)" + idle + R"(,"priority":0}})", true},
        {R"({"mac":{"quality_of_service":{"class":"back","relative_priority":0}}})", true},
        {R"({"mac":{"quality_of_service":{"class":"u_int"}}})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mRecord);
        auto thread = std::make_shared<RecordThread>(c.mRecord.c_str(), 0);
        thread->Start();
        ASSERT_TRUE(thread->mDone.Wait(kLongWait));
        ASSERT_TRUE(thread->Stop());
        // Skipped steps do not count as failure: every record in the table reports success.
        EXPECT_TRUE(thread->mApplied);
        EXPECT_EQ(thread->mPolicy == SCHED_IDLE, c.mIdle);
    }
}

TEST(ZovThreadRun, SchedulingRecordReceivesTheTimeConstraintPeriod)
{
    // The record starts with period_us 1 and the thread supplies 2900, so reading 2900 back shows
    // that the existing member was overwritten.
    auto thread = std::make_shared<RecordThread>(R"({"period_us":1})", 2900);
    thread->Start();
    ASSERT_TRUE(thread->mDone.Wait(kLongWait));
    ASSERT_TRUE(thread->Stop());
    EXPECT_TRUE(thread->mApplied);
    ASSERT_TRUE(thread->mRecord->HasMember("period_us"));
    EXPECT_EQ((*thread->mRecord)["period_us"].GetUint(), 2900u);
}
