// The application installer's download and package steps: the free-space
// check, one plain request or byte-range segments fetched in parallel into
// one preallocated file, each checked as the plug-in downloads check theirs,
// resumed after a cut and retried after a back-off, then joined by a size
// check and a rename; the install of an installer package once the running
// application has quit, the archive manifest and the progress forwarding.

#include "service/orchestration/Auth_AppInstaller.h"

#include "cloud/IHTTP_Client.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_HTTPUtils.h"
#include "runtime/ZovProgress.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovVolumeData.h"
#include "service/core/HelperToolClientBase.h"
#include "service/orchestration/Auth_OrchestrationUtils.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "webapi/Auth_Segment.h"

#include <cerrno>
#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;
namespace keys = ZovSrv_ErrorKeys;

namespace {

// The count of waiting posts is shared by the plain request and the segments of one installer, so
// this caps them together. Dropping a count loses nothing, since each one is a running total and
// the handlers add the difference to the last total seen.
constexpr uint32_t kPendingProgressLimit = 64;

// These are the formats whose download and unpacked content need room at the same time. The
// comparison is exact and case-sensitive; "tar.gz" and "tar.xz" stand beside "gz" and "xz" because
// URLExtension keeps the "tar" part.
bool IsUnpackedNextToItself(const std::string& extension)
{
    for (const char* unpacked : {"zip", "tgz", "gz", "txz", "xz", "tar.gz", "tar.xz"})
        if (extension == unpacked)
            return true;
    return false;
}

uint64_t ToSteps(float percent)
{
    const double steps = std::round(static_cast<double>(percent) * 10.0);
    return steps <= 0 ? 0 : static_cast<uint64_t>(steps);
}

// A progress count from the HTTP thread, posted to the main context; a
// count is dropped while many wait there (the next one carries the total).
void PostProgress(const std::weak_ptr<ZovDispatch>& dispatch,
                  const std::shared_ptr<std::atomic<uint32_t>>& pending, std::function<void()> fn,
                  uint32_t limit)
{
    // False: the limit stands; see above. Nothing once the dispatcher has gone.
    if (const std::shared_ptr<ZovDispatch> main = dispatch.lock())
        static_cast<void>(
            main->PostLimited(ZovDispatch::kMainContextID, pending, std::move(fn), limit));
}

// Holds what the plain request and the segment requests have in common. The callers add the rest:
// the progress callback in both cases, the expected body size for the plain request, and the range
// of an attempt through Auth_Segment::PrepareAttempt.
std::shared_ptr<HTTP_Options> DownloadOptions(const std::string& url, const std::string& path,
                                              const Auth_AppInstaller::Tuning& tuning)
{
    auto options = std::make_shared<HTTP_Options>();
    options->mUserAgent = Ntwk_HTTPUtils::GetUserAgent();
    options->mDownloadFilePath = path;
    options->mMaxRedirects = 3;
    // Downloaded code is installed as root: https only, redirects too.
    options->mProtocols = "https";
    // The log name goes without query and fragment, so whatever the query carries stays out of the
    // lines logged under it.
    options->mLogName = Auth_AppInstaller::URLForLog(url);
    // With the default tuning, a transfer that stays below 1024 bytes a second for 60 seconds
    // fails instead of hanging, which lets a stalled segment reach the retry in SegmentFinished.
    options->mLowSpeedLimit = tuning.lowSpeedLimit;
    options->mLowSpeedTime = tuning.lowSpeedTime;
    return options;
}

} // namespace

// ---- free space

