// One item's transfer: its components' segments fetched by ranges over
// HTTPS, resumed after what is on disk, retried with a back-off, checked as
// they arrive, and joined into the components' files.

#include "service/downloads/Auth_DownloadTransfer.h"

#include "foundation/ZovAssert.h"
#include "net/Ntwk_HTTPUtils.h"
#include "runtime/ZovProgress.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_DownloadHost.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_ServiceContext.h"
#include "service/downloads/Auth_DownloadMgrShared.h"
#include "service/served/Auth_SrvDiskPluginBase.h"

#include <algorithm>

namespace fs = std::filesystem;
using namespace Auth_DownloadSteps;
using namespace Auth_DownloadMgrShared;

namespace {

bool IsHTTPS(const std::string& url)
{
    return url.rfind("https://", 0) == 0;
}

// The data files of the installed copy that a download may take in place of
// its components: their hashes by path relative to the data folder.
struct ReusableData {
    // Empty when the item has no disk plug-in of the expected type. ReuseDataFile then turns every
    // component down at its first test.
    std::string folder;
    // The prefix that a data component's name must start with. An empty one also rules out reuse,
    // since every name would match it.
    std::string relative;
    Auth_SrvDiskPluginBase::FileHashes hashes;
};

// Gathers once per pass what ReuseDataFile needs for each component, so the installed copy's files
// are listed a single time. An empty hash map is a valid result: each lookup misses and the
// components are downloaded.
ReusableData ReusableDataOf(const Auth_Plugin& item)
{
    ReusableData data;
    const auto* disk = dynamic_cast<Auth_SrvDiskPluginBase*>(item.mDiskPlugin.get());
    data.folder = disk ? disk->GetDataFolderRealPath() : std::string();
    data.relative = item.mDataRelativePath.string();
    // A non-empty folder implies that disk is not null, which makes the call after the && valid. A
    // copy whose data hash check failed keeps its hash map empty, so none of its files replaces a
    // download.
    if (!data.folder.empty() && disk->GetVerifyState() != Auth_SrvDiskPluginBase::failed_data_hash)
        static_cast<void>(const_cast<Auth_SrvDiskPluginBase*>(disk)->ListFiles(
            data.hashes)); // a refused manifest lists nothing
    return data;
}

// Whether the component's data file is on disk with the hash it asks for: it
// is then ready, read from where it is.
bool ReuseDataFile(const ReusableData& data, Auth_Component& component)
{
    const std::string name = component.GetName();
    if (data.folder.empty() || component.mType != Auth_Component::eComponentTypeFile ||
        data.relative.empty() || name.rfind(data.relative, 0) != 0)
        return false;
    // The hash map is keyed without the prefix. With relative "data/x", the component
    // "data/x/a/b.bin" gives the key "a/b.bin", and its file is looked for at folder + "/a/b.bin".
    const fs::path key = fs::path(name).lexically_relative(data.relative);
    const auto found = data.hashes.find(key);
    const fs::path file = fs::path(data.folder) / key;
    if (found == data.hashes.end()) {
        DL_LOG(MoreInfo,
               "%s - data component not found in existingFileHashes map - skipping for reuse",
               name.c_str());
        return false;
    }
    if (!ZovFileUtils::Exists(file)) {
        DL_LOG(Error, "%s - data file not found on disk - skipping for reuse", name.c_str());
        return false;
    }
    // For a data file the component's mVersion is the hash it asks for. A differing hash means
    // that the installed copy holds other content, so the component has to be fetched.
    if (found->second != component.mVersion) {
        DL_LOG(Error, "%s - data found on disk but with different hash - skipping for reuse",
               name.c_str());
        return false;
    }
    DL_LOG(MoreInfo, "%s - data file found on disk with matching hash - reusing %s", name.c_str(),
           found->second.c_str());
    // eReady takes the component out of both steps: DownloadComponents queues no segments for it
    // and JoinSegments leaves it out. mExistingPath is what tells where its file lies, as no new
    // one is made.
    component.mState = Auth_Component::eReady;
    component.mExistingPath = file.string();
    return true;
}

// Queues the component's segments not downloaded yet for this pass and
// counts what is on disk; whether any was queued.
bool QueuePendingSegments(Auth_Plugin& item, const Auth_ComponentPtr& component,
                          ZovProgress* progress)
{
    // Bytes counted on disk need the file that holds them: when it went
    // (a removed temporary folder), every segment starts over.
    if (component->IsWrittenInPlace() &&
        !ZovFileUtils::Exists(component->mSegments.front()->mFilePath)) {
        // The done count must go back together with the segment states. SegmentFinished compares
        // it with the number of segments, so a stale count would mark the component downloaded too
        // early.
        component->mNumSegmentsDone = 0;
        for (const auto& segment : component->mSegments) {
            segment->StartOver();
            segment->mState = Auth_Segment::ePending;
        }
    }
    bool pending = false;
    for (const auto& segment : component->mSegments) {
        // A finished segment is counted with its full size, because the progress covers the whole
        // item and not just what this pass fetches.
        if (segment->mState == Auth_Segment::eDownloaded) {
            if (progress)
                progress->IncProgress(segment->mSize);
            continue;
        }
        // A new pass (a resume) gives every segment its full retries and
        // keeps the bytes it has on disk.
        segment->mState = Auth_Segment::ePending;
        segment->mRetriesLeft = Auth_Segment::kRetries;
        // A back-off timer from an earlier pass compares this number with the one it captured and
        // gives up when they differ. Without the step it could queue the same segment a second
        // time.
        ++segment->mQueueGeneration;
        // The bytes already on disk are counted here once. The request's progress callback then
        // adds only what newly arrives, so a segment resumed at 400 of 1000 bytes starts at 400
        // and gains 600.
        if (progress)
            progress->IncProgress(segment->BytesOnDisk());
        item.mPendingSegments.emplace_back(component, segment);
        pending = true;
    }
    return pending;
}

// The member pointer selects which folder of the two path sets to create, so that the segment and
// the component steps share this code. When both sets name the same folder it is made once.
void EnsureFolders(const Auth_Plugin::DownloadPaths& a, const Auth_Plugin::DownloadPaths& b,
                   fs::path Auth_Plugin::DownloadPaths::*which)
{
    static_cast<void>(ZovFileUtils::EnsureDirectory(a.*which)); // a failure shows in the transfer
    if (b.*which != a.*which)
        static_cast<void>(ZovFileUtils::EnsureDirectory(b.*which));
}
} // namespace

