// The DSP platform's application installer: the manifest, the plug-ins'
// requests and their following, the start of the application's own install,
// the cancel and the end.

#include "service/orchestration/Auth_Kelto2AppInstaller.h"

#include "foundation/ZovAssert.h"
#include "foundation/log/ZovLog.h"
#include "runtime/ZovProgress.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_PluginRequests.h"
#include "service/core/DownloadPluginProps.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "webapi/Auth_Network.h"

#include <cmath>
#include <filesystem>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
namespace keys = ZovSrv_ErrorKeys;

namespace {

constexpr auto kCategory = eZovLog_Category_AuthApp;
constexpr const char* kManifestMember = "plugin_manifest_dict";
constexpr const char* kPercentComplete = "percent_complete";
constexpr const char* kPluginErrorCode = "plugin_error_code";

// The file and line reported are this helper's own whoever calls it, so `where` is what tells the
// call sites apart.
void ReportGone(const char* what, const char* where)
{
    Zov::ReportAssert(what, where, Zov::FileNameOf(__FILE__), __LINE__);
}

} // namespace

// ---- making

std::map<std::string, std::string>
Auth_Kelto2AppInstaller::ReadManifest(const ZovJsonValue& appData)
{
    std::map<std::string, std::string> manifest;
    // Each unusable shape (no object, no member, a member that is no object) ends in the same
    // empty map, so FolderMade then asks for nothing and the application goes straight on.
    if (!appData.IsObject())
        return manifest;
    const auto found = appData.FindMember(kManifestMember);
    if (found == appData.MemberEnd() || !found->value.IsObject())
        return manifest;
    for (auto member = found->value.MemberBegin(); member != found->value.MemberEnd(); ++member) {
        // Other members are passed over one by one: {"p": "1.0", "q": 2} keeps p and drops q.
        if (!member->name.IsString() || !member->value.IsString())
            continue;
        manifest[std::string(member->name.GetString(), member->name.GetStringLength())] =
            std::string(member->value.GetString(), member->value.GetStringLength());
    }
    return manifest;
}

Auth_Kelto2AppInstaller::Auth_Kelto2AppInstaller(
    int32_t kind, const std::string& url, const std::string& installPath, const std::string& appID,
    const std::string& displayName, const std::string& version, bool isArchive,
    int32_t archiveFormat, int32_t logSeverity, const ZovJsonValue& appData,
    const std::string& type, std::weak_ptr<Auth_PluginRequests> pluginRequests)
    : Auth_AppInstaller(kind, url, installPath, appID, displayName, version, isArchive,
                        archiveFormat, logSeverity, appData, type),
      mPluginRequests(std::move(pluginRequests))
{
    // The plug-ins' weight in the application's progress is that of the
    // platform's own installer, whatever the kind.
    mProgress = std::make_shared<ZovProgress>(
        "", 3, ZovProgress::WeightTable{{0, 8}, {1, 1}, {2, 1}},
        [cell = std::weak_ptr<Auth_AppInstaller*>(mSelfCell)](double percent) {
            // The cell is held weakly because the progress may be referenced longer than the
            // installer; once the cell is gone a report does nothing.
            if (const auto self = cell.lock())
                (*self)->ZovProgressChanged(percent);
        });
    mPluginManifest = ReadManifest(appData);
}

// The plug-in objects were given `this` as their listener and may outlive the installer, so it has
// to be removed from each of them here.
Auth_Kelto2AppInstaller::~Auth_Kelto2AppInstaller()
{
    mFollowedPlugins.clear();
    mUnsettledPlugins.clear();
    UnwatchAll();
}

// A caller that uses the door keeps the returned pointer for as long as it does so; Start,
// PropertyChangedNotification and StartApplication only test that the service is still there.
std::shared_ptr<Auth_PluginRequests> Auth_Kelto2AppInstaller::Requests(const char* where) const
{
    auto requests = mPluginRequests.lock();
    if (!requests)
        ReportGone("authService!=nullptr", where);
    return requests;
}