void Auth_AppInstaller::VerifyAvailableFreeSpace()
{
    const VolumeData volume = TargetVolume();
    // The space needed is the download plus, where both lie on disk together, its unpacked size. A
    // zip of 300 MB that unpacks to 900 MB needs more than 1200 MB. For the two installer kinds
    // the unpacked size counts whatever the extension is.
    uint64_t required = mExpectedSize;
    if (IsUnpackedNextToItself(mURLExtension) ||
        ((mInstallKind == Zov::eInstallItemType_Installer ||
          mInstallKind == Zov::eInstallItemType_InnoInstaller) &&
         mExtractedSize != 0))
        required += mExtractedSize;
    Log(mLogSeverity, nullptr, "%s - RequiredSize=%llu, VolumePath=[%s], FreeSpace=%llu",
        "VerifyAvailableFreeSpace", static_cast<unsigned long long>(required), volume.mPath.c_str(),
        static_cast<unsigned long long>(volume.mFreeSpace));
    // The missing volume is tested before the space, because without an identity the free-space
    // figure belongs to no usable volume and would give the wrong error key.
    if (volume.mUUID.empty()) {
        SetError(keys::kAuthSwupdateVolumeNotFoundError);
        return;
    }
    // Free space equal to the requirement is refused too, so a volume is never planned to be
    // filled to its last byte. The tuning flag forces this same outcome whatever the volume holds.
    if (volume.mFreeSpace <= required || mTuning.reportNoSpace) {
        SetError(keys::kAuthSwupdateNotEnoughSpaceError);
        return;
    }
    StartContentDownload();
}

// ---- the download

void Auth_AppInstaller::StartContentDownload()
{
    // Downloads that would fit into one round of full-size segments get segments of half the size,
    // so more requests share the work. With 100 MiB and 10 requests, a 600 MiB file is cut into 12
    // segments of 50 MiB, while 1001 MiB is cut into 11 of 100 MiB.
    mSegmentSize = mConfiguredSegmentSize;
    if (mExpectedSize <= mConfiguredSegmentSize * mMaxOutstandingDownloads)
        mSegmentSize >>= 1;
    // A configured size of 0 or 1 halves to 0; the lower bound of one byte keeps the division
    // below from dividing by zero.
    mSegmentSize = std::max<uint64_t>(1, mSegmentSize);
    // Rounds up, so a remainder gets a segment of its own: 120 MiB in pieces of 50 MiB makes 3
    // segments. An expected size of 0 makes none and leads to the plain request.
    mNumSegments = static_cast<uint32_t>((mExpectedSize + mSegmentSize - 1) / mSegmentSize);
    mDownloadStart = ZovClock::Now();
    // Two segments are the least worth the split. After a server has ignored ranges, mRangeIgnored
    // keeps the second pass through this method on the plain branch, so the fallback cannot loop.
    if (mSegmentedDownloadsEnabled && mNumSegments > 1 && !mRangeIgnored) {
        Log(mLogSeverity, URLForLog(mURL).c_str(), "%s - starting segment download (%d segments)",
            "StartContentDownload", static_cast<int>(mNumSegments));
        // Counts the bytes not yet given to a segment. ProcessMultiPartDownload takes each length
        // from it, which is how the last segment comes out shorter.
        mUnassignedBytes = mExpectedSize;
        static_cast<void>(ZovFileUtils::CreateDirectory(mSegmentFolder)); // shows below
        // Every segment is written at its place into one file of the
        // download's size; the join checks its size and renames it.
        std::error_code error;
        if (!ZovFileUtils::Preallocate(GetSegmentFile(), mExpectedSize, mTuning.reserveSpace,
                                       error)) {
            Log(eZovLog_Severity_Error, GetSegmentFile().c_str(),
                "%s - cannot reserve %llu bytes: %s", "StartContentDownload",
                static_cast<unsigned long long>(mExpectedSize), error.message().c_str());
            static_cast<void>(ZovFileUtils::RemoveAll(mSegmentFolder)); // logged by the destructor
            // A full disk found while reserving gets the same error key as the free-space check,
            // as space can vanish between the two. Other failures end as a failed download with
            // code 0.
            if (error.value() == ENOSPC)
                SetError(keys::kAuthSwupdateNotEnoughSpaceError);
            else
                DownloadComplete(0, "cannot reserve the download file: " + error.message());
            return;
        }
        ProcessMultiPartDownload();
        return;
    }
    const auto client = HTTPClient();
    // Without a client the install ends through DownloadComplete like a failed request, so the
    // owner hears of it by the same way.
    if (!client) {
        DownloadComplete(0, IHTTP_Client::kShutDownError);
        return;
    }
    auto options = DownloadOptions(mURL, mDownloadPath, mTuning);
    // A reply of another length than the size query gave is refused before
    // it is written, and a body is never written past it.
    options->mExpectedBodySize = mExpectedSize;
    options->mProgress = [weak = WeakSelf(), dispatch = WeakDispatch(),
                          pending = mPendingProgress](uint64_t done, uint64_t) {
        // On the HTTP thread: the count goes to the main context.
        PostProgress(
            dispatch, pending,
            [weak, done] {
                if (const auto self = weak.lock())
                    self->RequestProgress(done);
            },
            kPendingProgressLimit);
    };
    Log(mLogSeverity, URLForLog(mURL).c_str(), "%s - starting monolithic download",
        "StartContentDownload");
    // Both counts start at zero before the request, because RequestProgress adds differences;
    // bytes left over from an abandoned segment download would otherwise be counted twice.
    mRequestBytes = 0;
    mBytesReceived = 0;
    mRequestID = client->HTTPRequest(
        IHTTP_Client::eHTTP_GET, mURL,
        [weak = WeakSelf(), dispatch = WeakDispatch()](int32_t code, const std::string& message,
                                                       ZovCharStreamPtr) {
            // A reply refused for its length or range keeps its status with
            // the refusal: it is no download.
            const int32_t result = code == 200 && !message.empty() ? 0 : code;
            ZovPostToMain(dispatch, [weak, result, message] {
                if (const auto self = weak.lock())
                    self->DownloadComplete(result, message);
            });
        },
        options);
}