Auth_DownloadTransfer::Auth_DownloadTransfer(const Auth_ServiceContext& context,
                                             Auth_DownloadHost& host, Owner& owner)
    : mContext(context), mHost(host), mOwner(owner)
{
}

// Runs one pass in phases: reset, sort the components into ready and pending, check every pending
// URL, then start the first requests. Later segments are started by SegmentFinished or by a
// back-off timer, not from here.
void Auth_DownloadTransfer::DownloadComponents(const Auth_PluginPtr& item)
{
    DL_LOG(Debug, "DownloadComponents, plugin: %s", item->mID.c_str());
    EnsureFolders(item->mPluginPaths, item->mDataPaths, &Auth_Plugin::DownloadPaths::segments);
    // Without reuse, data stays empty and ReuseDataFile returns false for each component, so the
    // loop below needs no second case.
    const bool reuse = !ConfigKey_14419180831976346713.Get() && item->mArchivePath.empty();
    ReusableData data;
    if (reuse)
        data = ReusableDataOf(*item);
    // This has to come before the loop, since QueuePendingSegments appends to the pending list.
    // Entries left from a paused pass would otherwise be fetched twice.
    ResetDownloadBookkeeping(*item);
    const auto progress = item->GetProgress().lock();
    for (const auto& component : *item->mComponents) {
        DL_LOG(Debug, "%s - sz = %llu; numSegs = %lu, uid=%s", component->GetName().c_str(),
               static_cast<unsigned long long>(component->mSize),
               static_cast<unsigned long>(component->mSegments.size()),
               component->mUID.ToDashedString().c_str());
        if (component->mState == Auth_Component::eReady || ReuseDataFile(data, *component)) {
            if (progress)
                progress->IncProgress(component->mSize);
            continue;
        }
        // A false result from PrepareSegmentFile means that the item has already been refused and
        // its pending list cleared, so the pass just ends. A component with nothing left to fetch
        // is not reserved again.
        if (QueuePendingSegments(*item, component, progress.get()) &&
            !PrepareSegmentFile(item, component))
            return;
    }
    // All URLs are checked before the first request starts, so one bad URL refuses the item before
    // any segment of this pass is transferred.
    for (const auto& [component, segment] : item->mPendingSegments)
        if (!IsHTTPS(segment->mURL)) {
            // Only TLS with verification reaches the disk.
            DL_LOG(Error, "%s - refused component URL of %s: https only", "DownloadComponents",
                   component->GetName().c_str());
            mOwner.Refuse(item, kRemoteDataError, "component URL is no https URL");
            return;
        }
    // With nothing pending no request would ever finish, and SegmentFinished would never move the
    // item on. The step is therefore set and run from here.
    if (item->mPendingSegments.empty()) {
        item->mStep = eJoinSegments;
        DL_LOG(Debug, "%s - %s all components downloaded", "DownloadComponents", item->mID.c_str());
        mOwner.StepNext(item, "DownloadComponents");
        return;
    }
    // Each call below takes one segment off the queue, so the count is fixed before the loop. With
    // 25 pending and a limit of 10, ten start now and the other 15 follow as running ones end.
    const size_t n =
        std::min(item->mPendingSegments.size(), static_cast<size_t>(mMaxConcurrentSegments));
    for (size_t i = 0; i < n; ++i)
        ProcessDownloadQueue(item);
}

