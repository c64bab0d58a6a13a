#include "foundation/ZovThread.h"

#include "foundation/ZovFnv1a.h"
#include "foundation/ZovSemaphore.h"
#include "foundation/log/ZovThreadLog.h"
#include "foundation/ZovThreadPriority.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace {

constexpr ZovLog_Severity eMoreInfo = eZovLog_Severity_MoreInfo;

std::atomic<ZovThread::NativeHandle> sMainThread{ZovThread::NativeHandle{}};

// Every name given to a thread, kept whole (the system keeps 15 bytes).
// Entries are added and replaced, and removed when their thread ends.
struct NameRegistry
{
    std::mutex mMutex;
    std::map<ZovThread::NativeHandle, std::string> mNames;
};

NameRegistry& Registry()
{
    static NameRegistry* registry = new NameRegistry; // lives to process exit
    return *registry;
}

// Thread handles are reused once a thread has ended: a thread's entry leaves
// the registry with it, so that a later thread is not given a dead one's name.
struct NameRegistration
{
    bool mRegistered = false;
    ~NameRegistration()
    {
        if (!mRegistered)
            return;
        NameRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.mMutex);
        registry.mNames.erase(pthread_self());
    }
};

thread_local NameRegistration tNameRegistration;

void* AsPointer(ZovThread::NativeHandle handle) { return reinterpret_cast<void*>(handle); }

struct QualityOfServiceEntry
{
    const char* mName;
    const char* mShortName;
};

constexpr QualityOfServiceEntry kQualityOfService[] = {
    {"unspecified", "unsp"}, {"user_interactive", "u_int"}, {"user_initiated", "u_init"},
    {"default", "def"},      {"utility", "util"},           {"background", "back"},
};

} // namespace

ZovThread::ZovThread(const std::string& name, int priority, int qualityOfService,
                     int relativePriority)
    : mName(name), mPriority(priority), mQualityOfService(qualityOfService),
      mRelativePriority(relativePriority), mFinished(std::make_shared<ZovSemaphore>(0))
{
}

ZovThread::ZovThread(const std::string& name, Body body, std::function<void()> stopCallback,
                     int priority, int qualityOfService, int relativePriority)
    : mName(name), mPriority(priority), mQualityOfService(qualityOfService),
      mRelativePriority(relativePriority), mBody(std::move(body)),
      mStopCallback(std::move(stopCallback))
{
}

ZovThread::~ZovThread()
{
    // The owner stops its thread before it lets go. When the last reference
    // goes on the thread itself (its entry held it), the thread is finishing
    // and is detached; otherwise the ended thread is joined so that it does
    // not outlive the object.
    if (mThread && mThread->joinable()) {
        if (mThread->get_id() == std::this_thread::get_id()) {
            mThread->detach();
        } else {
            mStop.store(true);
            mThread->join();
        }
    }
}

void ZovThread::Start()
{
    if (mThread)
        static_cast<void>(Stop(std::chrono::microseconds::max())); // no time-out: always ends
    mFinished = std::make_shared<ZovSemaphore>(0);
    // The reference is taken here, before the thread exists, so that the
    // object cannot go away between the start and the entry.
    std::shared_ptr<ZovThread> keepAlive = weak_from_this().lock();
    mRunning.store(true);
    try {
        mThread = std::make_shared<std::thread>(&ZovThread::Entry, std::move(keepAlive), this,
                                                mFinished);
    } catch (...) {
        mRunning.store(false);
        throw;
    }
}

void ZovThread::Entry(std::shared_ptr<ZovThread> keepAlive, ZovThread* self,
                      std::shared_ptr<ZovSemaphore> finished)
{
    if (!self->mName.empty())
        SetCurrentThreadName(self->mName);
    const std::string name = GetThreadNameString(GetCurrentThreadID());
    ZovThreadLog::Write(eMoreInfo, name.c_str(), "%p: ThreadStarted", AsPointer(pthread_self()));
    self->ApplySchedulingPolicy();
    ZovLogSchedulingState(name);
    if (self->mBody)
        self->mBody(self->mStop);
    else
        self->ThreadProc(self->mStop);
    self->mRunning.store(false);
    finished->Signal(1);
    ZovThreadLog::Write(eMoreInfo, name.c_str(), "%p: ThreadFinished", AsPointer(pthread_self()));
    keepAlive.reset();
}