// Takes the running total of the plain request and adds what is new: 4096 after 1024 adds 3072. A
// total lower than the last one is ignored, as the unsigned difference would wrap, and so is a
// count that comes while no request is recorded.
void Auth_AppInstaller::RequestProgress(uint64_t received)
{
    if (mRequestID == 0 || received < mRequestBytes)
        return;
    mBytesReceived += received - mRequestBytes;
    mRequestBytes = received;
    ShowBytes();
}

void Auth_AppInstaller::ShowBytes()
{
    if (ZovLogCategories::IsLineEnabled(eZovLog_Category_AuthApp, eZovLog_Severity_Debug))
        Log(eZovLog_Severity_Debug, nullptr, "%s - %lld / %lld", "DownloadProgressCallback",
            static_cast<long long>(mBytesReceived), static_cast<long long>(mExpectedSize));
    // Progress is set in thousandths of the expected size and rounded down, so 599 of 600 bytes
    // shows 998 and the full 1000 waits for the last byte. The size test prevents a division by
    // zero.
    if (mProgress && mExpectedSize > 0)
        mProgress->SetProgress(static_cast<uint64_t>(std::floor(
            1000.0 * static_cast<double>(mBytesReceived) / static_cast<double>(mExpectedSize))));
}

// Drives the segment download: it runs once at the start and again whenever a segment gives up its
// place. Each run first fills the free places with new segments, then, once nothing is
// outstanding, decides between the plain fallback, the join and the failure. It must run on the
// main context, because its counters have no lock.
void Auth_AppInstaller::ProcessMultiPartDownload()
{
    Log(eZovLog_Severity_Debug, nullptr,
        "%s - nextSegment = %d / %d, numOutstandingDownloads = %d / %d", "ProcessMultiPartDownload",
        static_cast<int>(mNextSegment), static_cast<int>(mNumSegments),
        static_cast<int>(mNumOutstandingDownloads), static_cast<int>(mMaxOutstandingDownloads));
    if (mCancelled)
        return;
    // 200 stands for "no segment has failed for good". Any other value stops new segments, while
    // those under way are left to finish.
    if (mHttpResult == 200)
        while (mNextSegment != mNumSegments &&
               mNumOutstandingDownloads < mMaxOutstandingDownloads) {
            const uint32_t index = mNextSegment;
            ++mNumOutstandingDownloads;
            ++mNextSegment;
            // Segments have the full size except perhaps the last, which takes what is left. The
            // offsets below, index times segment size, rely on this order.
            const uint64_t length = std::min(mSegmentSize, mUnassignedBytes);
            mUnassignedBytes -= length;
            auto segment = std::make_shared<Auth_Segment>();
            segment->mURL = mURL;
            segment->mName = std::to_string(index);
            segment->mFilePath = GetSegmentFile();
            segment->mFileOffset = index * mSegmentSize;
            segment->mRangeStart = static_cast<int64_t>(segment->mFileOffset);
            // An HTTP byte range includes its last byte, hence the minus one. In a 120 MiB
            // download with 50 MiB segments, segment 2 starts at 104857600, is 20971520 bytes long
            // and ends at 125829119.
            segment->mRangeEnd = static_cast<int64_t>(segment->mFileOffset + length - 1);
            segment->mSize = length;
            mSegments[index] = segment;
            auto options = DownloadOptions(mURL, segment->mFilePath, mTuning);
            options->mProgress = [weak = WeakSelf(), dispatch = WeakDispatch(),
                                  pending = mPendingProgress, index](uint64_t done, uint64_t) {
                PostProgress(
                    dispatch, pending,
                    [weak, index, done] {
                        if (const auto self = weak.lock())
                            self->SegmentProgress(index, done);
                    },
                    kPendingProgressLimit);
            };
            DownloadSegment(index, options);
        }
    // A failed download also waits until nothing is outstanding, since requests still running
    // write into the file that the cleanup removes. A segment waiting for its retry counts as
    // outstanding, too.
    if ((mNextSegment == mNumSegments || mHttpResult != 200) && mNumOutstandingDownloads == 0) {
        Log(mLogSeverity, nullptr, "%s - finished downloads. httpResult = %d / %s",
            "ProcessMultiPartDownload", mHttpResult, mHttpResultMessage.c_str());
        if (!mSegmentHTTPRequests.empty())
            Log(eZovLog_Severity_Error, nullptr, "Assertion failed: %s in %s",
                "mSegmentHTTPRequests.empty()", "ProcessMultiPartDownload");
        // Brings the segment state back to its start for the two ways out that skip the join;
        // Joined does the same after one. mRangeIgnored is left alone on purpose, as the plain
        // fallback depends on it.
        const auto reset = [this] {
            static_cast<void>(ZovFileUtils::RemoveAll(mSegmentFolder)); // logged by the destructor
            mSegments.clear();
            mSegmentRetries = 0;
            mNumSegments = 0;
            mUnassignedBytes = 0;
            mNextSegment = 0;
            mHttpResult = 0;
            mHttpResultMessage.clear();
        };
        // Tested before the result, so the fallback is taken even when another segment had already
        // failed with an error of its own.
        if (mRangeIgnored) {
            // The server sent whole files to ranges: one plain request.
            reset();
            mHttpResult = 200;
            mBytesReceived = 0;
            StartContentDownload();
            return;
        }
        if (mHttpResult == 200) {
            PostOnLowAlive([](Auth_AppInstaller& self) { return self.JoinMultiPartDownload(); },
                           [](Auth_AppInstaller& self, const char* error) { self.Joined(error); });
            return;
        }
        // Code and message are copied first because reset clears both members.
        const int32_t result = mHttpResult;
        const std::string message = mHttpResultMessage;
        reset();
        DownloadComplete(result, message);
    }
}