// Components written in place share one file, and the first segment's path stands for it. It is
// sized for the whole component up front, since segments write at their own ranges and can finish
// in any order.
bool Auth_DownloadTransfer::PrepareSegmentFile(const Auth_PluginPtr& item,
                                               const Auth_ComponentPtr& component)
{
    if (component->mSegments.empty())
        return true;
    const std::string& file = component->mSegments.front()->mFilePath;
    std::error_code error;
    if (component->IsWrittenInPlace() &&
        ZovFileUtils::Preallocate(file, component->mSize, mTransferLimits.reserveSpace, error))
        return true;
    if (!component->IsWrittenInPlace())
        return true; // each segment has a file of its own
    DL_LOG(Error, "%s - cannot reserve %llu bytes for %s: %s", "DownloadComponents",
           static_cast<unsigned long long>(component->mSize), component->GetName().c_str(),
           error.message().c_str());
    // Clearing the queue also drops the segments of components handled earlier in this pass, so
    // nothing is left that could be started for a refused item.
    item->mPendingSegments.clear();
    mOwner.Refuse(item, kFileIOError, "cannot reserve the download file: " + error.message());
    return false;
}

// Starts at most one segment, and does nothing when the item is inactive or its queue is empty.
// Callers may therefore call it whenever a slot could be free.
void Auth_DownloadTransfer::ProcessDownloadQueue(const Auth_PluginPtr& item)
{
    if (!mOwner.IsActive(item)) {
        DL_LOG(MoreInfo, "%s - plugin no longer active - aborting", "DownloadComponents");
        return;
    }
    if (item->mPendingSegments.empty())
        return;
    // The pair is copied, not referenced, because pop_front destroys the queue's entry while both
    // pointers are still needed below.
    auto [component, segment] = item->mPendingSegments.front();
    item->mPendingSegments.pop_front();
    // Raised before the request starts; SegmentFinished lowers it again. The pass ends only when
    // this count is zero and the queue is empty.
    ++item->mNumOutstanding;
    segment->mState = Auth_Segment::eDownloading;
    DL_LOG(Debug, "downloading segment %s (%lld, %lld) numOutstanding: %d",
           segment->mUID.ToDashedString().c_str(), static_cast<long long>(segment->mRangeStart),
           static_cast<long long>(segment->mRangeEnd), item->mNumOutstanding);
    const std::weak_ptr<Auth_DownloadTransfer> weak = weak_from_this();
    SaveSegment(segment, item,
                [weak, item, component = component, segment = segment](bool success) {
                    if (const auto self = weak.lock())
                        self->SegmentFinished(item, component, segment, success);
                    else
                        ZOV_ASSERT(!"the transfer has gone");
                });
}

