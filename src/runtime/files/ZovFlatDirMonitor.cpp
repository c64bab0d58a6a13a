/*
 * Runs one file event stream per watch and passes its batches on to the owner. StartMonitor
 * replaces the Impl, which creates and starts the stream; an event then goes through
 * EventsCallback and the lambda made in StartMonitor to the owner's callback. The lambda holds the
 * monitor only weakly, so a watch never keeps its owner alive. A failed start leaves an Impl
 * without a stream, which counts as not running.
 */
#include "runtime/files/ZovFlatDirMonitor.h"

#include "foundation/log/ZovLog.h"
#include "platform/ZovFileEventStream.h"

#include <filesystem>

namespace {

constexpr ZovLog_Category kCat = eZovLog_Category_Authlib;

} // namespace

class ZovFlatDirMonitor::Impl {
public:
    Impl(std::function<void()> change, const std::string& path, std::chrono::microseconds latency)
        : mChange(std::move(change))
    {
        // The stream's callback holds a raw `this`, so the stream must be stopped before this Impl
        // goes away; the destructor sees to that.
        mStream = ZovFileEventStream::Create(path, latency, [this] { EventsCallback(); });
        if (mStream && mStream->Start()) {
            if (ZovLog::IsLineEnabled(kCat, eZovLog_Severity_Info))
                ZovLog::PrintfWithText(kCat, eZovLog_Severity_Info, path.c_str(),
                                       "%s - Directory monitor started for path -", "Impl");
            return;
        }
        // A folder that does not exist (yet) is an expected case: an optional
        // install folder, say.
        std::error_code ignored;
        // With the error code, exists() reports a failed lookup as false instead of throwing, so
        // only a folder known to exist is logged as an error.
        const ZovLog_Severity severity =
            std::filesystem::exists(path, ignored) ? eZovLog_Severity_Error : eZovLog_Severity_Info;
        if (ZovLog::IsLineEnabled(kCat, severity))
            ZovLog::PrintString(kCat, severity, "Directory monitor was not started!");
        mStream.reset(); // made but not started: released with nothing to stop
    }

    ~Impl() { DestroyStream(); }

    bool IsRunning() const { return mStream != nullptr; }

private:
    void EventsCallback()
    {
        if (ZovLog::IsLineEnabled(kCat, eZovLog_Severity_MoreInfo))
            ZovLog::PrintfWithLocation(kCat, eZovLog_Severity_MoreInfo, __func__, __FILE__,
                                       __LINE__, " ");
        // A copy: the owner may restart or drop the monitor from its callback,
        // which destroys this Impl while the call is under way.
        const std::function<void()> change = mChange;
        // Touch no member after this call: `this` may already be destroyed.
        if (change)
            change();
    }

    void DestroyStream()
    {
        if (!mStream)
            return;
        mStream->Stop();
        mStream.reset();
        if (ZovLog::IsLineEnabled(kCat, eZovLog_Severity_Info))
            ZovLog::Printf(kCat, eZovLog_Severity_Info, "%s - Directory monitor stopped!",
                           "DestroyStream");
    }

    std::function<void()> mChange;
    // Null when the start failed or the stream was destroyed; IsRunning relies on it.
    std::unique_ptr<ZovFileEventStream> mStream;
};

ZovFlatDirMonitor::ZovFlatDirMonitor(Callback callback) : mCallback(std::move(callback)) {}

ZovFlatDirMonitor::~ZovFlatDirMonitor()
{
    mPath.clear();
    // Stops the stream while mCallback still exists; left to member destruction, mImpl would go
    // last, being declared first.
    mImpl.reset();
}

bool ZovFlatDirMonitor::IsRunning() const
{
    return mImpl && mImpl->IsRunning();
}

void ZovFlatDirMonitor::StartMonitor(boost::filesystem::path path)
{
    mPath = std::move(path);
    if (mPath.empty()) {
        if (ZovLog::IsLineEnabled(kCat, eZovLog_Severity_Error))
            ZovLog::Printf(kCat, eZovLog_Severity_Error,
                           "%s - monitor start failed because path is empty or Impl is NULL",
                           "StartMonitor");
        return;
    }
    // Only logged: the watch still starts, and the lambda below drops its events.
    if (!mCallback && ZovLog::IsLineEnabled(kCat, eZovLog_Severity_Error))
        ZovLog::Printf(kCat, eZovLog_Severity_Error, "%s - callback is NULL", "StartMonitor");
    // The old stream stops before the new one is made, so two watches never overlap.
    mImpl.reset();

    // A shared pointer here would form a cycle, monitor to Impl to lambda to monitor, and the
    // monitor would never be destroyed.
    std::weak_ptr<ZovFlatDirMonitor> weak = WeakFromThis();
    mImpl = std::make_shared<Impl>(
        [weak] {
            // The locked pointer keeps the monitor alive until its callback returns.
            const std::shared_ptr<ZovFlatDirMonitor> self = weak.lock();
            if (self && self->mCallback)
                self->mCallback(self);
        },
        mPath.string(), mLatency);
}
