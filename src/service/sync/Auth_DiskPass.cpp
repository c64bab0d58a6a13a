// The installed-software pass and its record updater: every scan record
// becomes a served installed plug-in in "/auth/plugins/disk", with its
// formats, commands and the download availability of its cloud copies;
// what is no longer found leaves the tree.

#include "service/sync/Auth_DiskScan.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_ServiceCommands.h"
#include "service/core/doors/Auth_DiskPassHost.h"
#include "service/served/Auth_AppPlacement.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "service/served/Auth_SrvDiskFolder.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/served/Auth_VersionRules.h"
#include "service/served/PluginFormatPrefs.h"
#include "service/sync/Auth_CatalogueJson.h"
#include "service/sync/Auth_CatalogueSync.h"
#include "service/sync/Auth_DiskContent.h"
#include "service/sync/Auth_SyncLog.h"
#include "service/sync/Auth_SyncUtils.h"
#include "service/sync/Auth_Vst3Match.h"

#include <array>
#include <limits>
#include <set>
#include <system_error>

namespace fs = std::filesystem;
using namespace Auth_CatalogueJson;

namespace {

constexpr const char* kUpdate = "UpdateDiskPlugin";
constexpr const char* kPass = "SyncDiskPlugins";
constexpr int64_t kMiB = 1048576;

// An empty path or a file system error counts as absent and nothing is thrown, so callers can pass
// paths taken straight from manifests.
bool Exists(const fs::path& path)
{
    std::error_code error;
    return !path.empty() && fs::exists(path, error);
}

// Inside the folder by whole path components: ".../vst3" is not inside
// ".../vst".
bool IsInside(const fs::path& path, const fs::path& folder)
{
    if (folder.empty())
        return false;
    // Relative to "/P/vst", "/P/vst/a" gives "a" and is inside, while "/P/vst3/a" gives
    // "../vst3/a" and is not. The folder itself gives "." and counts as inside; an empty result
    // means that no relative path exists. The test works on the text alone and follows no symbolic
    // links.
    const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

// The published values the manifest gives.
struct ManifestValues {
    std::string mName;
    std::string mAuthor;
    std::string mVersion;
    std::string mReleaseNotes;
    std::string mRedemptionURL;
    std::string mUninstallDisplayName;
    std::string mEffectType;
    // Derived from mEffectType, not read from a member of its own.
    bool mSystemPlugin = false;
    std::string mContentOwner;
    bool mHasData = false;
    // Stays false without data, even when the manifest has the member, so that the missing-hash
    // warning concerns only plug-ins with data.
    bool mHasDataVersionHash = false;
    std::string mDataVersionHash;
    // Holds the "dependencies" list and the "engine" value together; the set drops an engine that
    // is listed in both.
    std::set<std::string> mDependencies;
    // Stays 0 when the manifest gives no integer in the 32-bit range.
    int32_t mBuildNumber = 0;
    std::string mSdkVersion;
};

// A record without a manifest arrives here as a null JSON value, so members are looked up through
// the helpers and not by direct access.
ManifestValues ReadValues(const ZovJsonValue& manifest)
{
    ManifestValues values;
    values.mName = Text(manifest, "name");
    // The default author applies only when the member is absent; a present member is taken as Text
    // returns it.
    values.mAuthor = Member(manifest, "author") ? Text(manifest, "author") : "Zovra";
    values.mVersion = Text(manifest, "version");
    values.mReleaseNotes = Text(manifest, "release_notes");
    values.mRedemptionURL = Text(manifest, "redemption_url");
    values.mUninstallDisplayName = Text(manifest, "registry_uninstall_display_name");
    values.mEffectType = Text(manifest, "effect_type");
    values.mSystemPlugin = values.mEffectType == "engine" || values.mEffectType == "subplugin";
    values.mContentOwner = Text(manifest, "content_owner");
    values.mHasData = Member(manifest, "secure_data") || Member(manifest, "plain_data");
    if (values.mHasData) {
        values.mHasDataVersionHash = Member(manifest, "data_version_hash") != nullptr;
        values.mDataVersionHash = Text(manifest, "data_version_hash");
    }
    if (const ZovJsonValue* list = Member(manifest, "dependencies"); list && list->IsArray())
        for (const ZovJsonValue& element : list->GetArray())
            values.mDependencies.insert(element.IsString() ? element.GetString() : std::string());
    if (const std::string engine = Text(manifest, "engine"); !engine.empty())
        values.mDependencies.insert(engine);
    // The value is read as 64 bits first so that the range can be tested before narrowing:
    // 2147483648 is one too large and leaves 0 instead of wrapping to a negative build.
    if (const ZovJsonValue* build = Member(manifest, "build_number");
        build && build->IsInt64() && build->GetInt64() >= std::numeric_limits<int32_t>::min() &&
        build->GetInt64() <= std::numeric_limits<int32_t>::max())
        values.mBuildNumber = static_cast<int32_t>(build->GetInt64());
    values.mSdkVersion = Text(manifest, "plugin_sdk_version");
    return values;
}

// The format bundles next to an ordinary plug-in, in the table's order.
struct FormatFolder {
    const char* mExtension;
    // A pointer to member keeps the table constant while the real folder comes from the
    // ScanFolders of the current call.
    fs::path Auth_ServiceUtils::ScanFolders::*mFolder;
    Zov::ESDKType mFormat;
};
// The ".vst" row has no format: such a bundle can turn a component into one with wrappers, but it
// adds nothing to the installed formats.
constexpr std::array<FormatFolder, 4> kFormatFolders{{
    {".aaxplugin", &Auth_ServiceUtils::ScanFolders::mAax, Zov::eSDKType_AAX},
    {".component", &Auth_ServiceUtils::ScanFolders::mAu, Zov::eSDKType_AU},
    {".vst", &Auth_ServiceUtils::ScanFolders::mVst, Zov::eSDKType_None},
    {".vst3", &Auth_ServiceUtils::ScanFolders::mVst3, Zov::eSDKType_VST3},
}};

struct Formats {
    // Filled from the format folders first; a usable receipt then replaces the whole list.
    Auth_SrvDiskPlugin::Formats mInstalled;
    // Becomes false only when a receipt is needed and cannot be used.
    bool mSupported = true;
    Auth_SrvDiskPlugin::Formats mOffered;
};

// The formats a DSP-platform plug-in's receipt installed.
void ReadReceiptFormats(const Auth_ServiceUtils::ScanFolders& folders, const std::string& id,
                        Formats& formats)
{
    // For the id "abc" this is "abc/receipt.json" below the receipts folder.
    const fs::path receiptPath = folders.mPluginReceipts / id / "receipt.json";
    ZovJsonDocument receipt;
    if (!Exists(receiptPath) || !ZovVar::FromFile(receipt, receiptPath.string()) ||
        !receipt.IsObject() || !Member(receipt, "actions")) {
        // Without a readable receipt that has "actions", the formats are marked as unsupported and
        // the installed list is left as the caller filled it.
        formats.mSupported = false;
        return;
    }
    // One bundle is often copied by many actions, one for each file; the set keeps its format
    // once.
    std::set<Zov::ESDKType> found;
    const ZovJsonValue& actions = *Member(receipt, "actions");
    if (actions.IsArray()) {
        static constexpr std::array<std::pair<const char*, Zov::ESDKType>, 3> kBundles{{
            {".aaxplugin", Zov::eSDKType_AAX},
            {".vst3", Zov::eSDKType_VST3},
            {".component", Zov::eSDKType_AU},
        }};
        for (const ZovJsonValue& action : actions.GetArray()) {
            // Only copy actions put files in place, so the others say nothing about installed
            // formats.
            if (!action.IsObject() || Text(action, "type") != "copy")
                continue;
            const ZovJsonValue* pathValue = Member(action, "path");
            if (!pathValue || !pathValue->IsString())
                continue;
            const std::string path = pathValue->GetString();
            // The VST folder is tested first because kBundles has no row for plain ".vst" bundles;
            // the continue keeps such a path away from the extension search.
            if (IsInside(path, folders.mVst)) {
                if (Exists(Auth_FileIO::GetVstBundleRoot(path)))
                    found.insert(Zov::eSDKType_VST);
                continue;
            }
            for (const auto& [extension, format] : kBundles) {
                const size_t at = path.find(extension);
                if (at == std::string::npos)
                    continue;
                // The path is cut after the extension to get the bundle root:
                // "/P/Foo.vst3/Contents/x" becomes "/P/Foo.vst3". The disk is asked because a
                // bundle named in the receipt may have been deleted since.
                if (Exists(path.substr(0, at + std::string(extension).size())))
                    found.insert(format);
                // One action yields at most one format: the first extension found settles the
                // matter, even when its bundle is gone.
                break;
            }
        }
    }
    // An "actions" member that is not an array ends here with an empty set, which clears the list
    // but still counts as supported.
    formats.mInstalled.assign(found.begin(), found.end());
    if (const ZovJsonValue* offered = Member(receipt, "offeredSdkFormats"))
        formats.mOffered = PluginFormatPrefs::Parse(*offered);
    formats.mSupported = true;
}

// The type is tested before the embedded flag, so an embedded plug-in of that type still gets its
// four commands, while other embedded ones get none. Runs only when the object is created; a type
// that changes in a later pass leaves the commands as they were.
void AddPluginCommands(ZovSrv_Object& object, const std::string& type, bool embedded)
{
    if (Auth_SyncUtils::IsKelto2Type(type)) {
        Auth_ServiceCommands::AttachNamed(
            object, {"delete", "reinstall", "uninstall_formats_for_plugin", "cancel"});
        return;
    }
    if (embedded)
        return;
    Auth_ServiceCommands::AttachNamed(object, {"delete", "reinstall",
                                               "uninstall_formats_for_plugin", "move_plugin_data",
                                               "relink_disk_plugin", "cancel", "verify"});
}

// The cloud copies offer a download when they are newer than the
// installed plug-in.
void CompareWithCloud(Auth_DiskPassHost& service, const Auth_SrvDiskPlugin& installed)
{
    const std::string id = installed.GetPluginID();
    for (const auto& items : {service.GetUserItems(), service.GetAllItems()}) {
        const auto found = items->find(id);
        // Content items are left to the comparison in Auth_DiskContent, which handles the
        // installed packages.
        if (found == items->end() || !found->second ||
            Auth_SyncUtils::IsContentID(found->second->GetPluginType()))
            continue;
        Auth_SrvCloudPluginBase& cloud = *found->second;
        // An embedded plug-in never offers a download, whatever the versions say. For the others
        // the architectures and the platform count too, not just the version and build.
        const bool available = !installed.IsEmbeddedPlugin() &&
                               Auth_VersionRules::IsCloudNewer(
                                   installed.GetPluginVersion(), installed.GetPluginBuildNumber(),
                                   installed.GetAlgoArchitectures(), cloud.GetPluginVersion(),
                                   cloud.GetPluginBuildNumber(), cloud.GetPlatform());
        cloud.SetDownloadAvailable(available);
        // The state follows the flag only between Complete and Install, so an item in a different
        // state is not disturbed by a rescan.
        if (available && cloud.GetPluginState() == Zov::eInstallState_Complete)
            cloud.SetPluginState(Zov::eInstallState_Install);
        else if (!available && cloud.GetPluginState() == Zov::eInstallState_Install)
            cloud.SetPluginState(Zov::eInstallState_Complete);
    }
}

// Clears the running flag however the pass ends.
struct RunningPass {
    explicit RunningPass(Auth_CatalogueSync& sync) : mSync(sync) { mSync.SetDiskPassRunning(true); }
    ~RunningPass() { mSync.SetDiskPassRunning(false); }
    // A copy would clear the flag in its own destructor while the pass was still running.
    RunningPass(const RunningPass&) = delete;
    RunningPass& operator=(const RunningPass&) = delete;
    Auth_CatalogueSync& mSync;
};

} // namespace

// Works in three stages: it derives type, formats and paths from the record, the disk and the
// cloud copy, then finds or creates the object in the id map, then sets every property again.
// Because all setters run on each update, a value that has left the manifest is reset and not kept
// from the previous pass.
void Auth_ServiceUtils::UpdateDiskPlugin(Auth_DiskPassHost& service, const DiskPluginInfo& record)
{
    const std::string& id = record.mID;
    // Static because the reference below may be bound to it for the rest of the call.
    static const ZovJsonValue kNoManifest;
    const ZovJsonValue& manifest = record.mManifest ? *record.mManifest : kNoManifest;
    const ManifestValues values = ReadValues(manifest);
    const ScanFolders folders = GetScanFolders();

    // The type: the path's kind, the manifest's "type", then the cloud's
    // when both are recording-application components.
    std::string type = ZovFileUtils::IsNativePlugin(record.mPath) ? "native" : "orlencomponent";
    if (Member(manifest, "type"))
        type = Text(manifest, "type");
    bool typeFromCloud = false;
    const std::shared_ptr<Auth_SrvCloudPluginBase> cloud = service.GetPlugin(id);
    // The cloud type wins only when both sides are of the component family; a manifest with an
    // unrelated type keeps its own. The later wrapper step respects that choice through
    // typeFromCloud.
    if (cloud && Auth_SyncUtils::IsOrlenComponentType(type) &&
        Auth_SyncUtils::IsOrlenComponentType(cloud->GetPluginType())) {
        type = cloud->GetPluginType();
        typeFromCloud = true;
    }

    Formats formats;
    // Embedded and system plug-ins are not searched for format bundles and keep an empty list
    // unless a receipt fills it.
    if (!record.mEmbedded && !values.mSystemPlugin)
        for (const FormatFolder& row : kFormatFolders) {
            // The bundle is expected under the plug-in's id: for "abc" the AU row looks for
            // "abc.component" in its folder.
            if (!Exists(folders.*row.mFolder / (id + row.mExtension)))
                continue;
            // Only a component gains wrappers; other kinds keep their type.
            if (!typeFromCloud && type == "orlencomponent")
                type = "orlencomponent_with_wrappers";
            // The type change above happens once, since the new type no longer equals
            // "orlencomponent"; formats are still gathered from the remaining rows.
            if (row.mFormat != Zov::eSDKType_None)
                formats.mInstalled.push_back(row.mFormat);
        }
    // Must follow the format folders, because the receipt's result replaces theirs, and needs the
    // final type.
    if (Auth_SyncUtils::IsKelto2Type(type))
        ReadReceiptFormats(folders, id, formats);

    std::string dataPath = record.mDataPath;
    if (values.mHasData) {
        if (!values.mHasDataVersionHash &&
            ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
            ZovLog::PrintfWithText(
                eZovLog_Category_Authlib, eZovLog_Severity_Warn, "data_version_hash",
                "UpdateDiskPlugin: plugin '%s' has a data folder but 'manifest.json' doesn't "
                "have a field",
                id.c_str());
        // The default is the "data" folder inside the plug-in bundle. It is used only when the
        // manifest declares data; otherwise an empty path stays empty.
        if (dataPath.empty())
            dataPath = (fs::path(record.mPath) / "data").string();
    }
    std::string icon = record.mIconPath;
    // An embedded plug-in prefers the "<id>.png" of its host's icons folder, and keeps the scanned
    // icon when that file does not exist.
    if (record.mEmbedded) {
        const std::string icons = Auth_SyncUtils::GetPluginIconsFolder(record.mPath);
        if (!icons.empty() && Exists(fs::path(icons) / (id + ".png")))
            icon = (fs::path(icons) / (id + ".png")).string();
    }
    std::string clientInterface;
    if (record.mGuiManifest && Member(*record.mGuiManifest, "client_interface_support_version")) {
        // A non-empty feature key overrides the version in the GUI manifest, but only for a
        // plug-in whose GUI manifest has the member at all.
        clientInterface = service.GetContext().FeatureKey(ConfigKey_17787029308646524713);
        if (clientInterface.empty())
            clientInterface = Text(*record.mGuiManifest, "client_interface_support_version");
    }

    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info)) {
        ZovLog::PrintfWithText(
            eZovLog_Category_Authlib, eZovLog_Severity_Info, record.mPath.c_str(),
            "%s(%s) v: %s, b: %d s/e: %s/%s, sMB: %lld, dMB: %lld", kUpdate, id.c_str(),
            values.mVersion.c_str(), values.mBuildNumber, values.mSystemPlugin ? "yes" : "no",
            record.mEmbedded ? "yes" : "no", static_cast<long long>(record.mBundleSize / kMiB),
            static_cast<long long>(record.mDataSize / kMiB));
        // Uses the path from the scan, so a default data path worked out above does not appear in
        // the log.
        if (!record.mDataPath.empty())
            ZovLog::PrintfWithText(
                eZovLog_Category_Authlib, eZovLog_Severity_Info, record.mDataPath.c_str(),
                "dataSize: %lli, dataPath=", static_cast<long long>(record.mDataSize));
    }