// Makes one attempt at a segment. The outcome reaches done on the main context on a later turn,
// never from inside this call; done is not called at all when SaveSegmentDone finds that the
// attempt no longer counts.
void Auth_DownloadTransfer::SaveSegment(const Auth_SegmentPtr& segment, const Auth_PluginPtr& item,
                                        std::function<void(bool success)> done)
{
    DL_LOG(Info, "%s %s", "SaveSegment", segment->mName.c_str());
    const std::weak_ptr<Auth_DownloadTransfer> weak = weak_from_this();
    // The rest of the segment: its bytes on disk stay, the request asks for
    // what follows them, written after them.
    auto options = std::make_shared<HTTP_Options>();
    ZovDispatch* dispatch = &mContext.dispatch;
    if (!Auth_Segment::PrepareAttempt(segment, *options, [dispatch](std::function<void()> fn) {
            dispatch->Post(kMainContext, std::move(fn));
        })) {
        // Everything arrived before the last attempt's answer was heard.
        item->mSegmentRequests[segment->mName] = 0;
        // Posted rather than called, since done leads to SegmentFinished, which starts further
        // segments and can end the pass. Run inline, that would happen in the middle of the
        // starting loop in DownloadComponents.
        mContext.dispatch.Post(kMainContext, [done] { done(true); });
        return;
    }
    options->mLowSpeedLimit = mTransferLimits.lowSpeedLimit;
    options->mLowSpeedTime = mTransferLimits.stallSeconds;
    options->mUserAgent = Ntwk_HTTPUtils::GetUserAgent();
    // Redirects are not followed, so the address fetched is the one whose scheme
    // DownloadComponents checked.
    options->mMaxRedirects = 0;
    options->mVerifyHost = true;
    options->mVerifyPeer = true;
    options->mProtocols = "https";
    const std::weak_ptr<ZovProgress> progressWeak = item->GetProgress();
    const std::weak_ptr<Auth_Plugin> itemWeak = item;
    // The callback holds the transfer, the item and its progress weakly, so a report arriving late
    // does not keep them alive.
    options->mProgress = [weak, segment, progressWeak, itemWeak](uint64_t now, uint64_t total) {
        // On the HTTP client's thread: the count, then one report posted.
        if (total == 0 || now == segment->mBytesReceived)
            return;
        const uint64_t before = segment->mBytesReceived;
        // Holds the running total of this attempt alone, and only the difference goes into the
        // progress: reports of 300 and then 500 add 300 and 200. A total that falls is subtracted.
        // SaveSegmentDone uses the value to take a failed attempt back.
        segment->mBytesReceived = now;
        if (const auto progress = progressWeak.lock()) {
            if (now > before)
                progress->IncProgress(now - before);
            else
                progress->DecrementProgress(before - now);
        }
        const auto self = weak.lock();
        const auto plugin = itemWeak.lock();
        if (self && plugin)
            self->ReportProgress(plugin);
    };
    DL_LOG(Info, "options for saving component/chank start = %lli; end = %lli %s",
           static_cast<long long>(options->mRangeStart), static_cast<long long>(options->mRangeEnd),
           segment->mName.c_str());
    auto answer = [weak, segment, item, done, dispatch](int32_t code, const std::string& message,
                                                        const ZovCharStreamPtr&) {
        // The answer's code and message are copied into the posted closure, because the message is
        // only a reference into the caller's data and the work runs later on the main context.
        dispatch->Post(kMainContext, [weak, segment, item, done, code, message] {
            const auto self = weak.lock();
            if (!self) {
                ZOV_ASSERT(self != nullptr);
                return;
            }
            self->SaveSegmentDone(segment, item, code, message, done);
        });
    };
    IHTTP_Client* client = mContext.httpClient;
    if (!client) {
        // The entry must exist before the answer is handled, or SaveSegmentDone would take the
        // attempt for a cancelled one and drop it. A missing client thus goes through the same
        // handling as an answered request.
        item->mSegmentRequests[segment->mName] = 0;
        answer(0, "no HTTP client", nullptr);
        return;
    }
    const uint32_t id =
        client->HTTPRequest(IHTTP_Client::eHTTP_GET, segment->mURL, std::move(answer), options);
    // Recorded after the request has started, yet in time: the answer is only posted to the main
    // context, and this code is still running there.
    item->mSegmentRequests[segment->mName] = id;
}