bool ZovThread::Stop(std::chrono::microseconds timeout)
{
    if (!mStop.load())
        SignalStop();
    if (mThread && mThread->get_id() == std::this_thread::get_id()) {
        // Stopped from its own body: it ends when the body returns.
        mThread->detach();
        mThread.reset();
        return true;
    }
    if (mThread) {
        const uint64_t waitUs = timeout.count() < 0 ? 0 : static_cast<uint64_t>(timeout.count());
        if (!mFinished || !mFinished->Wait(waitUs)) {
            // Abandoned: it runs on by itself and keeps its object alive.
            mThread->detach();
            mThread.reset();
            return false;
        }
        mThread->join();
        mThread.reset();
    }
    mStop.store(false);
    mFinished.reset();
    return true;
}

void ZovThread::ThreadProc(StopFlag& /*stop*/) {}

void ZovThread::SignalStop()
{
    mStop.store(true);
    if (mStopCallback)
        mStopCallback();
}

bool ZovThread::ApplySchedulingPolicy()
{
    const bool qos = SetMacOSQualityOfService(mQualityOfService, mRelativePriority);
    if (!mSchedulingRecord) {
        if (mPriority == -1)
            return qos;
        return SetPriorityGeneric(mPriority);
    }
    ZovJsonDocument& record = *mSchedulingRecord;
    uint32_t periodUs = 0;
    if (GetTimeConstraintPeriod(periodUs) && record.IsObject()) {
        auto it = record.FindMember("period_us");
        if (it != record.MemberEnd())
            it->value.SetUint(periodUs);
        else
            record.AddMember("period_us", periodUs, record.GetAllocator());
    }
    return ZovApplySchedulingRecord(record);
}

bool ZovThread::GetTimeConstraintPeriod(uint32_t& /*periodUs*/) { return false; }

void ZovThread::SetMainThread() { sMainThread.store(pthread_self()); }

ZovThread::NativeHandle ZovThread::GetMainThread() { return sMainThread.load(); }

ZovThread::NativeHandle ZovThread::GetCurrentThreadID() { return pthread_self(); }

void ZovThread::GetThreadName(NativeHandle thread, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    buffer[0] = '\0';
    if (size < 2)
        return;
    auto put = [&](const char* text) {
        const size_t length = std::min(std::strlen(text), size - 1);
        std::memcpy(buffer, text, length);
        buffer[length] = '\0';
    };
    if (pthread_equal(thread, sMainThread.load())) {
        put("Main");
        return;
    }
    {
        NameRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.mMutex);
        auto it = registry.mNames.find(thread);
        if (it != registry.mNames.end()) {
            put(it->second.c_str());
            return;
        }
    }
    char systemName[64] = {};
    if (pthread_getname_np(thread, systemName, sizeof systemName) == 0 && systemName[0]) {
        put(systemName);
        return;
    }
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(thread));
    put(hex);
}

std::string ZovThread::GetThreadNameString(NativeHandle thread)
{
    char buffer[128];
    GetThreadName(thread, buffer, sizeof buffer);
    return buffer;
}

void ZovThread::SetCurrentThreadName(const std::string& name)
{
    {
        NameRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.mMutex);
        registry.mNames[pthread_self()] = name;
    }
    tNameRegistration.mRegistered = true;
    // The system takes at most 15 bytes and a NUL.
    char systemName[16];
    const size_t length = std::min(name.size(), sizeof systemName - 1);
    std::memcpy(systemName, name.data(), length);
    systemName[length] = '\0';
    pthread_setname_np(pthread_self(), systemName);
}

const char* ZovThread::QualityOfServiceName(int index, bool shortName)
{
    if (index < 0 || index >= int(std::size(kQualityOfService)))
        return shortName ? "unk" : "unknown";
    return shortName ? kQualityOfService[index].mShortName : kQualityOfService[index].mName;
}

int ZovThread::QualityOfServiceFromName(const std::string& name)
{
    // Long names and the short names, except that user interactive answers to
    // "uint" rather than its short name "u_int".
    static const struct
    {
        const char* mText;
        int mIndex;
    } kNames[] = {{"user_interactive", 1}, {"uint", 1}, {"user_initiated", 2}, {"u_init", 2},
                  {"default", 3},          {"def", 3},  {"utility", 4},        {"util", 4},
                  {"background", 5},       {"back", 5}};
    // Compared by hash, as every name lookup of the system is.
    const uint32_t hash = Zov::Fnv1a32(name);
    for (const auto& entry : kNames)
        if (hash == Zov::Fnv1a32(entry.mText))
            return entry.mIndex;
    return 0;
}

bool IsCurrentThreadMain() { return pthread_equal(pthread_self(), sMainThread.load()) != 0; }