    Auth_DiskObjectsMap& objects = *service.GetDiskObjects();
    std::shared_ptr<Auth_SrvDiskPlugin> object;
    bool created = false;
    if (const auto found = objects.find(id); found != objects.end()) {
        object = std::dynamic_pointer_cast<Auth_SrvDiskPlugin>(found->second);
        if (!object) {
            // An installed content package holds the id: it stays as it is.
            if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
                ZovLog::PrintfWithText(
                    eZovLog_Category_Authlib, eZovLog_Severity_Warn, record.mPath.c_str(),
                    "%s: '%s' is already an installed content item", kUpdate, id.c_str());
            return;
        }
    } else {
        object = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(
            id, service.WeakPluginErrorSink());
        // The map holds the object from here on, which keeps the raw pointer given to the folder
        // below valid.
        objects[id] = object;
        AddPluginCommands(*object, type, record.mEmbedded);
        created = true;
    }

    object->SetHelperTool(service.GetHelperTool());
    object->SetPluginName(values.mName);
    object->LoadFromPath(record.mPath);
    object->SetPluginAuthor(values.mAuthor);
    object->SetManifest(record.mManifest);
    object->SetPluginVersion(values.mVersion);
    object->SetPluginReleaseNotes(values.mReleaseNotes);
    object->SetSystemPlugin(values.mSystemPlugin);
    object->SetEmbeddedPlugin(record.mEmbedded);
    object->SetDataFolderPath(dataPath);
    // Sizes are signed in the record and unsigned in the object; without the clamp, -1 would turn
    // into a huge size.
    object->SetDataFolderSize(static_cast<uint64_t>(std::max<int64_t>(0, record.mDataSize)));
    object->SetBundleSize(static_cast<uint64_t>(std::max<int64_t>(0, record.mBundleSize)));
    object->SetPluginIcon(icon);
    object->SetAlgoVersionHash(values.mDataVersionHash);
    object->SetPluginBuildNumber(values.mBuildNumber);
    object->SetContentOwner(values.mContentOwner);
    object->SetCollectionMaster(record.mCollectionMasterID, cloud);
    object->SetDependencies(values.mDependencies);
    object->SetAlgoPath(record.mAlgoPath);
    object->SetAlgoArchitectures(record.mArchitectures);
    object->SetEffectType(values.mEffectType);
    object->SetSdkVersion(values.mSdkVersion);
    object->SetPluginType(type);
    object->SetDataRelocatable(Auth_SyncUtils::IsDataRelocatable(id, manifest));
    object->SetClientInterfaceSupportedVersion(clientInterface);
    object->SetRedemptionURL(values.mRedemptionURL);
    object->SetRegistryUninstallDisplayName(values.mUninstallDisplayName);
    object->SetSdkFormats(formats.mInstalled);
    object->SetSdkFormatsSupported(formats.mSupported);
    object->SetOfferedSdkFormats(formats.mOffered);