void Auth_DownloadTransfer::ReportProgress(const Auth_PluginPtr& item)
{
    const std::weak_ptr<Auth_DownloadTransfer> weak = weak_from_this();
    const std::weak_ptr<Auth_Plugin> itemWeak = item;
    // While one report is waiting, further ones are not posted. Nothing is lost by that, as the
    // value is read when the report runs and so includes all bytes counted up to then.
    static_cast<void>(mContext.dispatch.PostLimited( // one pending report per item suffices
        kMainContext, item->mPendingProgressPosts,
        [weak, itemWeak] {
            const auto self = weak.lock();
            const auto plugin = itemWeak.lock();
            if (!self || !plugin)
                return;
            const auto progress = plugin->GetProgress().lock();
            if (!progress)
                return;
            const double value = progress->GetProgress();
            plugin->SetAggregatorProgress(value);
            if (plugin->mOnProgress)
                plugin->mOnProgress(value);
        },
        1));
}

// Decides what an ended attempt means: stale, whole, to be retried or failed for good. The stale
// cases return without calling done, so they leave the outstanding count alone; the next pass
// resets it.
void Auth_DownloadTransfer::SaveSegmentDone(const Auth_SegmentPtr& segment,
                                            const Auth_PluginPtr& item, int32_t code,
                                            const std::string& message,
                                            const std::function<void(bool)>& done)
{
    if (!mOwner.IsActive(item)) {
        DL_LOG(Warn, "Segment save %s, skip because plugin no longer active",
               segment->mPluginID.c_str());
        return;
    }
    if (item->mStep != eDownloadComponents) {
        DL_LOG(Warn, "Segment save %s, skip due to installation state changed to %s",
               segment->mPluginID.c_str(), StepName(item->mStep));
        return;
    }
    // ResetDownloadBookkeeping empties this map, so an answer to a forgotten request finds no
    // entry and changes nothing.
    if (item->mSegmentRequests.count(segment->mName) == 0) {
        DL_LOG(Warn, "Segment save %s, skip because download was cancelled",
               segment->mPluginID.c_str());
        return;
    }
    const Auth_Segment::Outcome outcome = segment->FinishAttempt(code, message);
    if (outcome.whole) {
        done(true);
        return;
    }
    const uint64_t actual = outcome.after;
    // The progress must end up at what the disk holds. With 400 bytes before, 300 received and 600
    // on disk after, it loses 300 and gains 200. If the segment started over, it loses the 300 and
    // the earlier 400 as well.
    if (const auto progress = item->GetProgress().lock()) {
        progress->DecrementProgress(segment->mBytesReceived);
        if (outcome.startedOver)
            progress->DecrementProgress(outcome.before);
        else
            progress->IncProgress(actual - outcome.before);
    }
    if (!outcome.resumeRefused) { // else the retries stand
        if (mHost.IsInternetReachable())
            --segment->mRetriesLeft;
        else
            segment->mRetriesLeft = 0;
    }
    const auto tracker = mHost.GetReachabilityTracker();
    const size_t slash = segment->mName.rfind('/');
    const std::string report =
        "Error saving segment: " +
        (slash == std::string::npos ? segment->mName : segment->mName.substr(slash)) +
        " HTTP code: " + std::to_string(code) + " " + message +
        " expected size: " + std::to_string(segment->mSize) +
        " actual size: " + std::to_string(actual) +
        " num retries: " + std::to_string(segment->mRetriesLeft) +
        " network reachability: " + (tracker && tracker->IsReachable() ? "true" : "false");
    DL_LOG(Warn, "%s", report.c_str());
    if (segment->mRetriesLeft < 1) {
        DL_LOG(Error, "Segment save permanently failed: %s, pausing plugin",
               segment->mName.c_str());
        mOwner.SetPluginError(segment->mPluginID, Auth_Error(kRemoteServerError, report));
        // On the command line the item fails with the segment instead: a
        // paused one would keep the run waiting for a resume that never comes.
        if (!Auth_Service::IsCliMode()) {
            // Should the item become inactive through this, the done(false) below ends at
            // SegmentFinished's first test and the item keeps its step. On the command line it
            // stays active, and SegmentFinished records the error instead.
            mOwner.WaitForReconnect(item);
        }
    } else {
        segment->mState = Auth_Segment::ePending;
        // The next attempt counts from zero again. A leftover value would make its first report
        // look like a drop and lower the progress wrongly.
        segment->mBytesReceived = 0;
    }
    done(false);
}