// The posted step holds no owning reference, so it does not prolong the installer's life; the
// locked one keeps it alive while the step runs. `where` is stored as a bare pointer until then,
// so pass a string literal.
void Auth_Kelto2AppInstaller::PostAlive(const char* where,
                                        std::function<void(Auth_Kelto2AppInstaller&)> step)
{
    PostMain([weak = WeakSelf(), where, step = std::move(step)] {
        const auto self = weak.lock();
        if (!self) {
            ReportGone("sharedThis!=nullptr", where);
            return;
        }
        step(static_cast<Auth_Kelto2AppInstaller&>(*self));
    });
}

// ---- start: the folder, then the plug-ins

void Auth_Kelto2AppInstaller::Start()
{
    ZOV_DCHECK_ON_CONTEXT(0);
    UnwatchAll();
    mFollowedPlugins.clear();
    mUnsettledPlugins.clear();
    mFailedPlugins.clear();
    mOutstandingSizeRequests = 0;
    mRequestsSent = false;
    if (mError) {
        // A key the constructor recorded reached no listener yet; no plug-in
        // is asked for an install that cannot go on.
        const char* error = mError;
        mError = nullptr;
        SetError(error);
        return;
    }
    // Only a test: FolderMade locks the door again, since the service may go while the folder is
    // being made.
    if (!Requests("Start"))
        return;
    // Only the last component of the given path is kept: "/x/Foo" becomes "Foo" inside the
    // plug-ins folder. A path that ends in a separator, such as "/x/", has an empty file name and
    // is refused.
    const std::string fileName = fs::path(mInstallPath).filename().string();
    if (fileName.empty()) {
        SetError(keys::kAuthSwupdateInvalidUrl);
        return;
    }
    mInstallPath = (ZovFileUtils::GetKeltoPluginsFolder() / fileName).string();
    Log(mLogSeverity, mInstallPath.c_str(), "%s - install path:", "Start");
    // The sequence continues in FolderMade, whether the folder was made or not.
    Auth_FileIO::HelperToolParentMkdirIfNeeded(
        HelperTool(), mInstallPath, [weak = WeakSelf()](const char* error) {
            const auto self = weak.lock();
            if (!self) {
                ReportGone("sharedThis!=nullptr", "Start");
                return;
            }
            static_cast<Auth_Kelto2AppInstaller&>(*self).FolderMade(error);
        });
}

void Auth_Kelto2AppInstaller::FolderMade(const char* error)
{
    // A cancel may have come while the folder was being made.
    if (mCancelled)
        return;
    if (error) {
        Log(eZovLog_Severity_Error, mInstallPath.c_str(),
            "%s - the plug-ins folder could not be made (%s) for", "Start", error);
        SetError(keys::kAuthFileIoError);
        return;
    }
    const auto requests = Requests("Start");
    if (!requests)
        return;
    // Counted before any request goes out: an answer may come at once.
    std::vector<std::pair<std::string, int64_t>> asked;
    // An id the lookup does not find gets no size request and no entry among the failed plug-ins,
    // so nothing waits for it.
    for (const auto& [id, version] : mPluginManifest)
        if (const auto plugin = requests->GetPluginOrContent(id))
            asked.emplace_back(id, plugin->GetCatalogueID());
    // With two plug-ins asked and the first answer arriving inside the loop, the count goes from 2
    // to 1 and the application still waits. Counting while sending would bring it to 0 there and
    // start the application too early.
    mOutstandingSizeRequests = static_cast<uint32_t>(asked.size());
    mRequestsSent = true;
    for (const auto& [id, numericID] : asked) {
        const std::string version = mPluginManifest[id];
        // `id = id` makes a copy under the same name, because C++17 does not let a lambda capture
        // a structured binding directly.
        Auth_Network::Current().GetPluginBundleSize(
            numericID, version, true,
            [weak = WeakSelf(), id = id, version](uint64_t size, Auth_Error answer) {
                const auto self = weak.lock();
                if (!self) {
                    ReportGone("sharedThis!=nullptr", "Start");
                    return;
                }
                static_cast<Auth_Kelto2AppInstaller&>(*self).SizeAnswer(id, version, size, answer);
            });
    }
    // Nothing to wait for: the application goes on at once.
    StartApplicationIfSettled();
}

