#pragma once
// The system's thread object. A ZovThread names its thread, applies its
// quality-of-service class and priority on the new thread before the body
// runs, runs the body with a stop flag and can be stopped with a time limit.
// Always owned through a shared pointer; the running thread keeps its object
// alive until the body has returned.

#include "foundation/ZovEnableSharedFromThis.h"
#include "foundation/json/ZovJsonDocument.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class ZovSemaphore;

class ZovThread : public ZovEnableSharedFromThis<ZovThread>
{
public:
    using NativeHandle = pthread_t;
    using StopFlag = std::atomic<bool>;
    using Body = std::function<void(StopFlag& stop)>;

    // For subclasses that override ThreadProc.
    ZovThread(const std::string& name, int priority, int qualityOfService, int relativePriority);
    // For a thread that runs a function. `priority` -1 leaves the system's
    // priority, 0..10 select a generic priority; `qualityOfService` 0 leaves
    // the class unchanged, 1..5 see QualityOfServiceName.
    ZovThread(const std::string& name, Body body, std::function<void()> stopCallback, int priority,
              int qualityOfService, int relativePriority);
    virtual ~ZovThread();

    ZovThread(const ZovThread&) = delete;
    ZovThread& operator=(const ZovThread&) = delete;

    // Starts the native thread; a thread still running is stopped first
    // without a time limit. Throws std::system_error when no thread can be made.
    void Start();
    // Asks the body to stop and waits up to `timeout` for it to return. True
    // when it ended in time (or there was no thread). On a time-out the thread
    // is detached and left running with its stop flag set, and false returned.
    [[nodiscard]] bool Stop(std::chrono::microseconds timeout = std::chrono::microseconds::max());
    [[nodiscard]] bool IsThreadRunning() const { return mRunning.load(); }
    const std::string& GetName() const { return mName; }
    // A record of scheduling policies applied on the new thread in place of
    // the priority (see ZovApplySchedulingRecord). Set before Start.
    void SetSchedulingRecord(ZovJsonDocumentPtr record) { mSchedulingRecord = std::move(record); }

    // Records the calling thread as the main thread.
    static void SetMainThread();
    static NativeHandle GetMainThread();
    static NativeHandle GetCurrentThreadID();
    // Writes at most size - 1 characters of the thread's name and a NUL (just
    // the NUL when size is below 2). The main thread is "Main"; then the
    // registered name, the system's name, or the handle in lowercase hex.
    static void GetThreadName(NativeHandle thread, char* buffer, size_t size);
    static std::string GetThreadNameString(NativeHandle thread);
    // Registers the name (kept whole) and gives the system its first 15 bytes.
    static void SetCurrentThreadName(const std::string& name);

    // Quality-of-service classes: 0 "unspecified", 1 "user_interactive",
    // 2 "user_initiated", 3 "default", 4 "utility", 5 "background".
    static const char* QualityOfServiceName(int index, bool shortName);
    static int QualityOfServiceFromName(const std::string& name);

protected:
    // The body used when no body function is set.
    virtual void ThreadProc(StopFlag& stop);
    // Sets the stop flag, then calls the stop callback when there is one.
    virtual void SignalStop();
    // Applies the scheduling settings to the calling (new) thread.
    [[nodiscard]] virtual bool ApplySchedulingPolicy();
    // A subclass returning true supplies the period of a real-time policy.
    [[nodiscard]] virtual bool GetTimeConstraintPeriod(uint32_t& periodUs);

    StopFlag& GetStopFlag() { return mStop; }

private:
    static void Entry(std::shared_ptr<ZovThread> keepAlive, ZovThread* self,
                      std::shared_ptr<ZovSemaphore> finished);

    std::shared_ptr<std::thread> mThread;
    std::string mName;
    int mPriority;
    ZovJsonDocumentPtr mSchedulingRecord;
    int mQualityOfService;
    int mRelativePriority;
    StopFlag mStop{false};
    std::atomic<bool> mRunning{false};
    Body mBody;
    std::function<void()> mStopCallback;
    std::shared_ptr<ZovSemaphore> mFinished;
};

// True when the calling thread is the one recorded by ZovThread::SetMainThread
// (false while none is recorded).
[[nodiscard]] bool IsCurrentThreadMain();