// Does the accounting after each attempt and is the place where a pass with requests ends. It
// frees the slot, files the result, and then either starts the next segment, waits for those
// outstanding, or moves the item to its next step.
void Auth_DownloadTransfer::SegmentFinished(const Auth_PluginPtr& item,
                                            const Auth_ComponentPtr& component,
                                            const Auth_SegmentPtr& segment, bool success)
{
    DL_LOG(Debug, "finished downloading segment %s (%lld, %lld) success: %s",
           segment->mUID.ToDashedString().c_str(), static_cast<long long>(segment->mRangeStart),
           static_cast<long long>(segment->mRangeEnd), success ? "yes" : "no");
    // A paused, cancelled or aborted item keeps its step: it runs again only
    // when a request resumes it.
    if (!mOwner.IsActive(item))
        return;
    // The size of this map is the number of occupied request slots, which the back-off timer reads
    // to decide whether it may start a segment.
    item->mSegmentRequests.erase(segment->mName);
    if (item->mNumOutstanding > 0)
        --item->mNumOutstanding;
    else
        DL_LOG(Error, "concurrent downloads counter overflow");
    const auto range = [&](const char* format) {
        DL_LOG(Debug, format, "DownloadComponents", static_cast<long long>(segment->mRangeStart),
               static_cast<long long>(segment->mRangeEnd), item->mNumOutstanding,
               static_cast<int>(item->mPendingSegments.size()));
    };
    if (success) {
        segment->mState = Auth_Segment::eDownloaded;
        // Segments finish in any order, so the component is complete by count: with 4 segments,
        // the fourth success marks it downloaded, whichever segment that is.
        if (++component->mNumSegmentsDone >= static_cast<int32_t>(component->mSegments.size()))
            component->mState = Auth_Component::eDownloaded;
        range("%s - segment complete (%lld, %lld) numOutstanding: %d, queueSize: %d");
    } else if (segment->mRetriesLeft < 1) {
        range("%s - failed segment (%lld, %lld) numOutstanding: %d, queueSize: %d");
        // The first failure is only noted here. The remaining segments still run, and the item
        // turns to its error step once the last one has ended.
        if (!item->mSegmentError)
            item->mSegmentError = kRemoteDataError;
    } else {
        range("%s - retrying segment (%lld, %lld) numOutstanding: %d, queueSize: %d");
        segment->mState = Auth_Segment::ePending;
        // This raises the outstanding count again before the tests below. If the last running
        // segment fails with retries left, the count is 1 and not 0, and the pass stays open.
        RetryAfterBackOff(item, component, segment);
    }
    if (!item->mPendingSegments.empty()) {
        ProcessDownloadQueue(item);
        return;
    }
    if (item->mNumOutstanding > 0)
        return;
    DL_LOG(MoreInfo, "%s - all segment downloads complete for '%s'", "DownloadComponents",
           item->mID.c_str());
    if (const auto progress = item->GetProgress().lock())
        progress->PopLevel();
    // One permanently failed segment is enough to prevent the join, even if all the others
    // arrived.
    if (item->mSegmentError) {
        item->mError = item->mSegmentError;
        item->mStep = eHandleError;
    } else {
        item->mStep = eJoinSegments;
    }
    mOwner.StepNext(item, "SaveSegment");
}