void Auth_Kelto2AppInstaller::SizeAnswer(const std::string& id, const std::string& version,
                                         uint64_t size, const Auth_Error& error)
{
    // The count is unsigned: going below 0 would wrap to a huge value and the application would
    // never start.
    if (mOutstandingSizeRequests > 0)
        --mOutstandingSizeRequests;
    // The request comes before the check below because it adds the plug-in to the unsettled ones.
    // On the last answer the count is already 0, so checking first would start the application
    // without waiting for this plug-in.
    if (!mCancelled)
        RequestPlugin(id, version, size, error);
    // Whatever became of this plug-in, the application may now go on.
    StartApplicationIfSettled();
}

// An error in the size answer is set on the whole installer, and StartApplication then stops at
// it. A refused request is only noted in mFailedPlugins and leaves the application free to go on.
// An accepted one is watched until Settle takes it out of the unsettled set.
void Auth_Kelto2AppInstaller::RequestPlugin(const std::string& id, const std::string& version,
                                            uint64_t size, const Auth_Error& error)
{
    if (error.IsError()) {
        Log(eZovLog_Severity_Error, nullptr, "%s - %s %s: %s", "Start", id.c_str(), version.c_str(),
            error.mCode.c_str());
        SetError(keys::kAuthVersionNotFound);
        return;
    }
    const auto requests = Requests("Start");
    if (!requests)
        return;
    // Looked up afresh, since the object FolderMade found was not kept and may have gone by the
    // time the answer arrives.
    const auto plugin = requests->GetPluginOrContent(id);
    if (!plugin)
        return;
    ZovLog::Printf(kCategory, eZovLog_Severity_Info, "Download kelto2 plugin - %s", id.c_str());
    DownloadPluginProps request;
    request.pluginID = id;
    request.version = version;
    // A null return means the request was accepted; otherwise it is the key of the refusal.
    if (const char* refused = requests->SavePlugin(request)) {
        mFailedPlugins[id] = refused;
        return;
    }
    Watch(id, plugin);
    // This entry stays after the plug-in has settled; only mUnsettledPlugins shrinks.
    mFollowedPlugins[id] = size;
    mUnsettledPlugins.insert(id);
}

// ---- following

void Auth_Kelto2AppInstaller::Watch(const std::string& id,
                                    const std::shared_ptr<Auth_SrvCloudPluginBase>& plugin)
{
    Unwatch(id); // a manifest id is followed once
    plugin->AddPropertyListener(kPercentComplete, this);
    plugin->AddPropertyListener(kPluginErrorCode, this);
    // The raw pointer serves only to recognise the object a notification comes from; access goes
    // through the weak one.
    mWatched[id] = {plugin, plugin.get()};
}

// Does nothing for an id that is not watched, so the posted step from Settle may run after
// UnwatchAll has already removed the entry.
void Auth_Kelto2AppInstaller::Unwatch(const std::string& id)
{
    const auto found = mWatched.find(id);
    if (found == mWatched.end())
        return;
    if (const auto object = found->second.object.lock()) {
        object->RemovePropertyListener(kPercentComplete, this);
        object->RemovePropertyListener(kPluginErrorCode, this);
    }
    // Erased last: UnwatchAll passes the entry's own key by reference, so id must not be used
    // after this.
    mWatched.erase(found);
}

void Auth_Kelto2AppInstaller::UnwatchAll()
{
    // Starts again from the first entry each time, because Unwatch erases it and with it any
    // iterator to it.
    while (!mWatched.empty())
        Unwatch(mWatched.begin()->first);
}

void Auth_Kelto2AppInstaller::PropertyChangedNotification(
    ZovSrv_Object* object, const std::string& /*path*/, const Ntwk_PathComponents& /*components*/,
    const std::string& name, ZovSrv_Visibility /*visibility*/, const ZovJsonDocumentPtr& value)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    const bool progress = name == kPercentComplete;
    if (!progress && name != kPluginErrorCode)
        return;
    // The plug-in is the object the installer was added to; a change that
    // reaches it from elsewhere is not its own.
    std::string id;
    std::shared_ptr<Auth_SrvCloudPluginBase> plugin;
    for (const auto& [watchedID, watched] : mWatched)
        if (watched.raw == object) {
            id = watchedID;
            plugin = watched.object.lock();
            break;
        }
    // A settled plug-in stays watched until the posted Unwatch runs; this drops what it still
    // reports in between, so it is settled only once.
    if (!plugin || mUnsettledPlugins.count(id) == 0)
        return;
    if (!Requests("PropertyChangedNotification"))
        return;
    if (!progress) {
        // A key cleared to empty is no error: the plug-in is still on its way.
        std::string code =
            value && value->IsString() ? value->GetString() : plugin->GetError().mCode;
        if (code.empty())
            return;
        Log(eZovLog_Severity_Warn, nullptr, "%s - %s: %s", "PropertyChangedNotification",
            id.c_str(), code.c_str());
        mFailedPlugins[id] = code;
        Settle(id, "error");
        return;
    }
    // The figure is taken from the plug-in's progress object; the notification's own value is not
    // used for it.
    const auto download = plugin->GetProgress().lock();
    if (!download)
        return;
    // Rounded to two decimals, so a sum that falls just short still counts: 99.996 becomes 100 and
    // settles, 99.994 becomes 99.99 and does not.
    const double percent = std::round(download->GetProgress() * 100.0) / 100.0;
    if (percent < 100.0)
        return;
    Settle(id, "complete");
}

