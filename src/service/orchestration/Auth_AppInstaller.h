#pragma once
// Auth_AppInstaller installs one application of the maker from a download URL
// or from a local artifact, and is thrown away afterwards. The road of an
// install: the URL and volume checks, the size query, the free-space check,
// the download (one request or parallel byte ranges joined into one file),
// the unpacking, then the placement by kind: the owner and the move (the
// helper tool as fallback), the install script with its receipt, the
// installer package after the running copy has quit, or the outside
// installer. Listeners (the queue's application item, the served app) hear
// the steps as Auth_AppInstallListener calls on the main context.
//
// Every step runs on the main context; unpacking, the copy of a package and
// the join of segments run on the low-priority context and post their result
// back. Posted and asynchronous work holds only the weak self reference, so
// an installer released by its owner stops where it stands. The served app
// objects hear installers through the door Auth_AppInstallListener
// (service/core/doors) and reach a run through Auth_AppInstallPeers.

#include "foundation/ZovBroadcaster.h"
#include "foundation/ZovEnableSharedFromThis.h"
#include "foundation/ZovEnumNames.h"
#include "foundation/json/ZovJsonDocument.h"
#include "runtime/system/ZovRebootStatus.h"
#include "service/core/doors/Auth_AppInstallListener.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Auth_PluginRequests;
class HelperToolClientBase;
class IHTTP_Client;
class ZovDispatch;
class ZovProgress;
struct Auth_Segment;
struct HTTP_Options;
struct VolumeData;