void Auth_DownloadTransfer::RetryAfterBackOff(const Auth_PluginPtr& item,
                                              const Auth_ComponentPtr& component,
                                              const Auth_SegmentPtr& segment)
{
    // 1 s, 2 s, 4 s ... by the retries used (the setting gives the first).
    const auto delay = Auth_Segment::BackOff(mTransferLimits.retryDelay,
                                             Auth_Segment::kRetries - segment->mRetriesLeft);
    // Waiting retries count here although they hold no request slot, so the number can exceed the
    // limit: ten running and one waiting give 11.
    ++item->mNumOutstanding;
    const uint32_t generation = segment->mQueueGeneration;
    const std::weak_ptr<Auth_DownloadTransfer> weak = weak_from_this();
    // Weak pointers keep a long wait from prolonging the life of a removed item; the timer then
    // finds nothing and returns.
    const std::weak_ptr<Auth_Plugin> itemWeak = item;
    const std::weak_ptr<Auth_Component> componentWeak = component;
    const std::weak_ptr<Auth_Segment> segmentWeak = segment;
    mContext.dispatch.Post(
        kMainContext, std::chrono::duration_cast<std::chrono::microseconds>(delay),
        [weak, itemWeak, componentWeak, segmentWeak, generation] {
            const auto self = weak.lock();
            const auto item = itemWeak.lock();
            const auto component = componentWeak.lock();
            const auto segment = segmentWeak.lock();
            // A pause, cancel or new pass since then has its own bookkeeping.
            if (!self || !item || !component || !segment || !self->mOwner.IsActive(item) ||
                item->mStep != eDownloadComponents || segment->mQueueGeneration != generation)
                return;
            if (item->mNumOutstanding > 0)
                --item->mNumOutstanding;
            // The wait is over, so the segment moves from the outstanding count to the back of the
            // queue. Both happen in the same turn, so no other code sees it missing from both.
            item->mPendingSegments.emplace_back(component, segment);
            // A free slot takes it now; else the next transfer to end does.
            if (item->mSegmentRequests.size() < static_cast<size_t>(self->mMaxConcurrentSegments))
                self->ProcessDownloadQueue(item);
        });
}