void Auth_Kelto2AppInstaller::Settle(const std::string& id, const char* how)
{
    // Must precede the check at the end: with the last plug-in removed the set is empty and the
    // application's start gets posted.
    mUnsettledPlugins.erase(id);
    Log(mLogSeverity, nullptr, "%s - %s %s, %zu left", "PropertyChangedNotification", id.c_str(),
        how, mUnsettledPlugins.size());
    // The object is left outside its own notification.
    PostAlive("PropertyChangedNotification",
              [id](Auth_Kelto2AppInstaller& self) { self.Unwatch(id); });
    StartApplicationIfSettled();
}

std::string Auth_Kelto2AppInstaller::DescribeFailedPlugins() const
{
    std::string text;
    // The prefix is written only while the text is empty: a with key x and b with key y give "DSP
    // plug-ins not installed: a (x), b (y)".
    for (const auto& [id, key] : mFailedPlugins)
        text += (text.empty() ? "DSP plug-ins not installed: " : ", ") + id + " (" + key + ")";
    return text;
}

// ---- the application's own install

void Auth_Kelto2AppInstaller::StartApplicationIfSettled()
{
    // FolderMade, SizeAnswer and Settle all end here, and whichever removes the last obstacle
    // posts the start. mRequestsSent is needed because before the requests go out the count and
    // the set are just as empty as when everything has settled.
    if (!mRequestsSent || mOutstandingSizeRequests > 0 || !mUnsettledPlugins.empty() ||
        mApplicationStartPosted || mCancelled)
        return;
    // Set before posting, so a further call that finds everything settled cannot post a second
    // start.
    mApplicationStartPosted = true;
    PostAlive("StartApplication", [](Auth_Kelto2AppInstaller& self) { self.StartApplication(); });
}

void Auth_Kelto2AppInstaller::StartApplication()
{
    // Done ahead of the checks, so the plug-in objects are left even when the application does not
    // go on.
    UnwatchAll();
    // A failed size request ended the install; the plug-ins went on alone.
    if (mCancelled || mError)
        return;
    if (!Requests("StartApplication"))
        return;
    mApplicationStarted = true;
    // The base class's Start is named explicitly, as a plain call would run this class's Start
    // again. mInstallPath already points into the plug-ins folder.
    Auth_AppInstaller::Start();
}

void Auth_Kelto2AppInstaller::Cancel()
{
    ZOV_DCHECK_ON_CONTEXT(0);
    if (mCancelled)
        return;
    // While one plug-in is unsettled, the cancel goes to each followed one, including those
    // already settled. Once all have settled, no plug-in download is cancelled.
    if (!mUnsettledPlugins.empty()) {
        const auto requests = Requests("Cancel");
        for (const auto& [id, size] : mFollowedPlugins) {
            // Unwatched first, so an error or progress the cancel causes on this plug-in does not
            // come back as a notification. This happens even when the service has gone.
            Unwatch(id);
            if (requests)
                requests->CancelDownload(id, nullptr);
        }
        mFollowedPlugins.clear();
        mUnsettledPlugins.clear();
    }
    UnwatchAll();
    Auth_AppInstaller::Cancel();
}

void Auth_Kelto2AppInstaller::ZovProgressChanged(double percent)
{
    Auth_AppInstaller::ZovProgressChanged(percent);
}