// Sends one attempt for a segment: the first, a retry, or a new start after a refused resume. The
// caller must already have counted the place in mNumOutstandingDownloads; this method leaves that
// count alone. The given options serve as a template for each attempt and are passed on to
// SegmentFinished.
void Auth_AppInstaller::DownloadSegment(uint32_t index,
                                        const std::shared_ptr<HTTP_Options>& options)
{
    const auto client = HTTPClient();
    const auto found = mSegments.find(index);
    if (!client || found == mSegments.end())
        return;
    const std::shared_ptr<Auth_Segment> segment = found->second;
    // Each attempt has options of its own (the client reads them on its
    // thread): the rest of the segment, after its bytes on disk.
    auto attempt = std::make_shared<HTTP_Options>(*options);
    if (!Auth_Segment::PrepareAttempt(segment, *attempt,
                                      [dispatch = WeakDispatch()](std::function<void()> fn) {
                                          ZovPostToMain(dispatch, std::move(fn));
                                      })) {
        // The bytes were all there when the last attempt failed.
        mSegmentHTTPRequests[index] = SegmentRequest{};
        // An empty request entry is recorded first because SegmentFinished ignores segments
        // without one. 206 is the status of a good range reply, so the segment is judged as if one
        // had arrived. Posting keeps SegmentFinished from running inside the loop of
        // ProcessMultiPartDownload that may have called here.
        PostMain([weak = WeakSelf(), options, index] {
            if (const auto self = weak.lock())
                self->SegmentFinished(index, options, 206, "");
        });
        return;
    }
    Log(eZovLog_Severity_Debug, options->mDownloadFilePath.c_str(),
        "%s - starting segment download %d / %d to path", "DownloadSegment",
        static_cast<int>(index), static_cast<int>(mNumSegments));
    // The reference stays good while other segments come and go, as a std::map does not move its
    // entries. The byte count starts at zero for each attempt; bytes from earlier attempts are
    // already part of mBytesReceived.
    SegmentRequest& entry = mSegmentHTTPRequests[index];
    entry.mBytes = 0;
    entry.mRequestID = client->HTTPRequest(
        IHTTP_Client::eHTTP_GET, mURL,
        [weak = WeakSelf(), dispatch = WeakDispatch(), options,
         index](int32_t code, const std::string& message, ZovCharStreamPtr) {
            ZovPostToMain(dispatch, [weak, options, index, code, message] {
                if (const auto self = weak.lock())
                    self->SegmentFinished(index, options, code, message);
            });
        },
        attempt);
}

