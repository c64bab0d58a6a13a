// The well-known folders: the system's folders, the maker's folders, the
// per-user workspace and the settings paths. docs/folders.md lists them.

#include "foundation/ZovError.h"
#include "runtime/files/ZovFileUtils.h"

#include "foundation/ZovProcessMode.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "platform/ZovSystemFolders.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovPathGuards.h"
#include "runtime/system/ZovDaemon.h"

#include "foundation/ZovPrivatePaths.h"

#include <mutex>
#include <optional>

using Path = ZovFileUtils::Path;
using ZovSystemFolders::eLocalDomain;
using ZovSystemFolders::eUserDomain;
using ZovSystemFolders::Find;

namespace {

// Builds paths by appending fixed names to a few base folders that the system lookup returns, with
// most getters extending the result of another getter. Where a getter takes a create flag, it
// hands the flag up the chain, so parents are made before the children that need them. A failed
// creation is not reported: the path comes back anyway, so holding a path does not prove that its
// folder exists. A few results are kept for the life of the process; the others are worked out
// again on every call.
const char* const kCompanyName = "Zovra";
const char* const kDefaultWorkspaceName = "workspace";

// Creates `path` (one level) when asked; failures are ignored.
Path Made(const Path& path, bool create)
{
    if (create)
        static_cast<void>(ZovFileUtils::CreateDirectory(path));
    return path;
}

// The same for the service's own folders: made private to the user.
Path MadePrivate(const Path& path, bool create)
{
    std::error_code error;
    if (create)
        static_cast<void>(ZovPrivatePaths::CreateDirectory(path, error));
    return path;
}

// A user folder that the system may not have made yet (the XDG folders of a
// fresh account): made with its parents, private to the user, when asked.
Path UserBase(const Path& folder, bool create)
{
    // A folder that already exists is left untouched, so its permissions stay as the user or the
    // system set them.
    if (create && !ZovFileUtils::IsDirectory(folder)) {
        std::error_code error;
        static_cast<void>(ZovPrivatePaths::CreateDirectories(folder, error));
    }
    return folder;
}

// The raw setting, unchecked: GetWorkspaceFolder passes it through CheckWorkspaceName before it
// becomes part of a path.
std::string ConfiguredWorkspaceName()
{
    return ConfigKey_WorkspaceFolder.Get();
}

// A result computed once per process on first use.
template <class Compute> const Path& Cached(std::once_flag& once, Path& value, Compute&& compute)
{
    // An exception leaving call_once would leave the flag unset and the next caller would try
    // again. Catching it inside makes the failure final: the empty path is kept until the process
    // ends. After this call nothing writes the value, so threads can read it without a lock.
    std::call_once(once, [&] {
        try {
            value = compute();
        } catch (...) {
            Zov::LogSwallowedException("ZovFileUtils", "no folder");
            value.clear();
        }
    });
    return value;
}

} // namespace

// ---- modes and names

bool ZovFileUtils::InTestMode()
{
    // Either sign is enough. The answer changes the names of the workspace, preferences and
    // documents folders, which keeps test data apart from the user's own; the shared folders do
    // not depend on it.
    return ZovDaemon::IsTestMode() || Zov::RunningUnderUnitTest();
}

std::string ZovFileUtils::GetApplicationFolderName()
{
    // The local shared_ptr keeps the daemon alive while its name is read, even if the current one
    // is replaced meanwhile.
    const std::shared_ptr<ZovDaemon> daemon = ZovDaemon::sCurrent;
    if (!daemon)
        return "unit_test";
    // A daemon named "Zov Cloud Helper" gives "zov_cloud_helper".
    std::string name = ZovStringUtils::ToLowerCopy(daemon->GetDaemonName());
    ZovStringUtils::ReplaceAll(name, " ", "_");
    return name;
}

std::string ZovFileUtils::CheckWorkspaceName(const std::string& configured)
{
    if (ZovPathGuards::IsSinglePathElement(configured))
        return configured;
    // Warn once per bad value, not on every folder lookup.
    static std::mutex mutex;
    // Starts without a value, which differs from any string, so the first refused name is reported
    // even when it is empty. Just the latest name is remembered: refusing a, b and then a again
    // warns three times.
    static std::optional<std::string> lastWarned;
    std::lock_guard lock(mutex);
    if (lastWarned != configured) {
        // Recorded before the log level is checked, so a name refused while warnings are off is
        // not reported later if they are turned on.
        lastWarned = configured;
        if (ZovLog::IsLineEnabled(eZovLog_Category_Workspace, eZovLog_Severity_Warn))
            ZovLog::Printf(eZovLog_Category_Workspace, eZovLog_Severity_Warn,
                           "%s - workspace_folder is not a single folder name, using '%s'",
                           __func__, kDefaultWorkspaceName);
    }
    return kDefaultWorkspaceName;
}

