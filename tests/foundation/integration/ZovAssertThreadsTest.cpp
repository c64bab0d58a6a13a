/*
 * Stresses the assertion and error reporting from several threads, and checks debugger detection
 * in a traced child process. The thread tests register a listener, start eight threads, join them
 * and only then remove the listener and compare its count. Unit test mode is switched on before
 * the first report and off again at the end, since it is state shared by the whole process.
 */
#include "foundation/ZovAssert.h"
#include "foundation/ZovError.h"
#include "foundation/ZovProcessMode.h"

#include <gtest/gtest.h>
#include "foundation/json/ZovJsonDocument.h"

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

class CountingAssertListener : public Zov::AssertListener
{
public:
    void OnAssert(const char*, const char*, const char*, int, const std::string&,
                  const std::string&, Zov::EAssertType) override
    {
        ++mCalls;
    }
    // Atomic because the reporting threads call OnAssert on the same listener at the same time.
    std::atomic<int> mCalls{0};
};

class CountingErrorListener : public ZovErrorListener
{
public:
    void OnError(const char* id, const ZovJsonValue&, int32_t, int32_t, const char*,
                 const char*, int32_t) override
    {
        // Errors with other ids are ignored, so unrelated reports cannot spoil the count.
        if (std::string(id) == "zov.one_time")
            ++mOneTime;
    }
    std::atomic<int> mOneTime{0};
};

} // namespace

TEST(ZovAssertThreads, ListenersComeAndGoWhileThreadsAssert)
{
    Zov::SetRunningUnderUnitTest(true);
    CountingAssertListener steady;
    Zov::AddAssertListener(&steady);
    constexpr int kThreads = 8;
    constexpr int kAsserts = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Threads with an even number report assertions while the odd ones keep changing the
            // listener list.
            if (t % 2 == 0) {
                for (int i = 0; i < kAsserts; ++i)
                    Zov::ReportAssert("false", "Worker", "Threads.cpp", i);
            } else {
                for (int i = 0; i < kAsserts; ++i) {
                    auto passing = std::make_unique<CountingAssertListener>();
                    Zov::AddAssertListener(passing.get());
                    Zov::SetAssertReportInfo("id", "link");
                    // Has to come before the end of the loop body, where the unique_ptr frees the
                    // listener; otherwise the list would keep a dangling pointer that another
                    // thread could call.
                    Zov::RemoveAssertListener(passing.get());
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    Zov::RemoveAssertListener(&steady);
    Zov::SetRunningUnderUnitTest(false);
    // Four of the eight threads report 50 times each, so the listener that stayed registered must
    // have seen exactly 200 calls.
    EXPECT_EQ(steady.mCalls.load(), kThreads / 2 * kAsserts);
}

TEST(ZovAssertThreads, OneTimeErrorFromManyThreadsIsRaisedOnce)
{
    Zov::SetRunningUnderUnitTest(true);
    CountingErrorListener listener;
    ZovErrorListenerRegistry::Instance()->AddListener(&listener);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            // All 160 calls name the same file and line and differ only in the formatted number,
            // yet they must count as one error.
            for (int i = 0; i < 20; ++i)
                Zov::ReportErrorOnce(false, "Task", "ManyThreads.cpp", 77, "thread %d", i);
        });
    for (auto& thread : threads)
        thread.join();
    ZovErrorListenerRegistry::Instance()->RemoveListener(&listener);
    Zov::SetRunningUnderUnitTest(false);
    EXPECT_EQ(listener.mOneTime.load(), 1);
}

TEST(ZovAssertThreads, TracedProcessSeesItsDebugger)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // PTRACE_TRACEME makes the parent the tracer, so the child can ask about itself. It
        // answers by exit code: 0 for seen, 1 for not seen, 2 when ptrace was refused. _exit skips
        // the exit handlers and buffered output inherited from the test program.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(2);
        _exit(Zov::IsDebuggerAttached() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "ptrace is not allowed here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
