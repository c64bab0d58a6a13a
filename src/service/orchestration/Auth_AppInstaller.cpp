// The application installer's life: its making, the checks of the URL and of
// the target volume, the size query, the end of the download, the storing of
// a package, the local install, the finish, the cancel and the cleanup.

#include "service/orchestration/Auth_AppInstaller.h"

#include "cloud/IHTTP_Client.h"
#include "foundation/ZovPrivatePaths.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_HTTPUtils.h"
#include "platform/ZovMountTable.h"
#include "runtime/ZovProgress.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovDiskChangeNotifier.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovVolumeLookup.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/HelperToolClient.h"
#include "service/orchestration/Auth_Kelto2AppInstaller.h"
#include "telemetry/Cloud_Analytics.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <filesystem>
#include <sys/statvfs.h>

namespace fs = std::filesystem;
namespace keys = ZovSrv_ErrorKeys;

namespace {

constexpr auto kCategory = eZovLog_Category_AuthApp;

// Compared without a leading dot and with case kept, so "zip" matches and "ZIP" does not.
const char* const kAcceptedExtensions[] = {"zip", "tgz", "gz", "txz", "xz", "exe", "pkg"};

// A new download folder of the boot volume: inside the service's own private
// temporary folder (never the shared system one, where every user could read
// the archive), whose content the next start removes when a killed install
// left it there.
fs::path NewPrivateDownloadFolder(std::error_code& error)
{
    // The returned path comes from MakeUniquePath; callers make the folder private afterwards
    // through CreatePrivateFolder, so a new caller has to do the same before it writes there.
    const fs::path installs = ZovFileUtils::GetAppTempFolder(true) / "installs";
    static_cast<void>(ZovPrivatePaths::CreateDirectory(installs, error));
    error.clear(); // an existing one is fine; a missing one fails at MakeUniquePath
    return ZovFileUtils::MakeUniquePath(installs, error);
}

// The download folder itself is the user's alone, whatever its parent is.
void CreatePrivateFolder(const std::string& folder)
{
    std::error_code error;
    static_cast<void>(ZovPrivatePaths::CreateDirectories(folder, error)); // later steps report it
}

// Tests the last part alone: "tar.gz" becomes "gz" and passes. Without a dot, rfind gives npos,
// adding 1 wraps to 0 and the whole string is tested, so "zip" passes and the empty extension of a
// URL without one is refused.
bool IsAccepted(const std::string& extension)
{
    // "tar.gz" and "tar.xz" are kept whole for the download file; they are
    // accepted as their last part is.
    const std::string last = extension.substr(extension.rfind('.') + 1);
    return std::find(std::begin(kAcceptedExtensions), std::end(kAcceptedExtensions), last) !=
           std::end(kAcceptedExtensions);
}

// Zero stands for "not known": it is the answer for data that is no object, for a missing member,
// for a value that is no 64-bit integer and for a negative one. Callers therefore need no check of
// their own before the conversion to unsigned.
uint64_t ReadSize(const ZovJsonValue& data, const char* name)
{
    if (!data.IsObject())
        return 0;
    const auto found = data.FindMember(name);
    if (found == data.MemberEnd() || !found->value.IsInt64() || found->value.GetInt64() < 0)
        return 0;
    return static_cast<uint64_t>(found->value.GetInt64());
}

// Builds the step table for one kind of install. The weights of each kind add up to 10, so a
// bundle's first step counts for 8/10 of the whole and its second for 2/10; a changed or added
// step has to keep the count and the weights in line. An unknown kind gives null, which is why the
// installer tests mProgress before each use.
std::shared_ptr<ZovProgress> MakeProgress(int32_t kind, std::function<void(double)> changed)
{
    ZovProgress::WeightTable weights;
    uint64_t steps = 0;
    switch (kind) {
    case Zov::eInstallItemType_Bundle:
    case Zov::eInstallItemType_Folder:
        steps = 2, weights = {{0, 8}, {1, 2}};
        break;
    case Zov::eInstallItemType_Installer:
    case Zov::eInstallItemType_InnoInstaller:
        steps = 3, weights = {{0, 5}, {1, 1}, {2, 4}};
        break;
    case Zov::eInstallItemType_ExternalInstaller:
    case Zov::eInstallItemType_Kelto2Installer:
        steps = 2, weights = {{0, 7}, {1, 3}};
        break;
    case Zov::eInstallItemType_Kelto2ZovcInstaller:
        steps = 3, weights = {{0, 8}, {1, 1}, {2, 1}};
        break;
    default:
        return nullptr;
    }
    return std::make_shared<ZovProgress>("", steps, weights, std::move(changed));
}

// The result carries its dot, unlike the extensions that URLExtension returns and WithExtension
// takes. An empty result means that the kind has no expected extension.
std::string ExpectedExtension(int32_t kind)
{
    switch (kind) {
    case Zov::eInstallItemType_Bundle:
        return ".app";
    case Zov::eInstallItemType_Installer:
    case Zov::eInstallItemType_ExternalInstaller:
    case Zov::eInstallItemType_Kelto2Installer:
    case Zov::eInstallItemType_InnoInstaller:
        return ".pkg";
    default:
        return "";
    }
}

// The path with its extension replaced by `extension` (no dot), or the path
// itself for an empty extension.
std::string WithExtension(const fs::path& path, const std::string& extension)
{
    // Only the last extension of the path is replaced, while the new one may have two parts:
    // "/t/ab12" with "tar.gz" gives "/t/ab12.tar.gz", and "/t/a.app" with "zip" gives "/t/a.zip".
    if (extension.empty())
        return path.string();
    fs::path out = path;
    out.replace_extension();
    return out.string() + "." + extension;
}

} // namespace