// Does for one segment what RequestProgress does for the plain request. A count arriving after
// SegmentFinished has erased the entry is dropped, because the bytes on disk have been settled by
// then.
void Auth_AppInstaller::SegmentProgress(uint32_t index, uint64_t received)
{
    const auto found = mSegmentHTTPRequests.find(index);
    if (found == mSegmentHTTPRequests.end() || received < found->second.mBytes)
        return;
    mBytesReceived += received - found->second.mBytes;
    found->second.mBytes = received;
    ShowBytes();
}

// Settles one attempt: it corrects the byte count, then either frees the segment's place and calls
// ProcessMultiPartDownload, or keeps the place and asks again. Each path must do exactly one of
// these, or the download would end too early or not at all.
void Auth_AppInstaller::SegmentFinished(uint32_t index,
                                        const std::shared_ptr<HTTP_Options>& options, int32_t code,
                                        const std::string& message)
{
    const std::string& path = options->mDownloadFilePath;
    const auto found = mSegments.find(index);
    const auto request = mSegmentHTTPRequests.find(index);
    if (found == mSegments.end() || request == mSegmentHTTPRequests.end())
        return; // the download has ended meanwhile
    const std::shared_ptr<Auth_Segment> segment = found->second;
    // A segment is whole only when the client wrote exactly its bytes from a
    // reply naming its range; a 200 to a range from its start is the whole
    // file, sent by a server that ignores ranges.
    Auth_Segment::Outcome outcome = segment->FinishAttempt(code, message);
    // The results here are internal: 200 means a whole segment although a range reply carries 206,
    // and -200 marks a whole file sent in answer to a range. A 206 that broke off keeps its code
    // and so goes on to the retries.
    int32_t result = outcome.whole ? 200 : code == 200 && !outcome.resumeRefused ? -200 : code;
    // Test switch: it makes segment 1, the second one, fail as long as no retry has been spent.
    // The retry raises mSegmentRetries, so the next attempt passes.
    if (mFailFirstSegmentOnce && mSegmentRetries == 0 && index == 1) {
        result = 400;
        segment->StartOver();
        outcome.startedOver = true;
    }
    Log(result == 200 ? eZovLog_Severity_Debug : eZovLog_Severity_Error, path.c_str(),
        "%s - finished segment download %d / %d with result %d / %s to path", "DownloadSegment",
        static_cast<int>(index), static_cast<int>(mNumSegments), code, message.c_str());
    if (mCancelled)
        return;
    // The progress counts what the segment has on disk now.
    mBytesReceived -= std::min(mBytesReceived, request->second.mBytes);
    // The live count of the attempt was taken out above; now the change on disk goes in. With 10
    // MiB before, 7 MiB reported and 18 MiB on disk after, the total loses 7 and gains 8. A
    // segment that starts over loses its earlier bytes as well, and std::min keeps the unsigned
    // total from wrapping.
    if (outcome.startedOver)
        mBytesReceived -= std::min(mBytesReceived, outcome.before);
    else
        mBytesReceived += outcome.after - outcome.before;
    // Erased before the next attempt, which makes an entry of its own; the check at the end of the
    // download also expects this map to be empty.
    mSegmentHTTPRequests.erase(request);
    if (result == 200) {
        --mNumOutstandingDownloads;
        ProcessMultiPartDownload();
        return;
    }
    if (result == -200) {
        // No retry helps: the rest comes in one plain request.
        mRangeIgnored = true;
        // The first failure is kept. Any value but 200 has the effect needed here, which is that
        // no further ranges are asked for.
        if (mHttpResult == 200)
            mHttpResult = -200;
        --mNumOutstandingDownloads;
        ProcessMultiPartDownload();
        return;
    }
    if (outcome.resumeRefused) {
        // The whole resource to a resumed range: the segment is asked for
        // from its start at once, and no retry is spent.
        DownloadSegment(index, options);
        return;
    }
    // The retries are one budget for the whole download, not one for each segment: with the
    // default of 4, the fifth failure is final whichever segments failed. The wait is worked out
    // from the same shared count.
    if (mSegmentRetries < mMaxSegmentRetries) {
        ++mSegmentRetries;
        const auto delay =
            Auth_Segment::BackOff(mTuning.retryDelay, static_cast<int32_t>(mSegmentRetries));
        Log(eZovLog_Severity_Error, nullptr, "%s - retrying segment download %d / %d with to path",
            "DownloadSegment", static_cast<int>(index), static_cast<int>(mNumSegments));
        // The segment keeps its place among the outstanding requests while
        // it waits.
        PostMainAfter(std::chrono::duration_cast<std::chrono::microseconds>(delay),
                      [weak = WeakSelf(), index, options] {
                          // Cancel may come during the wait, so it is tested again before a new
                          // request goes out.
                          const auto self = weak.lock();
                          if (self && !self->mCancelled)
                              self->DownloadSegment(index, options);
                      });
        return;
    }
    // Segments still running may fail later with follow-up errors; the code and message of the
    // first final failure are the ones reported.
    if (mHttpResult == 200) {
        mHttpResult = code;
        mHttpResultMessage = message;
    }
    --mNumOutstandingDownloads;
    ProcessMultiPartDownload();
}