class Auth_AppInstaller : public ZovBroadcaster<Auth_AppInstallListener>,
                          public ZovEnableSharedFromThis<Auth_AppInstaller> {
public:
    // The value of the command line's archive option.
    enum ArchiveFormat : int32_t {
        eArchiveFormat_Install = 0,
        eArchiveFormat_Archive = 1,
        eArchiveFormat_Package = 2,
    };

    // The built-in download and install tunables; tests set them through
    // SetTuning before Start.
    struct Tuning {
        bool segmentedDownloads = true;
        bool failFirstSegmentOnce = false;
        uint32_t maxOutstandingDownloads = 10;
        uint32_t maxSegmentRetries = 4;
        uint64_t segmentSizeMiB = 100;
        // The wait before the first retry of a segment (each further one
        // waits twice as long), and the speed in bytes a second below which a
        // transfer fails after lowSpeedTime seconds; the constructor takes
        // them from download_retry_delay_ms, download_low_speed_limit and
        // download_low_speed_time.
        std::chrono::milliseconds retryDelay{1000};
        int64_t lowSpeedLimit = 1024;
        int64_t lowSpeedTime = 60;
        // The file the segments are written into has its blocks reserved
        // before the first byte arrives (off: it is only sized, sparse).
        bool reserveSpace = true;
        bool legacyInstall = false;
        bool reportNoSpace = false;
        bool keepArtifacts = false;
        // How long running copies get after a quit request, and after a
        // forced end, before the move goes on.
        std::chrono::milliseconds quitWait{10000};
        // The look at a running copy while it is waited for.
        std::chrono::milliseconds quitPoll{100};
        // Whether the process runs in command-line mode.
        bool commandLineMode = false;
        // The mounted volumes; empty: the system's listing.
        std::function<void(std::vector<VolumeData>&)> listVolumes;
    };

    // The clients an installer's requests go through, handed in by whoever
    // makes it: the HTTP client of the size query and the download (none:
    // the install fails with "auth.swupdate_download_error" before a
    // request), and the helper tool's client of the privileged steps (none:
    // each ends as with a lost connection), and the dispatcher whose
    // contexts its steps and replies are posted to (held weakly: nothing is
    // posted once it has gone).
    struct Clients {
        std::shared_ptr<IHTTP_Client> http;
        std::shared_ptr<HelperToolClientBase> helper;
        std::weak_ptr<ZovDispatch> dispatch;
    };

    // Takes the arguments in the order of the constructor, then the clients
    // the installer keeps. An application whose app data holds
    // "plugin_manifest_dict" gets the DSP platform's installer, which
    // installs those plug-ins first through pluginRequests.
    static std::shared_ptr<Auth_AppInstaller>
    Create(int32_t kind, const std::string& url, const std::string& installPath,
           const std::string& appID, const std::string& displayName, const std::string& version,
           bool isArchive, int32_t archiveFormat, int32_t logSeverity, const ZovJsonValue& appData,
           const std::string& type, Clients clients,
           std::weak_ptr<Auth_PluginRequests> pluginRequests = {});

    Auth_AppInstaller(int32_t kind, const std::string& url, const std::string& installPath,
                      const std::string& appID, const std::string& displayName,
                      const std::string& version, bool isArchive, int32_t archiveFormat,
                      int32_t logSeverity, const ZovJsonValue& appData, const std::string& type);
    ~Auth_AppInstaller() override;
    Auth_AppInstaller(const Auth_AppInstaller&) = delete;
    Auth_AppInstaller& operator=(const Auth_AppInstaller&) = delete;

    virtual void Start();
    virtual void StartLocalInstall();
    virtual void Cancel();
    virtual void ZovProgressChanged(double percent);

    void SetLocalInstallPath(const std::string& path);
    // Records an error key (null: none); listeners hear a change.
    void SetError(const char* error);
    void DownloadComplete(int32_t code, const std::string& message);

    // ---- seams (before Start)
    void SetTuning(const Tuning& tuning);
    // The HTTP client the requests go through, in place of the one Create
    // was handed.
    void SetHTTPClient(std::shared_ptr<IHTTP_Client> client) { mHttpClient = std::move(client); }
    // The dispatcher handed in (Clients::dispatch).
    const std::weak_ptr<ZovDispatch>& WeakDispatch() const { return mDispatch; }
    // The helper tool's client, in place of the one Create was handed.
    void SetHelperTool(std::shared_ptr<HelperToolClientBase> helper)
    {
        mHelper = std::move(helper);
    }

    // ---- what an install leaves for its owner
    int32_t GetInstallKind() const { return mInstallKind; }
    const std::string& GetAppID() const { return mAppID; }
    const std::string& GetInstallPath() const { return mInstallPath; }
    const std::string& GetPackagePath() const { return mPackagePath; }
    const std::string& GetDownloadPath() const { return mDownloadPath; }
    const std::string& GetDownloadFolder() const { return mDownloadFolder; }
    const std::string& GetSegmentFolder() const { return mSegmentFolder; }
    // The file in the segment folder every segment is written into, at its
    // offset; the join checks its size and renames it to the download path.
    std::string GetSegmentFile() const;
    const std::string& GetURLExtension() const { return mURLExtension; }
    const char* GetError() const { return mError; }
    bool IsCancelled() const { return mCancelled; }
    bool IsArchive() const { return mIsArchive; }
    uint64_t GetExpectedSize() const { return mExpectedSize; }
    uint32_t GetNumSegments() const { return mNumSegments; }
    uint64_t GetSegmentSize() const { return mSegmentSize; }
    Zov::ERebootStatus GetRebootStatus() const { return mRebootStatus; }
    const std::shared_ptr<ZovProgress>& GetProgressTracker() const { return mProgress; }
    void SetReceiptFolderName(const std::string& name) { mReceiptFolderName = name; }
    void SetBundledPlugins(std::vector<std::pair<std::string, std::string>> plugins)
    {
        mBundledPlugins = std::move(plugins);
    }

    // The URL's extension as the download file keeps it: the text after the
    // last "." of the path's last element, query left out, with "tar" kept
    // before "gz" and "xz"; empty when there is none.
    static std::string URLExtension(const std::string& url);
    // The URL with its query and fragment left out, for log lines.
    static std::string URLForLog(const std::string& url);

    // ---- steps, public for the tests that drive one
    void CreateDownloadFolder();
    void VerifyAvailableFreeSpace();
    void StartContentDownload();
    void ProcessMultiPartDownload();
    void DownloadSegment(uint32_t index, const std::shared_ptr<HTTP_Options>& options);
    [[nodiscard]] const char* JoinMultiPartDownload();
    void Install();
    void InstallLegacy();
    void WaitForAppToQuit(int64_t remainingMs, std::function<void()> then);
    void RunInstaller();
    void WriteComponentsJson();
    [[nodiscard]] const char* Unzip();
    void SetOwnership();
    void MoveIntoPlace();
    void SendDownloadedEvent();

protected:
    std::shared_ptr<IHTTP_Client> HTTPClient() const;
    std::shared_ptr<HelperToolClientBase> HelperTool() const;
    std::shared_ptr<Auth_AppInstaller> Self() { return shared_from_this(); }
    std::weak_ptr<Auth_AppInstaller> WeakSelf() { return weak_from_this(); }
    // Posts to the main context of the dispatcher handed in (after a delay);
    // nothing once it has gone. From any thread.
    void PostMain(std::function<void()> fn) const;
    void PostMainAfter(std::chrono::microseconds delay, std::function<void()> fn) const;

    // Runs work on the low-priority context while the installer lives, then
    // its result through then on the main context.
    void PostOnLowAlive(std::function<const char*(Auth_AppInstaller&)> work,
                        std::function<void(Auth_AppInstaller&, const char*)> then);

    void ContentLengthReply(int32_t code, const std::string& error, int64_t length);
    [[nodiscard]] const char* StorePackage();
    void PackageStored(const char* error);
    void Joined(const char* error);
    void AfterUnzip(const char* error, bool local);
    void ExternalInstall();
    void RunInstallScript(const std::string& script);
    void MoveRunningCopiesAside();
    void AskRunningCopies(size_t index, bool forced);
    void WaitForCopy(size_t index, bool forced, int32_t pid, std::chrono::milliseconds left);
    void PlaceByMove();
    // The move of a bundle unpacked on another file system than its target.
    void PlaceAcrossVolumes(bool existed);
    // The end of a successful placement by a move.
    void PlacedBy(const char* method);
    void SegmentProgress(uint32_t index, uint64_t received);
    void RequestProgress(uint64_t received);
    void SegmentFinished(uint32_t index, const std::shared_ptr<HTTP_Options>& options, int32_t code,
                         const std::string& message);
    void ShowBytes();
    // The volume that holds the install path (its root when none with an
    // identity does; the boot volume for an empty path), its identity in
    // mUUID; an empty identity stands for none.
    VolumeData TargetVolume() const;
    void Log(int32_t severity, const char* text, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    int32_t mInstallKind;
    int32_t mArchiveFormat;
    std::string mType;
    std::string mURL;
    std::string mURLExtension;
    std::string mReceiptFolderName;
    std::string mInstallPath;
    std::string mAppID;
    std::string mDisplayName;
    std::string mVersion;
    bool mIsArchive;
    int32_t mLogSeverity;
    // What the progress callback reaches the installer through.
    std::shared_ptr<Auth_AppInstaller*> mSelfCell;
    uint32_t mRequestID = 0;
    uint64_t mRequestBytes = 0;
    std::string mSegmentFolder;
    std::string mDownloadFolder;
    std::string mDownloadPath;
    std::string mExpectedExtension;
    std::string mPackagePath;
    bool mCancelled = false;
    bool mFinished = false;
    const char* mError = nullptr;
    std::shared_ptr<ZovProgress> mProgress;
    uint64_t mExpectedSize = 0;
    uint64_t mBytesReceived = 0;
    uint64_t mExtractedSize = 0;
    bool mLocalInstall = false;
    bool mLocalInstallStarted = false;

    Tuning mTuning;
    bool mSegmentedDownloadsEnabled = true;
    bool mFailFirstSegmentOnce = false;
    uint32_t mNumOutstandingDownloads = 0;
    uint32_t mMaxOutstandingDownloads = 10;
    uint32_t mSegmentRetries = 0;
    uint32_t mMaxSegmentRetries = 4;
    uint64_t mSegmentSize = 0;
    uint64_t mConfiguredSegmentSize = 100ull * 1048576;
    uint32_t mNumSegments = 0;
    uint64_t mUnassignedBytes = 0;
    uint32_t mNextSegment = 0;
    struct SegmentRequest {
        uint32_t mRequestID = 0;
        uint64_t mBytes = 0;
    };
    std::map<uint32_t, SegmentRequest> mSegmentHTTPRequests;
    // The started segments by index: their ranges and the bytes each has on
    // disk, kept across a retry so that it asks for the rest.
    std::map<uint32_t, std::shared_ptr<Auth_Segment>> mSegments;
    int32_t mHttpResult = 200;
    std::string mHttpResultMessage;
    // A range request answered with the whole file: the segments are
    // dropped and the file comes in one plain request.
    bool mRangeIgnored = false;
    std::chrono::steady_clock::time_point mDownloadStart{};
    Zov::ERebootStatus mRebootStatus{};
    std::vector<std::pair<std::string, std::string>> mBundledPlugins;

    // Progress posts from the HTTP thread waiting on the main context.
    std::shared_ptr<std::atomic<uint32_t>> mPendingProgress;
    std::shared_ptr<IHTTP_Client> mHttpClient;
    std::shared_ptr<HelperToolClientBase> mHelper;
    std::weak_ptr<ZovDispatch> mDispatch;
    // Running copies asked to quit: bundle id and pid.
    std::vector<std::pair<std::string, int32_t>> mRunningCopies;
};

using Auth_AppInstallerPtr = std::shared_ptr<Auth_AppInstaller>;