// ---- making

std::shared_ptr<Auth_AppInstaller>
Auth_AppInstaller::Create(int32_t kind, const std::string& url, const std::string& installPath,
                          const std::string& appID, const std::string& displayName,
                          const std::string& version, bool isArchive, int32_t archiveFormat,
                          int32_t logSeverity, const ZovJsonValue& appData, const std::string& type,
                          Clients clients, std::weak_ptr<Auth_PluginRequests> pluginRequests)
{
    // The application data decides the class: a "plugin_manifest_dict" member selects the Kelto2
    // installer, whatever `kind` says, and only that one receives pluginRequests.
    std::shared_ptr<Auth_AppInstaller> installer;
    if (appData.IsObject() && appData.HasMember("plugin_manifest_dict"))
        installer = std::make_shared<Auth_Kelto2AppInstaller>(
            kind, url, installPath, appID, displayName, version, isArchive, archiveFormat,
            logSeverity, appData, type, std::move(pluginRequests));
    else
        installer = std::make_shared<Auth_AppInstaller>(kind, url, installPath, appID, displayName,
                                                        version, isArchive, archiveFormat,
                                                        logSeverity, appData, type);
    // The clients arrive after construction, so no constructor may send a request, ask the helper
    // tool or post to a context. This is why the constructor only records an error and leaves it
    // to Start to report it.
    installer->SetHTTPClient(std::move(clients.http));
    installer->SetHelperTool(std::move(clients.helper));
    installer->mDispatch = std::move(clients.dispatch);
    return installer;
}

void Auth_AppInstaller::PostMain(std::function<void()> fn) const
{
    ZovPostToMain(mDispatch, std::move(fn));
}

void Auth_AppInstaller::PostMainAfter(std::chrono::microseconds delay,
                                      std::function<void()> fn) const
{
    // Once the dispatch has gone the function is dropped without a word, so nothing may depend on
    // a delayed step being run.
    if (const std::shared_ptr<ZovDispatch> dispatch = mDispatch.lock())
        dispatch->Post(ZovDispatch::kMainContextID, delay, std::move(fn));
}

// The order in the body matters: the tuning has to be in place before CreateDownloadFolder reads
// it, and that in turn needs the kind, the install path and the URL extension from the initializer
// list. A missing target volume leaves its key in mError, where Start finds it.
Auth_AppInstaller::Auth_AppInstaller(int32_t kind, const std::string& url,
                                     const std::string& installPath, const std::string& appID,
                                     const std::string& displayName, const std::string& version,
                                     bool isArchive, int32_t archiveFormat, int32_t logSeverity,
                                     const ZovJsonValue& appData, const std::string& type)
    : mInstallKind(kind), mArchiveFormat(archiveFormat), mType(type), mURL(url),
      mURLExtension(URLExtension(url)), mInstallPath(installPath), mAppID(appID),
      mDisplayName(displayName), mVersion(version), mIsArchive(isArchive),
      mLogSeverity(logSeverity), mSelfCell(std::make_shared<Auth_AppInstaller*>(this)),
      mPendingProgress(std::make_shared<std::atomic<uint32_t>>(0))
{
    // The progress may outlive the installer (an install script holds it):
    // its callback reaches the installer through a cell that dies with it.
    mProgress =
        MakeProgress(kind, [cell = std::weak_ptr<Auth_AppInstaller*>(mSelfCell)](double percent) {
            if (const auto self = cell.lock())
                (*self)->ZovProgressChanged(percent);
        });
    // An unknown kind is logged and construction goes on without progress reporting; the object
    // stays usable because the later steps test the pointer.
    if (!mProgress)
        ZovLog::Printf(kCategory, eZovLog_Severity_Error, "Assertion failed: %s in %s (%s) kind %d",
                       "false", "Auth_AppInstaller", "Auth_AppInstaller", kind);
    // Configured values are clamped before use: a negative delay becomes 0, and the low-speed
    // limit and time are at least 1, so neither can be zero or negative.
    mTuning.retryDelay =
        std::chrono::milliseconds(std::max<int64_t>(0, ConfigKey_DownloadRetryDelayMs.Get()));
    mTuning.lowSpeedLimit = std::max<int64_t>(1, ConfigKey_DownloadLowSpeedLimit.Get());
    mTuning.lowSpeedTime = std::max<int64_t>(1, ConfigKey_DownloadLowSpeedTime.Get());
    // Passing the member to its own setter fills the derived fields, such as the segment size in
    // bytes, from the values just clamped.
    SetTuning(mTuning);
    CreateDownloadFolder();
    mExpectedExtension = ExpectedExtension(kind);
    // A first value from the application data. ContentLengthReply replaces it with the server's
    // length, but a cached artifact skips that query and is measured against this number.
    mExpectedSize = ReadSize(appData, "updater_size");
    mExtractedSize = ReadSize(appData, "updater_extracted_size");
    std::string kindName;
    static_cast<void>(InstallItemTypeToString(static_cast<Zov::EInstallItemType>(kind),
                                              kindName)); // "" names an unknown kind
    Log(mLogSeverity, URLForLog(mURL).c_str(),
        "%s - name = %s, version = %s, type = %s, URL=", "Auth_AppInstaller", mAppID.c_str(),
        mVersion.c_str(), kindName.c_str());
    Log(mLogSeverity, mDownloadPath.c_str(), "%s - path=", "Auth_AppInstaller");
}