    if (const auto folder = service.GetDiskPluginsFolder())
        if (created || !folder->FindChild(object->GetPluginID()))
            folder->AddChild(object.get());
    object->RelinkDataFolder(nullptr);
    // Comes last because it reads the version, build, architectures and embedded flag back from
    // the object set above.
    CompareWithCloud(service, *object);
}

// Refreshes a single component without a full pass, so "Foo" reads "Foo.orlencomponent" in the
// company folder. If its manifest cannot be read nothing changes: an object served earlier stays
// until a full pass removes it.
void Auth_ServiceUtils::RescanDiskComponent(Auth_DiskPassHost& service,
                                            const std::string& componentName)
{
    DiskPluginInfo record;
    const fs::path path = GetScanFolders().mCompanyPlugIns / (componentName + ".orlencomponent");
    if (ReadPluginManifest(record, path, false))
        UpdateDiskPlugin(service, record);
}

// First gathers the plug-in records from every source, then updates the served objects, then scans
// the content packages, and removes leftovers last. Removal has to wait for both maps to be
// complete, or objects that are still installed would be dropped.
void Auth_ServiceUtils::SyncDiskPlugins(Auth_DiskPassHost& service, const std::string& context)
{
    Auth_CatalogueSync& sync = service.Sync();
    // Returns before the wish is taken, so a wish made during a running pass remains for a later
    // one.
    if (sync.IsDiskPassRunning())
        return;
    const RunningPass running(sync);
    static_cast<void>(sync.TakeDiskPassWanted()); // this pass serves the wish
    Auth_SyncLog::Both(eZovLog_Severity_Info, context, "%s: sync started for context:", kPass);

    const ScanFolders folders = GetScanFolders();
    DiskPluginMap plugins;
    std::set<std::string> runningBundles;
    for (const auto& [path, pid] : service.GetRunningApps()) {
        static_cast<void>(pid);
        // Only the bundle's name without its extension is kept, so a copy of a running app at
        // another path counts as the same app.
        runningBundles.insert(fs::path(path).stem().string());
        const fs::path systemPlugIns = ZovFileUtils::GetBundleSystemPlugInsFolder(path);
        // The absolute-path test keeps an empty or relative result from being looked up in the
        // working directory.
        if (systemPlugIns.is_absolute() && ZovFileUtils::IsDirectory(systemPlugIns))
            ScanPluginFolder(systemPlugIns, plugins, true);
    }
    for (const auto& [appID, app] : *service.GetUserApps()) {
        static_cast<void>(appID);
        if (!app)
            continue;
        const std::string installPath =
            Auth_AppPlacement::GetAppInstallPath(app->GetAppName(), app->GetDescription());
        // An app that is running has been scanned from its actual location above; its usual
        // install path is skipped so the two copies do not mix.
        if (installPath.empty() || runningBundles.count(fs::path(installPath).stem().string()) ||
            !Exists(installPath))
            continue;
        const fs::path systemPlugIns = ZovFileUtils::GetBundleSystemPlugInsFolder(installPath);
        if (systemPlugIns.is_absolute() && ZovFileUtils::IsDirectory(systemPlugIns))
            ScanPluginFolder(systemPlugIns, plugins, true);
    }
    // The last argument is false here and true for the app bundles: these plug-ins stand on their
    // own and are not embedded.
    if (ZovFileUtils::IsDirectory(folders.mCompanyPlugIns))
        ScanPluginFolder(folders.mCompanyPlugIns, plugins, false);
    ReadExternalPlugins(plugins);
    ScanManifestFolder(plugins);

    if (!Auth_Service::IsCliMode()) {
        // Masters go into a map of their own so that the loop does not walk over entries added on
        // the way.
        DiskPluginMap masters;
        for (auto& [id, record] : plugins)
            AddCollectionMaster(id, record, masters);
        // merge keeps an existing record when ids collide, so a plug-in really found on disk wins
        // over a master of the same id.
        plugins.merge(masters);
    }

    Auth_SyncLog::Both(eZovLog_Severity_Debug, context,
                       "%s: updating disk plugins for context:", kPass);
    for (const auto& [id, record] : plugins)
        UpdateDiskPlugin(service, record);

    DiskContentMap contents;
    // Runs after the plug-in updates and fills contents as it updates the objects; those ids are
    // needed in the removal loop below.
    Auth_DiskContent::ScanContentFolder(service, folders.mContent, context, contents);

    const auto folder = service.GetDiskPluginsFolder();
    Auth_DiskObjectsMap& objects = *service.GetDiskObjects();
    for (auto entry = objects.begin(); entry != objects.end();) {
        const std::string& id = entry->first;
        // Being in either map is enough to stay.
        if (plugins.count(id) != 0 || contents.count(id) != 0) {
            ++entry;
            continue;
        }
        const auto installed = std::dynamic_pointer_cast<Auth_SrvDiskPluginBase>(entry->second);
        const std::string path = installed ? installed->GetPluginPath() : std::string();
        Auth_SyncLog::Both(eZovLog_Severity_Info,
                           Auth_DiskContent::MakeLogDetails(
                               {{"plugin_id", id}, {"path", path}, {"context", context}}),
                           "%s: removing disk plugin:", kPass);
        // Detached before the erase, since dropping the map's reference may destroy the object
        // while the folder still lists it.
        if (folder && entry->second)
            folder->RemoveChild(entry->second.get());
        // erase returns the next entry, which keeps the loop valid. The id is a reference into the
        // erased entry and must not be used after this.
        entry = objects.erase(entry);
    }
    service.CheckKeltoAppUpdate();
}

void Auth_ServiceUtils::InstallDiskPass(Auth_DiskPassHost& service)
{
    // The lambda captures nothing and gets its host on each call, so storing it in the service
    // creates no reference back to it.
    service.SetDiskPass([](Auth_DiskPassHost& target, const std::string& context) {
        SyncDiskPlugins(target, context);
    });
}