std::string Auth_AppInstaller::GetSegmentFile() const
{
    return (fs::path(mSegmentFolder) / "download").string();
}

// Runs on the low-priority context and returns an error key, or null for success. It changes no
// members, and the segment state it reads stays as it is until Joined runs on the main context.
const char* Auth_AppInstaller::JoinMultiPartDownload()
{
    // The segments are in place already: the file must hold the download's
    // size, then it takes the download's name.
    const std::string file = GetSegmentFile();
    if (!ZovFileUtils::Exists(file)) {
        Log(eZovLog_Severity_Error, file.c_str(), "%s - segment missing at path ",
            "JoinMultiPartDownload");
        return keys::kAuthSegmentMissingError;
    }
    Log(mLogSeverity, nullptr, "%s - joining %d segments", "JoinMultiPartDownload",
        static_cast<int>(mNumSegments));
    const char* error = nullptr;
    std::error_code failure;
    // The file had its full size from the start, so this looks at the file as a whole; whether
    // each segment's bytes arrived was settled in SegmentFinished. The rename is tried only when
    // the size fits.
    if (ZovFileUtils::GetFileSize(file) != mExpectedSize) {
        error = keys::kAuthFileIoError;
    } else if (!ZovFileUtils::Rename(file, mDownloadPath, failure)) {
        Log(eZovLog_Severity_Error, mDownloadPath.c_str(), "%s - rename failed: %s",
            "JoinMultiPartDownload", failure.message().c_str());
        error = keys::kAuthFileIoError;
    }
    Log(eZovLog_Severity_Debug, nullptr, "%s - segment join complete (%s)", "JoinMultiPartDownload",
        error ? error : "success");
    return error;
}

// Ends the segment download on the main context, whatever the join gave. It clears the segment
// state before DownloadComplete, so the steps that follow find none of it.
void Auth_AppInstaller::Joined(const char* error)
{
    // Safe to remove only now: the joined file lay in this folder until the rename took it out.
    // After a failed join the file goes with the folder.
    static_cast<void>(ZovFileUtils::RemoveAll(mSegmentFolder)); // logged by the destructor
    mSegments.clear();
    mSegmentRetries = 0;
    mNumSegments = 0;
    mUnassignedBytes = 0;
    mNextSegment = 0;
    mHttpResult = 0;
    mHttpResultMessage.clear();
    if (error) {
        Log(eZovLog_Severity_Error, nullptr, "%s - segment join failed with error %s", "operator()",
            error);
        // The error key goes to the log alone; DownloadComplete gets code 0, as for a request that
        // brought no reply.
        DownloadComplete(0, "multi part join failed");
        return;
    }
    DownloadComplete(200, "");
}