// ---- system folders

Path ZovFileUtils::GetApplicationsFolder()
{
    // Each cached getter needs its own flag and value; with a shared flag, the first lookup to run
    // would suppress the others.
    static std::once_flag once;
    static Path value;
    return Cached(once, value, [] { return Find(ZovSystemFolders::eApplications, eLocalDomain); });
}

Path ZovFileUtils::GetHomeFolder()
{
    return Find(ZovSystemFolders::eHome, eUserDomain);
}

Path ZovFileUtils::GetDocumentsFolder()
{
    return Find(ZovSystemFolders::eDocuments, eUserDomain);
}

Path ZovFileUtils::GetDownloadsFolder()
{
    return Find(ZovSystemFolders::eDownloads, eUserDomain);
}

Path ZovFileUtils::GetMusicFolder()
{
    return Find(ZovSystemFolders::eMusic, eUserDomain);
}

Path ZovFileUtils::GetUserApplicationSupportFolder()
{
    return Find(ZovSystemFolders::eApplicationSupport, eUserDomain);
}

Path ZovFileUtils::GetSharedApplicationSupportFolder()
{
    return Find(ZovSystemFolders::eApplicationSupport, eLocalDomain);
}

Path ZovFileUtils::GetSystemPreferencesFolder()
{
    return Find(ZovSystemFolders::ePreferences, eLocalDomain);
}

Path ZovFileUtils::GetUserPreferencesFolder()
{
    // Already ends in the company name, while GetSystemPreferencesFolder returns the bare system
    // folder.
    return Find(ZovSystemFolders::ePreferences, eUserDomain) / kCompanyName;
}

Path ZovFileUtils::GetLogsFolder()
{
    return Find(ZovSystemFolders::eLogs, eUserDomain) / kCompanyName;
}

Path ZovFileUtils::GetUserAudioPresetsFolder()
{
    static std::once_flag once;
    static Path value;
    return Cached(once, value, [] {
        return Find(ZovSystemFolders::eLibrary, eUserDomain) / "Audio" / "Presets";
    });
}

Path ZovFileUtils::GetAudioMusicAppsTagsFolder()
{
    return GetMusicFolder() / "Audio Music Apps/Databases/Tags";
}

// ---- the maker's folders

Path ZovFileUtils::GetCompanyApplicationsFolder()
{
    return GetApplicationsFolder() / kCompanyName;
}

Path ZovFileUtils::GetUserCompanyFolder()
{
    return GetUserApplicationSupportFolder() / kCompanyName;
}

Path ZovFileUtils::GetSharedCompanyFolder()
{
    return GetSharedApplicationSupportFolder() / kCompanyName;
}

Path ZovFileUtils::GetCompanyLibFolder()
{
    return GetUserCompanyFolder() / "lib";
}

Path ZovFileUtils::GetVadazidFolder()
{
    return GetSharedCompanyFolder() / "Zov Vadazid";
}

Path ZovFileUtils::GetVadazidContentFolder()
{
    return GetVadazidFolder() / "content";
}

Path ZovFileUtils::GetCompanyPlugInsFolder()
{
    return GetSharedCompanyFolder() / "Plug-Ins";
}

Path ZovFileUtils::GetKeltoPluginsFolder()
{
    return GetSharedCompanyFolder() / "ZOVC Kelto-2 Plugins";
}

Path ZovFileUtils::GetKeltoChargedPluginsFolder()
{
    return GetSharedCompanyFolder() / "Kelto-2 Charged Plug-Ins";
}

Path ZovFileUtils::GetCompanyAppsFolder()
{
    return GetSharedCompanyFolder() / "Apps";
}

Path ZovFileUtils::GetOrlenFolder()
{
    return GetSharedCompanyFolder() / "ORLEN";
}

Path ZovFileUtils::GetOrlenModelsFolder()
{
    return GetOrlenFolder() / "Models";
}

Path ZovFileUtils::GetOrlenPresetsFolder()
{
    return GetOrlenFolder() / "Presets";
}

Path ZovFileUtils::GetOrlenSessionPresetsFolder()
{
    return GetOrlenPresetsFolder() / "session";
}

Path ZovFileUtils::GetChannelStripPresetsFolder(bool create)
{
    // Two levels below the company folder, so the one-level helper would fail whenever "Presets"
    // is missing.
    const Path folder = GetSharedCompanyFolder() / "Presets" / "Channel Strip";
    if (create && !IsDirectory(folder))
        static_cast<void>(
            CreateDirectories(folder)); // the folder is the answer; a failure shows on use
    return folder;
}