// Copies the tuning and derives the fields that the download works with. At least one outstanding
// download is kept, since zero would let no segment start. It does not choose the download folder
// again, so a changed keepArtifacts or listVolumes leaves the existing paths as they are.
void Auth_AppInstaller::SetTuning(const Tuning& tuning)
{
    mTuning = tuning;
    mSegmentedDownloadsEnabled = tuning.segmentedDownloads;
    mFailFirstSegmentOnce = tuning.failFirstSegmentOnce;
    mMaxOutstandingDownloads = std::max<uint32_t>(1, tuning.maxOutstandingDownloads);
    mMaxSegmentRetries = tuning.maxSegmentRetries;
    // Mebibytes to bytes, with at least one: 8 gives 8388608, and 0 is raised to 1 and gives
    // 1048576. The maximum is taken in 64 bits, before the multiplication.
    mConfiguredSegmentSize = std::max<uint64_t>(1, tuning.segmentSizeMiB) * 1048576;
}

std::string Auth_AppInstaller::URLExtension(const std::string& url)
{
    // The query and the fragment go first, because a slash or a dot inside them would otherwise be
    // taken for part of the file name.
    std::string path = url.substr(0, url.find_first_of("?#"));
    const size_t scheme = path.find("://");
    if (scheme != std::string::npos) {
        const size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? "" : path.substr(slash);
    }
    const std::string name = path.substr(path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return "";
    const std::string last = name.substr(dot + 1);
    // The test for at least four characters before the dot keeps `dot - 4` from wrapping below
    // zero. For "b.tar.gz" the last dot is at 5 and the four characters from 1 are ".tar".
    if ((last == "gz" || last == "xz") && dot >= 4 && name.compare(dot - 4, 4, ".tar") == 0)
        return "tar." + last;
    return last;
}

// Drops the query and the fragment, so parameters carried there do not reach the log. Log lines
// and the request's log name take the URL through here; the request itself uses the full mURL.
std::string Auth_AppInstaller::URLForLog(const std::string& url)
{
    return url.substr(0, url.find_first_of("?#"));
}

// The line is formatted only when the severity is enabled, and is cut at 1023 characters. A path
// or URL goes in `text`, outside that buffer, so a long one does not push out the message. The
// finished line is passed on through "%s", so percent signs in it are not read as formats.
void Auth_AppInstaller::Log(int32_t severity, const char* text, const char* format, ...)
{
    const auto level = static_cast<ZovLog_Severity>(severity);
    if (!ZovLog::IsLineEnabled(kCategory, level))
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (text)
        ZovLog::PrintfWithText(kCategory, level, text, "%s", line);
    else
        ZovLog::Printf(kCategory, level, "%s", line);
}

// May be null when none was handed in; callers test it before use.
std::shared_ptr<IHTTP_Client> Auth_AppInstaller::HTTPClient() const
{
    return mHttpClient;
}

std::shared_ptr<HelperToolClientBase> Auth_AppInstaller::HelperTool() const
{
    if (mHelper)
        return mHelper;
    // A facade without a platform client: every request ends as with a lost
    // connection.
    return std::make_shared<HelperToolClient>();
}

// Runs `work` on the low-priority context and `then` on the main context with its result. The
// installer is held during `work`, so its members stay valid there, but `then` is skipped if the
// owner let go meanwhile. The result is a bare pointer that crosses contexts: it has to be null or
// text that outlives the call, such as an error key.
void Auth_AppInstaller::PostOnLowAlive(std::function<const char*(Auth_AppInstaller&)> work,
                                       std::function<void(Auth_AppInstaller&, const char*)> then)
{
    const std::shared_ptr<ZovDispatch> dispatch = mDispatch.lock();
    if (!dispatch)
        return;
    // Only a weak reference is captured, so work still waiting in the queue does not keep an
    // abandoned installer alive and ends at the check below.
    dispatch->Post(ZovDispatch::kLowContextID, [weak = WeakSelf(), main = mDispatch,
                                                work = std::move(work), then = std::move(then)] {
        std::shared_ptr<Auth_AppInstaller> self = weak.lock();
        if (!self)
            return;
        const char* result = work(*self);
        // The reference goes back to the main context before the result, so
        // the installer is never destroyed on this thread and the result
        // finds it only while its owner still holds it.
        ZovPostToMain(main, [held = std::move(self)]() mutable { held.reset(); });
        ZovPostToMain(main, [weak, then, result] {
            if (const auto alive = weak.lock())
                then(*alive, result);
        });
    });
}

// Finds the volume that will hold the application. An empty install path means the boot volume.
// When no volume is found for the path itself, its root is tried; an empty mUUID in the result
// means that neither was found, and CreateDownloadFolder turns that into an error.
VolumeData Auth_AppInstaller::TargetVolume() const
{
    std::vector<VolumeData> volumes;
    if (mTuning.listVolumes)
        mTuning.listVolumes(volumes);
    else
        ZovDiskChangeNotifier::GetAllVolumesData(volumes);
    if (mInstallPath.empty())
        return GetVolumeHoldingPath("/", volumes);
    VolumeData volume = GetVolumeHoldingPath(mInstallPath, volumes);
    if (volume.mUUID.empty())
        volume = GetVolumeHoldingPath(fs::path(mInstallPath).root_path(), volumes);
    return volume;
}

// ---- the download folder

void Auth_AppInstaller::CreateDownloadFolder()
{
    // `collected` keeps the latest failure for the log line at the end, since `error` is passed to
    // one call after another. Path failures do not stop the installer here; they show when a later
    // step uses the path.
    std::error_code collected;
    std::error_code error;
    const VolumeData volume = TargetVolume();
    const fs::path stage = ZovFileUtils::GetStageFolder(true);
    // The segments get a unique folder of their own under the stage folder, whatever the kind, and
    // the destructor removes it.
    mSegmentFolder = ZovFileUtils::MakeUniquePath(stage, error).string();
    if (error)
        collected = error;
    const fs::path installPath(mInstallPath);
    // These two kinds name the download after the install path's last component. The plain Kelto2
    // kind puts it straight into the shared application temp folder, the other into a unique
    // folder below it. The destructor depends on this difference.
    if (mInstallKind == Zov::eInstallItemType_Kelto2Installer ||
        mInstallKind == Zov::eInstallItemType_Kelto2ZovcInstaller) {
        const fs::path folder = ZovFileUtils::GetAppTempFolder(true);
        mDownloadFolder = mInstallKind == Zov::eInstallItemType_Kelto2ZovcInstaller
                              ? ZovFileUtils::MakeUniquePath(folder, error).string()
                              : folder.string();
        if (error)
            collected = error;
        fs::path download = fs::path(mDownloadFolder) / installPath.filename();
        if (!download.has_extension())
            download = WithExtension(download, mURLExtension);
        mDownloadPath = download.string();
        if (ZovFileUtils::Exists(mDownloadPath))
            static_cast<void>(ZovFileUtils::Remove(mDownloadPath)); // a leftover; errors ignored
    } else if (!mTuning.keepArtifacts) {
        // Without a volume both download paths stay empty. The key recorded here ends the install
        // at the top of Start, before anything uses them.
        if (volume.mUUID.empty()) {
            SetError(keys::kAuthSwupdateVolumeNotFoundError);
        } else {
            // For another volume the temporary folder is asked for on that volume, so that the
            // download lies beside its target; the boot volume uses the private folder instead.
            if (!volume.mIsSystem && volume.mPath != "/" && !volume.mPath.empty()) {
                const std::string temp = Auth_FileIO::GetTempFolder(volume.mPath.string(), true);
                mDownloadFolder = ZovFileUtils::MakeUniquePath(temp, error).string();
            } else {
                mDownloadFolder = NewPrivateDownloadFolder(error).string();
            }
            if (error)
                collected = error;
            const fs::path unique = ZovFileUtils::MakeUniquePath(mDownloadFolder, error);
            if (error)
                collected = error;
            mDownloadPath = WithExtension(unique, mURLExtension);
        }
    } else {
        // Kept artifacts need a name that is the same on the next run, so it comes from the
        // application and not from a unique path: "My App.app" with a "zip" URL becomes
        // "my_app.zip" in the stage folder. Start looks for that file before it downloads.
        mDownloadFolder = stage.string();
        std::string stem = installPath.stem().string();
        std::transform(stem.begin(), stem.end(), stem.begin(),
                       [](unsigned char c) { return c == ' ' ? '_' : std::tolower(c); });
        mDownloadPath = WithExtension(stage / stem, mURLExtension);
    }
    if (!mDownloadFolder.empty() && !ZovFileUtils::Exists(mDownloadFolder))
        CreatePrivateFolder(mDownloadFolder); // a failure shows in later steps
    Log(collected ? eZovLog_Severity_Error : mLogSeverity, mDownloadPath.c_str(),
        "%s - code: %d, message: %s", "CreateDownloadFolder", collected.value(),
        collected.message().c_str());
}

// ---- start

void Auth_AppInstaller::Start()
{
    // The stored key is cleared before it is set again, because SetError ignores a key equal to
    // the current one and the listeners would hear nothing.
    if (mError) {
        // A key the constructor recorded reached no listener yet.
        const char* error = mError;
        mError = nullptr;
        SetError(error);
        return;
    }
    if (!IsAccepted(mURLExtension)) {
        Log(eZovLog_Severity_Error, URLForLog(mURL).c_str(), "%s - invalid URL extension", "Start");
        SetError(keys::kAuthSwupdateInvalidUrl);
        return;
    }
    if (!mInstallPath.empty()) {
        // A first install has no application at the path yet, so its parent folder is examined
        // instead.
        const std::string examined = ZovFileUtils::Exists(mInstallPath)
                                         ? mInstallPath
                                         : fs::path(mInstallPath).parent_path().string();
        struct statvfs info {};
        // When the query fails the flags are zero: the volume then counts as writable here and the
        // install goes on.
        if (::statvfs(examined.c_str(), &info) != 0)
            info = {};
        const bool readOnly = (info.f_flag & ST_RDONLY) != 0;
        const bool translocated = mInstallPath.find("/AppTranslocation/") != std::string::npos;
        // The type and mount names come from the mount table.
        std::string type;
        std::string mountPoint;
        std::string device;
        size_t longest = 0;
        for (const ZovMountEntry& entry : ZovMountTable::Read()) {
            const std::string& point = entry.mMountPoint;
            // A mount point holds the path only at a component boundary: "/Volumes/A" holds
            // "/Volumes/A/x" but not "/Volumes/AB". The longest one is the nearest mount, and with
            // ">=" the later of two equal entries wins. The names found serve the log only.
            const bool holds = point == "/" || examined == point ||
                               (examined.rfind(point, 0) == 0 && examined.size() > point.size() &&
                                examined[point.size()] == '/');
            if (holds && point.size() >= longest) {
                longest = point.size();
                type = entry.mFileSystem;
                mountPoint = point;
                device = entry.mSource;
            }
        }
        Log(eZovLog_Severity_Info, examined.c_str(),
            "%s - ro = %s. trans = %s, flags = 0x%X, type=%d, subType=%d", "Start",
            readOnly ? "yes" : "no", translocated ? "yes" : "no",
            static_cast<unsigned>(info.f_flag), 0, 0);
        Log(eZovLog_Severity_Info, nullptr,
            "f_fstypename = %s, f_mntonname = %s, f_mntfromname + %s", type.c_str(),
            mountPoint.c_str(), device.c_str());
        if (translocated) {
            SetError(keys::kAuthSwupdateAppTranslocatedError);
            return;
        }
        if (readOnly) {
            SetError(keys::kAuthSwupdateReadOnlyVolumeError);
            return;
        }
    }
    // This level stays open until DownloadComplete pops it, so every successful route from here
    // has to end there.
    if (mProgress)
        mProgress->PushLevel("Downloading Update", 1000);
    Log(mLogSeverity, URLForLog(mURL).c_str(), "%s - Verifying available space", "Start");
    // The cached file takes the ordinary end of a download with status 200. It still has to match
    // mExpectedSize, here the "updater_size" of the application data, or it is reported as
    // interrupted.
    if (mTuning.keepArtifacts && ZovFileUtils::Exists(mDownloadPath)) {
        Log(eZovLog_Severity_Warn, mDownloadPath.c_str(), "%s - Using a cached artifact", "Start");
        DownloadComplete(200, "Using a cached artifact");
        return;
    }
    const auto client = HTTPClient();
    if (!client) {
        SetError(keys::kAuthSwupdateDownloadError);
        return;
    }
    auto options = std::make_shared<HTTP_Options>();
    options->mUserAgent = Ntwk_HTTPUtils::GetUserAgent();
    options->mMaxRedirects = 3;
    options->mProtocols = "https";
    options->mLogName = URLForLog(mURL);
    mRequestBytes = 0;
    // The size is asked for before any byte is fetched, so that the free space can be checked
    // first. The reply moves to the main context and holds the installer weakly, so a late one
    // does nothing after destruction. The request's number is kept for Cancel.
    mRequestID = client->HTTPGetContentLength(
        mURL,
        [weak = WeakSelf(), dispatch = mDispatch](int32_t code, const std::string& error,
                                                  int64_t length) {
            ZovPostToMain(dispatch, [weak, code, error, length] {
                if (const auto self = weak.lock())
                    self->ContentLengthReply(code, error, length);
            });
        },
        options);
}

void Auth_AppInstaller::ContentLengthReply(int32_t code, const std::string& error, int64_t length)
{
    // The number is cleared before anything else, as the request is over and Cancel must not try
    // to cancel it. After a cancel the listeners already have their final call, so the reply is
    // dropped.
    mRequestID = 0;
    if (mCancelled)
        return;
    Log(code == 200 ? mLogSeverity : eZovLog_Severity_Error, nullptr,
        "Content-Length - HttpCode=%d, ContentSize=%lld, Error='%s'", code,
        static_cast<long long>(length), error.c_str());
    if (code != 200) {
        SetError(keys::kAuthSwupdateDownloadError);
        return;
    }
    // Without a positive length neither the free space check nor the size comparison in
    // DownloadComplete would have a number to work with.
    if (length <= 0) {
        SetError(keys::kAuthSwupdateContentSizeError);
        return;
    }
    mExpectedSize = static_cast<uint64_t>(length);
    VerifyAvailableFreeSpace();
}

// ---- the end of the download

void Auth_AppInstaller::DownloadComplete(int32_t code, const std::string& message)
{
    // For the log only: 131072 bytes are one megabit, so 13107200 bytes are 100 megabits and 10
    // seconds give 10.00. A zero time logs 0 instead of dividing by it.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(ZovClock::Now() - mDownloadStart)
            .count();
    const float seconds = static_cast<float>(elapsed) / 1000.0f;
    const float megabits = static_cast<float>(mExpectedSize) / 131072.0f;
    Log(mLogSeverity, nullptr, "%s - mbs: %5.2f", "DownloadComplete",
        seconds > 0 ? megabits / seconds : 0.0);
    mRequestID = 0;
    mRequestBytes = 0;
    if (mCancelled)
        return;
    // Closes the level that Start opened and opens the one for extraction, which PackageStored
    // pops for a stored package.
    if (mProgress) {
        mProgress->PopLevel();
        mProgress->PushLevel("Extracting", 1000, 15.0f);
    }
    const uint64_t size = ZovFileUtils::GetFileSize(mDownloadPath);
    // A transfer that broke off after some bytes (status 0) is a short file.
    const bool brokenOff =
        code == 0 && size != ZovFileUtils::kInvalidFileSize && size > 0 && size < mExpectedSize;
    if (code != 200 && !brokenOff) {
        Log(eZovLog_Severity_Error, nullptr, "%s - inHttpCode = %d, %s", "DownloadComplete", code,
            message.c_str());
        SetError(keys::kAuthSwupdateDownloadError);
        return;
    }
    // Size is the condition for going on, even with status 200; a missing file fails here too, as
    // its size is kInvalidFileSize.
    if (size != mExpectedSize) {
        Log(eZovLog_Severity_Warn, nullptr, "%s - inHttpCode = %d, %s", "DownloadComplete", 200,
            message.c_str());
        SetError(keys::kAuthSwupdateDownloadInterrupted);
        return;
    }
    ForEachListener([this](Auth_AppInstallListener* l) { l->InstallStarted(this); });
    Log(mLogSeverity, nullptr, "%s - success", "DownloadComplete");
    // A package is stored as it is and never unpacked. Both routes do their file work on the
    // low-priority context and return to the main context with an error key or null.
    if (mArchiveFormat == eArchiveFormat_Package) {
        PostOnLowAlive(
            [](Auth_AppInstaller& self) { return self.StorePackage(); },
            [](Auth_AppInstaller& self, const char* error) { self.PackageStored(error); });
        return;
    }
    PostOnLowAlive(
        [](Auth_AppInstaller& self) { return self.Unzip(); },
        [](Auth_AppInstaller& self, const char* error) { self.AfterUnzip(error, false); });
}

// Runs on the low-priority context, so it returns its error key and leaves SetError and the
// listeners to PackageStored on the main context. The install path is a folder here: application
// "app1" downloaded as a ".zip" is stored in it as "app1.zip".
const char* Auth_AppInstaller::StorePackage()
{
    WriteComponentsJson();
    const char* error = nullptr;
    const fs::path target =
        fs::path(mInstallPath) / (mAppID + fs::path(mDownloadPath).extension().string());
    if (!ZovFileUtils::EnsureDirectory(mInstallPath)) {
        Log(eZovLog_Severity_Error, nullptr, "%s: failed to create archive folder %s",
            "DownloadComplete", mInstallPath.c_str());
        error = keys::kAuthDownloadExtractionEnsureParentError;
    } else if (ZovFileUtils::Exists(target) || !ZovFileUtils::CopyFile(mDownloadPath, target)) {
        Log(eZovLog_Severity_Error, nullptr, "%s: failed to copy artifact to %s",
            "DownloadComplete", target.c_str());
        error = keys::kAuthDownloadExtractionMoveError;
    } else {
        const fs::path manifest = fs::path(mDownloadFolder) / "archive_manifest.json";
        const fs::path storedManifest = fs::path(mInstallPath) / "archive_manifest.json";
        // The manifest is optional: a missing one is passed over and a failed copy is only a
        // warning, since the package itself is already in place.
        if (ZovFileUtils::Exists(manifest)) {
            std::error_code copyError;
            fs::copy_file(manifest, storedManifest, fs::copy_options::overwrite_existing,
                          copyError);
            if (copyError)
                Log(eZovLog_Severity_Warn, nullptr, "%s: failed to copy archive_manifest.json",
                    "DownloadComplete");
        }
    }
    return error;
}

void Auth_AppInstaller::PackageStored(const char* error)
{
    if (error) {
        SetError(error);
        return;
    }
    // Setting both members together matters: the destructor moves mPackagePath to the trash unless
    // mLocalInstall is set, and here that would be the folder just filled.
    mPackagePath = mInstallPath;
    mLocalInstall = true;
    if (mProgress)
        mProgress->PopLevel();
    SendDownloadedEvent();
}

// ---- a local artifact

void Auth_AppInstaller::SetLocalInstallPath(const std::string& path)
{
    // The flag marks the path as a local artifact, which keeps the destructor from moving it to
    // the trash.
    mPackagePath = path;
    mLocalInstall = true;
}

// Installs from a file already on disk, without the size query, the download or Start's checks.
// SetLocalInstallPath has to come first; an empty or vanished path ends in an error. From the
// extraction on, it shares the steps of a downloaded archive.
void Auth_AppInstaller::StartLocalInstall()
{
    if (mPackagePath.empty() || !ZovFileUtils::Exists(mPackagePath)) {
        Log(eZovLog_Severity_Error, nullptr, "%s: local artifact not found: %s",
            "StartLocalInstall", mPackagePath.c_str());
        SetError(keys::kAuthSwupdateDownloadInterrupted);
        return;
    }
    // The folder the constructor made is not used.
    if (!mDownloadFolder.empty() && ZovFileUtils::IsEmpty(mDownloadFolder))
        static_cast<void>(ZovFileUtils::Remove(mDownloadFolder)); // an empty leftover
    // The artifact takes the place of the download, so the later steps find it in mDownloadPath.
    mDownloadPath = mPackagePath;
    mExpectedSize = ZovFileUtils::GetFileSize(mDownloadPath);
    std::error_code error;
    mDownloadFolder = NewPrivateDownloadFolder(error).string();
    CreatePrivateFolder(mDownloadFolder); // Unzip reports a failure
    // From here mDownloadPath names the caller's own file; this flag stops the destructor from
    // deleting it, while the new extraction folder is still removed.
    mLocalInstallStarted = true;
    Log(mLogSeverity, nullptr, "%s: installing from local artifact %s (%llu bytes)",
        "StartLocalInstall", mDownloadPath.c_str(), static_cast<unsigned long long>(mExpectedSize));
    if (mProgress)
        mProgress->PushLevel("Extracting", 1000, 15.0f);
    ForEachListener([this](Auth_AppInstallListener* l) { l->InstallStarted(this); });
    PostOnLowAlive(
        [](Auth_AppInstaller& self) { return self.Unzip(); },
        [](Auth_AppInstaller& self, const char* error) { self.AfterUnzip(error, true); });
}

// ---- the end

void Auth_AppInstaller::SendDownloadedEvent()
{
    // Once: steps still running after a cancel end here a second time.
    if (mFinished)
        return;
    // Set before the listeners are called, so a listener that calls Cancel from InstallCompleted
    // does not cause a second round. Success needs both no cancel and no current error.
    mFinished = true;
    const bool success = !mCancelled && !mError;
    ForEachListener(
        [this, success](Auth_AppInstallListener* l) { l->InstallCompleted(this, success); });
    ZovJsonDocument properties;
    properties.SetObject();
    auto& a = properties.GetAllocator();
    auto text = [&a](const std::string& value) {
        return ZovJsonValue(value.c_str(), static_cast<ZovJson::SizeType>(value.size()), a);
    };
    properties.AddMember("downloaded_app_id", text(mAppID), a);
    properties.AddMember("downloaded_app_name", text(mDisplayName), a);
    if (!mVersion.empty())
        properties.AddMember("downloaded_app_version", text(mVersion), a);
    Cloud_Analytics::TrackEvent("Application Downloaded", properties);
}

// Stops the size query and the segment requests, then reports the end at once without waiting for
// them. File work already running on the low-priority context is not interrupted; its later end is
// absorbed by mFinished. A second call does nothing.
void Auth_AppInstaller::Cancel()
{
    if (mCancelled)
        return;
    Log(eZovLog_Severity_Warn, URLForLog(mURL).c_str(), "%s - cancel", "Cancel");
    if (const auto client = HTTPClient()) {
        // Zero means that no request is running, here and for each segment.
        if (mRequestID != 0) {
            client->CancelRequest(mRequestID, [](bool) {});
            mRequestID = 0;
            mRequestBytes = 0;
        }
        for (const auto& [index, request] : mSegmentHTTPRequests)
            if (request.mRequestID != 0)
                client->CancelRequest(request.mRequestID, [](bool) {});
        mSegmentHTTPRequests.clear();
    }
    // Has to be set before SendDownloadedEvent, which reads it to report the install as
    // unsuccessful.
    mCancelled = true;
    SendDownloadedEvent();
}

// Records a key and tells the listeners only when it changes: a first key, a different text, or
// null after a key, which clears the error. Texts are compared, not pointers. Only the pointer is
// kept, so the text has to outlive the installer. The call does not finish the install; that is
// SendDownloadedEvent's part.
void Auth_AppInstaller::SetError(const char* error)
{
    Log(eZovLog_Severity_Error, nullptr, "%s - %s", "SetError", error ? error : "success");
    const bool changed = (error == nullptr) != (mError == nullptr) ||
                         (error && mError && std::string(error) != mError);
    if (!changed)
        return;
    mError = error;
    // A copy of the listener set: a listener may leave while it hears this.
    ForEachListener([this](Auth_AppInstallListener* l) { l->InstallError(this, mError); });
}

// Cleans up by ownership, and the order of the early returns decides what stays. The segment
// folder belongs to this installer alone and goes in every case.
Auth_AppInstaller::~Auth_AppInstaller()
{
    Log(mLogSeverity, nullptr, "%s - name = %s", "~Auth_AppInstaller", mDisplayName.c_str());
    if (!mSegmentFolder.empty() && ZovFileUtils::Exists(mSegmentFolder) &&
        !ZovFileUtils::RemoveAll(mSegmentFolder))
        Log(eZovLog_Severity_Error, mSegmentFolder.c_str(), "%s - error deleting file",
            "~Auth_AppInstaller");
    // This kind downloads straight into the shared application temp folder, so the removal of
    // mDownloadFolder below would take other content with it.
    if (mInstallKind == Zov::eInstallItemType_Kelto2Installer)
        return;
    // Outside the local routes mPackagePath is the old version set aside; it goes to the trash and
    // not straight to deletion.
    if (!mLocalInstall && !mLocalInstallStarted && !mPackagePath.empty() &&
        ZovFileUtils::Exists(mPackagePath) && !ZovFileUtils::MoveToTrash(mPackagePath))
        Log(eZovLog_Severity_Error, mPackagePath.c_str(), "%s - error moving old version to trash",
            "~Auth_AppInstaller");
    // With kept artifacts the download folder is the stage folder itself and the file in it is the
    // next run's cache, so neither may be removed.
    if (mTuning.keepArtifacts)
        return;
    if (!mLocalInstallStarted && !mDownloadPath.empty() && ZovFileUtils::Exists(mDownloadPath) &&
        !ZovFileUtils::Remove(mDownloadPath))
        Log(eZovLog_Severity_Error, mDownloadPath.c_str(), "%s - error deleting file",
            "~Auth_AppInstaller");
    if (!mDownloadFolder.empty() && ZovFileUtils::Exists(mDownloadFolder) &&
        !ZovFileUtils::RemoveAll(mDownloadFolder))
        Log(eZovLog_Severity_Error, mDownloadFolder.c_str(), "%s - error deleting file",
            "~Auth_AppInstaller");
}