// ---- installer packages

void Auth_AppInstaller::Install()
{
    // The legacy way skips both the notice to the listeners and the wait for the running
    // application.
    if (mTuning.legacyInstall) {
        InstallLegacy();
        return;
    }
    Log(mLogSeverity, mPackagePath.c_str(), "%s", "Install");
    // Replaces the progress level of the step before with one of 1000 steps, which ToSteps counts
    // in. The success callback of RunInstaller pops it again.
    if (mProgress) {
        mProgress->PopLevel();
        mProgress->PushLevel("Installing", 1000);
    }
    ForEachListener([this](Auth_AppInstallListener* l) { l->InstallMovingInPlace(this); });
    WaitForAppToQuit(30000, [weak = WeakSelf()] {
        if (const auto self = weak.lock())
            self->RunInstaller();
        else
            ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Error,
                           "Assertion failed: %s in %s", "shared!=nullptr", "operator()");
    });
}

// Looks for the running application every half second by posting itself again, so the main context
// stays free. From 30000 ms that makes up to 60 waits before the installer runs anyway. The
// continuation is called at most once, and not at all after a cancel or once the installer has
// been released.
void Auth_AppInstaller::WaitForAppToQuit(int64_t remainingMs, std::function<void()> then)
{
    if (mCancelled)
        return;
    // Looked at before any timer is set, so an application that is not running costs no delay.
    if (!Auth_OrchestrationUtils::IsAppRunningByName(mAppID)) {
        then();
        return;
    }
    if (remainingMs > 0) {
        PostMainAfter(
            std::chrono::microseconds(500000),
            [weak = WeakSelf(), remainingMs, then = std::move(then)]() mutable {
                if (const auto self = weak.lock())
                    self->WaitForAppToQuit(remainingMs - 500, std::move(then));
                else
                    ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Error,
                                   "Assertion failed: %s in %s", "shared!=nullptr", "operator()");
            });
        return;
    }
    Log(eZovLog_Severity_Warn, nullptr,
        "Install('%s'): still running after %lld ms, running the installer anyway",
        mDisplayName.c_str(), 30000LL);
    then();
}

// Hands the package to the helper tool with "/" as its target. It expects the "Installing" level
// pushed by Install, since success pops one level. The callbacks hold the weak reference, so a
// reply after the installer's release is logged and dropped.
void Auth_AppInstaller::RunInstaller()
{
    const std::weak_ptr<Auth_AppInstaller> weak = WeakSelf();
    HelperTool()->Install(
        InstallProps{mPackagePath, "/"},
        [weak](float percent) {
            const auto self = weak.lock();
            if (!self) {
                ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Error,
                               "Assertion failed: %s in %s", "shared!=nullptr", "operator()");
                return;
            }
            self->Log(eZovLog_Severity_Debug, nullptr, "Install('%s'): progress '%.2f'",
                      self->mDisplayName.c_str(), static_cast<double>(percent));
            if (self->mProgress)
                self->mProgress->SetProgress(ToSteps(percent));
        },
        [weak](int32_t code, const std::string&) {
            const auto self = weak.lock();
            if (!self) {
                ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Error,
                               "Assertion failed: %s in %s", "shared!=nullptr", "operator()");
                return;
            }
            // A failure stops at the error key: the level is not popped and no downloaded event is
            // sent, so listeners cannot take it for a finished install.
            if (code != 0) {
                self->Log(eZovLog_Severity_Error, nullptr, "Install('%s'): error '%d'",
                          self->mDisplayName.c_str(), code);
                self->SetError(keys::kAuthSwupdateInstallError);
                return;
            }
            ZovLog::Printf(eZovLog_Category_HelperTool,
                           static_cast<ZovLog_Severity>(self->mLogSeverity),
                           "Install('%s'): success", self->mDisplayName.c_str());
            if (self->mProgress)
                self->mProgress->PopLevel();
            self->SendDownloadedEvent();
        });
}