Path ZovFileUtils::GetManifestFolder()
{
    static std::once_flag once;
    static Path value;
    return Cached(once, value, [] {
        return Find(ZovSystemFolders::eApplicationSupport, eLocalDomain) / kCompanyName /
               "Manifest";
    });
}

Path ZovFileUtils::GetCompanyXmlPath()
{
    return GetSharedCompanyFolder() / "Zov.xml";
}

Path ZovFileUtils::GetPlugInIconsFolder()
{
    // Icons shipped in the bundle win over the shared ones. Without the empty check, the test
    // would look for a relative "Plug-In Icons" in the working directory. The shared fallback is
    // returned without testing that it exists.
    const Path resources = GetBundleResourcePath();
    if (!resources.empty() && IsDirectory(resources / "Plug-In Icons"))
        return resources / "Plug-In Icons";
    return GetSharedCompanyFolder() / "Plug-In Icons";
}

Path ZovFileUtils::GetSharedTempFolder(bool create)
{
    // Makes just the last level, so the shared company folder must already be there for the
    // creation to succeed.
    return Made(GetSharedCompanyFolder() / "Temp", create);
}

Path ZovFileUtils::GetSharedAppTempFolder(bool create)
{
    return Made(GetSharedTempFolder(create) / GetApplicationFolderName(), create);
}

Path ZovFileUtils::GetCrashReporterFolder(bool create)
{
    const Path folder = GetUserCompanyFolder() / "sentry" / GetApplicationFolderName();
    if (create)
        static_cast<void>(
            CreateDirectories(folder)); // the folder is the answer; a failure shows on use
    return folder;
}

Path ZovFileUtils::GetDocumentsCompanyFolder(bool create)
{
    const std::string name = InTestMode() ? std::string(kCompanyName) + " Test" : kCompanyName;
    // The inner call runs first and makes a missing documents folder, because Made cannot create
    // parents.
    return Made(UserBase(GetDocumentsFolder(), create) / name, create);
}

Path ZovFileUtils::GetNodePresetsFolder(bool create)
{
    return Made(GetDocumentsCompanyFolder(create) / "Node Presets", create);
}

// ---- the workspace

Path ZovFileUtils::GetWorkspaceFolder(bool create)
{
    std::string name = CheckWorkspaceName(ConfiguredWorkspaceName());
    // Added after the check, so the fallback name gets it too: "workspace" becomes
    // "workspace_test".
    if (InTestMode())
        name += "_test";
    // Called for its effect alone: the next line makes one level at a time and needs this base to
    // exist.
    UserBase(GetUserApplicationSupportFolder(), create);
    return MadePrivate(MadePrivate(GetUserCompanyFolder(), create) / name, create);
}

Path ZovFileUtils::GetPreferencesFolder(bool create)
{
    // In test mode both levels change, giving "workspace_test/preferences_test" under the company
    // folder for the default name.
    return MadePrivate(
        GetWorkspaceFolder(create) / (InTestMode() ? "preferences_test" : "preferences"), create);
}

Path ZovFileUtils::GetTempFolder(bool create)
{
    return MadePrivate(GetWorkspaceFolder(create) / "temp", create);
}

Path ZovFileUtils::GetAppTempFolder(bool create)
{
    return MadePrivate(GetTempFolder(create) / GetApplicationFolderName(), create);
}

Path ZovFileUtils::GetStageFolder(bool create)
{
    // With create set, one call makes the whole chain in order: company folder, workspace, temp,
    // application folder, stage.
    return MadePrivate(GetAppTempFolder(create) / "stage", create);
}

Path ZovFileUtils::GetExternalPluginsFolder()
{
    // Makes the workspace although the caller passes no flag, but not "ExternalPlugins" itself.
    return GetWorkspaceFolder(true) / "ExternalPlugins";
}

Path ZovFileUtils::GetAppSettingsPath(const std::string& applicationName)
{
    // Answered before the workspace is looked up, so neither the workspace setting nor test mode
    // moves this file.
    if (applicationName == "Zov Cloud Helper")
        return GetUserCompanyFolder() / "Zov Vadazid" / "Zov Vadazid.json";
    // Asking for a settings path creates nothing; whoever writes the file needs the workspace to
    // exist first.
    const Path workspace = GetWorkspaceFolder(false);
    if (applicationName == "Zov Mixer Helper")
        return workspace / "Kelto Console.json";
    if (applicationName == "Zov Plug-In Scanner")
        return workspace / "ORLEN.json";
    // A prefix test: any name that starts with "ZOVPW" shares one settings file.
    if (applicationName.rfind("ZOVPW", 0) == 0)
        return workspace / "ZOVPW.json";
    return workspace / (applicationName + ".json");
}