// Joins on the low-priority context and returns to the main context for every change to the
// progress and the item's step. The closures hold the item and its components strongly, so they
// exist until the work is done.
void Auth_DownloadTransfer::JoinSegments(const Auth_PluginPtr& item)
{
    DL_LOG(Debug, "JoinSegments, plugin: %s", item->mID.c_str());
    EnsureFolders(item->mPluginPaths, item->mDataPaths, &Auth_Plugin::DownloadPaths::components);
    std::vector<Auth_ComponentPtr> joining;
    for (const auto& component : *item->mComponents)
        if (component->mState != Auth_Component::eReady) {
            component->mState = Auth_Component::eJoining;
            joining.push_back(component);
        }
    if (joining.empty()) {
        // No progress level has been pushed yet at this point, and JoinDone pops one only for a
        // non-empty list, so the two stay balanced.
        JoinDone(item, joining, nullptr);
        return;
    }
    if (const auto progress = item->GetProgress().lock())
        progress->PushLevel("joining", joining.size());
    const std::weak_ptr<Auth_DownloadTransfer> weak = weak_from_this();
    ZovDispatch* dispatch = &mContext.dispatch;
    dispatch->Post(kLowContext, [weak, item, joining, dispatch] {
        const std::string id = item->mID;
        DL_LOG(MoreInfo, "%s - plugin: %s, numComponents = %d", "Auth_DownloadMgr::JoinSegments",
               id.c_str(), static_cast<int>(joining.size()));
        // Later components are still joined after a failure, but only the first error is reported
        // on; the others just appear in the log.
        const char* firstError = nullptr;
        for (const auto& component : joining) {
            const char* error = component->Join(
                [](std::deque<std::string>& sources, const std::string& destination) {
                    return Auth_FileIO::JoinPathsToFile(sources, destination);
                });
            if (error) {
                DL_LOG(Error, "%s - plugin: %s, got error %s for segment: %s", "JoinSegments",
                       id.c_str(), error, component->GetName().c_str());
                if (!firstError)
                    firstError = error;
            }
            // Posted for failed components too, so the level pushed with joining.size() units is
            // always filled: three components give three steps.
            dispatch->Post(kMainContext, [item] {
                if (const auto progress = item->GetProgress().lock())
                    progress->IncProgress(1);
            });
        }
        // Posted after the progress steps above, because JoinDone closes the level that they count
        // in.
        dispatch->Post(kMainContext, [weak, item, joining, firstError] {
            const auto self = weak.lock();
            if (!self) {
                ZOV_ASSERT(self != nullptr);
                return;
            }
            self->JoinDone(item, joining, firstError);
        });
    });
}

// Ends the join on the main context. An item that went inactive meanwhile is left as it is, with
// its components still marked as joining.
void Auth_DownloadTransfer::JoinDone(const Auth_PluginPtr& item,
                                     const std::vector<Auth_ComponentPtr>& joined,
                                     const char* error)
{
    if (!mOwner.IsActive(item)) {
        DL_LOG(Warn, "%s - plugin: %s, no longer active", "JoinSegments", item->mID.c_str());
        return;
    }
    if (!joined.empty())
        if (const auto progress = item->GetProgress().lock())
            progress->PopLevel();
    if (error) {
        DL_LOG(Error, "%s - plugin: %s, got error %s:", "JoinSegments", item->mID.c_str(), error);
        // An error the item already carries is kept, so the earliest cause is the one handled.
        if (!item->mError)
            item->mError = error;
        item->mStep = eHandleError;
        mOwner.StepNext(item, "JoinSegments");
        return;
    }
    DL_LOG(MoreInfo, "%s - plugin: %s, all components complete", "Auth_DownloadMgr::JoinSegments",
           item->mID.c_str());
    // Marked only when the whole join succeeded. After an error the components are not eReady, so
    // another run of JoinSegments takes them all again. The states are set before Joined, so the
    // owner sees every component ready.
    for (const auto& component : joined)
        component->mState = Auth_Component::eReady;
    mOwner.Joined(item);
}

// Clears the item's counters but not its segments, whose states and bytes on disk let the next
// pass resume. It stops no running request either: emptying the request map only makes their
// answers be ignored.
void Auth_DownloadTransfer::ResetDownloadBookkeeping(Auth_Plugin& item)
{
    item.mPendingSegments.clear();
    item.mSegmentRequests.clear();
    item.mNumOutstanding = 0;
    item.mSegmentError = nullptr;
}
