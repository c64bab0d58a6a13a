#pragma once
// Auth_DownloadTransfer: the transfer of one active plug-in item at a time
// asked of it, from its component list to the components' files. A pass
// queues every segment not on disk yet (reusing the installed copy's data
// files whose hash matches), reserves each component's file, refuses a URL
// that is not https, and runs at most the configured number of range
// requests at once; a failed segment is retried after a back-off that
// doubles, resumed after the bytes it has on disk; one that fails for good
// makes the item wait for the network (on the command line: fail). Once no
// segment is outstanding the components are joined on the low-priority
// context. The item's step machine stays with its owner: the transfer sets
// the item's next step and asks the owner to run it. Main context, except
// where an operation says otherwise; always owned by a shared pointer:
// posted continuations hold it weakly and do nothing once it has gone.

#include "service/downloads/Auth_Plugin.h"

#include "webapi/Auth_Error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Auth_DownloadHost;
struct Auth_ServiceContext;

class Auth_DownloadTransfer : public std::enable_shared_from_this<Auth_DownloadTransfer> {
public:
    // What the transfer asks of the queue and step machine that own the item.
    class Owner {
    public:
        [[nodiscard]] virtual bool IsActive(const Auth_PluginPtr& item) const = 0;
        // Runs the item's step (set by the transfer) on a later turn.
        virtual void StepNext(const Auth_PluginPtr& item, const std::string& context) = 0;
        // Fails the item for good with the key.
        virtual void Refuse(const Auth_PluginPtr& item, const char* key,
                            const std::string& message) = 0;
        virtual void SetPluginError(const std::string& id, const Auth_Error& error) = 0;
        // A segment failed for good: the item pauses until the network is
        // back.
        virtual void WaitForReconnect(const Auth_PluginPtr& item) = 0;
        // Every component of the item is in its file.
        virtual void Joined(const Auth_PluginPtr& item) = 0;

    protected:
        ~Owner() = default;
    };

    // How segment transfers wait and give up: the wait before the first
    // retry (each further one waits twice as long), and the speed in bytes a
    // second below which a transfer fails after stallSeconds.
    struct Limits {
        std::chrono::milliseconds retryDelay{1000};
        int64_t lowSpeedLimit = 1024;
        int64_t stallSeconds = 60;
        // The file of a component's segments has its blocks reserved before
        // the first byte arrives (off: it is only sized, sparse).
        bool reserveSpace = true;
    };

    // The owner outlives the transfer.
    Auth_DownloadTransfer(const Auth_ServiceContext& context, Auth_DownloadHost& host,
                          Owner& owner);
    Auth_DownloadTransfer(const Auth_DownloadTransfer&) = delete;
    Auth_DownloadTransfer& operator=(const Auth_DownloadTransfer&) = delete;

    void SetLimits(const Limits& limits) { mTransferLimits = limits; }
    [[nodiscard]] const Limits& GetLimits() const { return mTransferLimits; }
    // The range requests of one item running at once (at least 1).
    void SetMaxConcurrentSegments(int32_t count) { mMaxConcurrentSegments = count; }

    // ---- the steps eDownloadComponents and eJoinSegments
    void DownloadComponents(const Auth_PluginPtr& item);
    void JoinSegments(const Auth_PluginPtr& item);
    // Forgets the item's pass: nothing pending, outstanding or failed.
    static void ResetDownloadBookkeeping(Auth_Plugin& item);

private:
    // Reserves the file every segment of the component is written into;
    // false with the item refused when the volume cannot hold it.
    [[nodiscard]] bool PrepareSegmentFile(const Auth_PluginPtr& item,
                                          const Auth_ComponentPtr& component);
    void ProcessDownloadQueue(const Auth_PluginPtr& item);
    void SaveSegment(const Auth_SegmentPtr& segment, const Auth_PluginPtr& item,
                     std::function<void(bool success)> done);
    void SaveSegmentDone(const Auth_SegmentPtr& segment, const Auth_PluginPtr& item, int32_t code,
                         const std::string& message, const std::function<void(bool)>& done);
    void SegmentFinished(const Auth_PluginPtr& item, const Auth_ComponentPtr& component,
                         const Auth_SegmentPtr& segment, bool success);
    // Queues a failed segment again once its back-off has passed; it counts
    // as outstanding meanwhile, so the pass does not end without it.
    void RetryAfterBackOff(const Auth_PluginPtr& item, const Auth_ComponentPtr& component,
                           const Auth_SegmentPtr& segment);
    // Any thread: one report of the item's progress posted at a time.
    void ReportProgress(const Auth_PluginPtr& item);
    void JoinDone(const Auth_PluginPtr& item, const std::vector<Auth_ComponentPtr>& joined,
                  const char* error);

    const Auth_ServiceContext& mContext;
    Auth_DownloadHost& mHost;
    Owner& mOwner;
    int32_t mMaxConcurrentSegments = 10;
    Limits mTransferLimits;
};