// Pushes the progress level and calls the helper tool in one step, without asking whether the
// application still runs. Replies that come after the installer's release are dropped without a
// log line.
void Auth_AppInstaller::InstallLegacy()
{
    Log(mLogSeverity, mPackagePath.c_str(), "%s", "InstallLegacy");
    if (mProgress) {
        mProgress->PopLevel();
        mProgress->PushLevel("Installing", 1000);
    }
    const std::weak_ptr<Auth_AppInstaller> weak = WeakSelf();
    HelperTool()->Install(
        InstallProps{mPackagePath, "/"},
        [weak](float percent) {
            const auto self = weak.lock();
            if (!self)
                return;
            ZovLog::Printf(eZovLog_Category_Launch, eZovLog_Severity_MoreInfo,
                           "%s: install percent complete: %f", "Auth_AppInstaller::Install",
                           static_cast<double>(percent));
            if (self->mProgress)
                self->mProgress->SetProgress(ToSteps(percent));
        },
        [weak](int32_t code, const std::string&) {
            const auto self = weak.lock();
            if (!self)
                return;
            if (code != 0) {
                self->Log(eZovLog_Severity_Error, self->mPackagePath.c_str(),
                          "Auth_AppInstaller::Install Error: %d", code);
                self->SetError(keys::kAuthSwupdateInstallError);
                return;
            }
            self->Log(self->mLogSeverity, self->mPackagePath.c_str(),
                      "Auth_AppInstaller::Install - success %s", "");
            if (self->mProgress)
                self->mProgress->PopLevel();
            self->SendDownloadedEvent();
        });
}

// ---- the archive manifest

void Auth_AppInstaller::WriteComponentsJson()
{
    const std::string path = (fs::path(mDownloadFolder) / "archive_manifest.json").string();
    ZovJsonDocument document;
    document.SetObject();
    auto& a = document.GetAllocator();
    // Texts are built with the document's allocator and their explicit length. The "file" value
    // needs this, as its string is a temporary that ends with its statement, long before the
    // document is written.
    auto text = [&a](const std::string& value) {
        return ZovJsonValue(value.c_str(), static_cast<ZovJson::SizeType>(value.size()), a);
    };
    // A kind without a name is written as "unknown", so "installType" is present in each manifest.
    std::string kindName;
    if (!InstallItemTypeToString(static_cast<Zov::EInstallItemType>(mInstallKind), kindName))
        kindName = "unknown";
    document.AddMember("category", text("app"), a);
    document.AddMember("name", text(mAppID), a);
    document.AddMember("displayName", text(mDisplayName), a);
    document.AddMember("version", text(mVersion), a);
    if (!mType.empty())
        document.AddMember("type", text(mType), a);
    document.AddMember("installType", text(kindName), a);
    // The extension brings its own dot: an ID of "app1" and a download path ending in ".zip" give
    // "app1.zip". Without an extension the ID stands alone.
    document.AddMember("file", text(mAppID + fs::path(mDownloadPath).extension().string()), a);
    if (!mBundledPlugins.empty()) {
        ZovJsonValue plugins(ZovJson::kArrayType);
        for (const auto& [name, version] : mBundledPlugins) {
            ZovJsonValue entry(ZovJson::kObjectType);
            entry.AddMember("name", text(name), a);
            entry.AddMember("version", text(version), a);
            plugins.PushBack(entry, a);
        }
        document.AddMember("bundledPlugins", plugins, a);
    }
    // A failed write is only a warning; nothing is returned and no error key is set, so the caller
    // goes on.
    if (ZovVar::ToFile(document, path, true))
        Log(mLogSeverity, nullptr, "WriteComponentsJson: wrote %s", path.c_str());
    else
        Log(eZovLog_Severity_Warn, nullptr, "WriteComponentsJson: failed to write %s",
            path.c_str());
}

// Passes overall progress on to the listeners unchanged, together with the installer, so that a
// listener to several installers can tell them apart.
void Auth_AppInstaller::ZovProgressChanged(double percent)
{
    Log(eZovLog_Severity_Debug, nullptr, "%s - %f", "ZovProgressChanged", percent);
    ForEachListener(
        [this, percent](Auth_AppInstallListener* l) { l->InstallProgress(this, percent); });
}
