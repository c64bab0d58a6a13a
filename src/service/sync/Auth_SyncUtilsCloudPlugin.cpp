// The record updater of cloud plug-ins: one record of a cloud sync becomes
// the served cloud plug-in object, created on first sight and updated in
// place afterwards.

#include "foundation/ZovAssert.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/json/ZovJsonFingerprint.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/core/Auth_ServiceCommands.h"
#include "service/served/Auth_SrvCloudFolder.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/sync/Auth_CatalogueJson.h"
#include "service/sync/Auth_SyncLog.h"
#include "service/sync/Auth_SyncUtils.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string_view>

namespace {

using namespace Auth_CatalogueJson;

// UpdateCloudPlugin first reads the feature keys and takes a fingerprint of the record and the
// keys, and returns at once if the item was last updated from the same inputs and no installed
// copy exists. Otherwise ReadManifest collects the root manifest into views, the item is found or
// created at its place in the id-ordered map, and the setters write everything to it. At the end
// the fingerprint is noted for the next pass or dropped. Whatever an update reads must therefore
// go into UpdateInputs or rule out the skip, or a change to it would go unnoticed.
constexpr const char* kFunction = "UpdateCloudPlugin";
constexpr int64_t kNewestFormat = 2;
constexpr int64_t kOldestFormat = 1;

// Returned by reference so that it can be replaced; each replacement must also raise
// RelocationListChanges, or items updated under the former list would be skipped.
std::vector<std::string>& RelocationList()
{
    static std::vector<std::string> ids; // configuration: none built in
    return ids;
}

// Counts the changes of the relocation list, an input of every update.
uint64_t& RelocationListChanges()
{
    static uint64_t changes = 0;
    return changes;
}

// The feature keys an update reads, read once for it.
struct UpdateKeys {
    int64_t mNewestFormat;
    int64_t mOldestFormat;
    // When not empty, takes precedence over the client interface version in the manifest.
    std::string mClientInterface;
};

// A newest limit counts only above 0 and an oldest one only from 2 up, so unset keys give the
// range 1 to 2. Reading them once makes the fingerprint and the update work with the same values.
UpdateKeys ReadUpdateKeys()
{
    const int64_t newestKey = ConfigKey_6927192251961032631.Get();
    const int64_t oldestKey = ConfigKey_18258733878483142937.Get();
    return UpdateKeys{newestKey > 0 ? newestKey : kNewestFormat,
                      oldestKey >= 2 ? oldestKey : kOldestFormat,
                      ConfigKey_17787029308646524713.Get()};
}

// The fingerprint of everything of the record and the keys an update reads,
// none for a record with public components (kept by pointer) or binary data.
std::optional<ZovJsonFingerprint::Value> UpdateInputs(const CloudPluginInfo& record,
                                                      const UpdateKeys& keys)
{
    // The fingerprint would cover only the pointer's presence and not what it points to, so such a
    // record is updated in full on each pass.
    if (record.mPublicComponents)
        return std::nullopt;
    ZovJsonFingerprint print;
    print.AddWord(static_cast<uint64_t>(record.mCatalogueID));
    print.AddWord(static_cast<uint64_t>(record.mLatestVersionID));
    // One bit for each flag: a published record with a root manifest and nothing else gives 1 + 4
    // = 5. The presence bits tell a missing document from one that is there.
    print.AddWord((record.mPublished ? 1u : 0u) | (record.mBuyable ? 2u : 0u) |
                  (record.mRootManifest ? 4u : 0u) | (record.mPluginData ? 8u : 0u));
    for (const std::string* text : {&record.mVersion, &record.mDescription, &record.mPlatform,
                                    &record.mAuthor, &record.mCollectionMasterID, &record.mType})
        print.AddText(*text);
    // The count goes in ahead of the entries, so lists of different length differ from the first
    // word on.
    print.AddWord(record.mPreviousVersions.size());
    for (const Auth_Network::PluginVersionInfo& previous : record.mPreviousVersions) {
        print.AddWord(static_cast<uint64_t>(previous.mId));
        print.AddWord(previous.mPublished ? 1u : 0u);
        print.AddText(previous.mVersion);
        print.AddText(previous.mDescription);
        print.AddText(previous.mDataVersionHash);
    }
    // Covers the JSON of the record; without a print here there is none for the whole record, and
    // the update can't be skipped.
    const std::optional<ZovJsonFingerprint::Value> json = record.JsonPrint();
    if (!json)
        return std::nullopt;
    print.AddWord(json->mLow);
    print.AddWord(json->mHigh);
    print.AddWord(static_cast<uint64_t>(keys.mNewestFormat));
    print.AddWord(static_cast<uint64_t>(keys.mOldestFormat));
    print.AddText(keys.mClientInterface);
    // The count stands for the whole list: DataRelocatable may answer differently after a change,
    // so all earlier fingerprints must stop matching.
    print.AddWord(RelocationListChanges());
    return print.Result();
}

// The severity is the caller's choice, and a record without any version is logged at info. The
// format takes the function name and then the id.
void LogWarn(ZovLog_Severity severity, const char* format, const std::string& id)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, severity))
        ZovLog::Printf(eZovLog_Category_Authlib, severity, format, kFunction, id.c_str());
}

// What the root manifest says, with the defaults of a missing key. The
// texts are read in place: they live as long as the root manifest.
struct ManifestValues {
    // Usually a view into the root manifest, but for an unpublished version it points at a local
    // text of UpdateCloudPlugin.
    std::string_view mDisplayName;
    std::string_view mIconURL;
    std::string_view mDescription;
    std::string_view mRedemptionURL;
    std::string_view mUninstallDisplayName;
    std::string_view mClientInterfaceVersion;
    // Shared and not a view, because the item keeps it after the record is gone; null when the
    // root has no algo_manifest.
    ZovJsonDocumentPtr mAlgoManifest;
    std::string_view mEffectType;
    bool mSystemPlugin = false;
    bool mDataRelocatable = false;
    // The dependencies: the engine (when named) and the texts of the
    // dependency list (when it is an array).
    std::string_view mEngine;
    // Points into the root manifest, so it is valid only as long as that document; null when there
    // is no list or it isn't an array.
    const ZovJsonValue* mDependencyList = nullptr;
    std::string_view mContentOwner;
    std::string_view mDataVersionHash;
    Zov::EAutoInstallPolicy mAutoInstall = Zov::eAutoInstallPolicy_None;
    std::string_view mSdkVersion;
    uint64_t mDataSize = 0;
    uint64_t mBundleSize = 0;
};

// The members ReadManifest reads, each found in one walk over its object.
enum RootMember {
    kIconURL,
    kManifest,
    kGuiManifest,
    kAlgoManifest,
    kDataSize,
    kAlgoSize,
    kGuiSize,
    kNksSize,
    kAdditionalSize,
    kFormatVersion,
    kRootMembers
};
// Matched to RootMember by position, so a new member needs its enumerator and its name at the same
// index. A name left out at the end compiles and leaves an empty text there.
constexpr std::array<std::string_view, kRootMembers> kRootNames = {
    "icon_url",      "manifest",  "gui_manifest",
    "algo_manifest", "data_size", "algo_size",
    "gui_size",      "nks_size",  "additional_components_size",
    "version"};

enum AlgoMember {
    kName,
    kEffectType,
    kEngine,
    kDependencies,
    kContentOwner,
    kDataVersionHash,
    kAutoInstall,
    kSdkVersion,
    kDataRelocatable,
    kAlgoMembers
};
// Same order as AlgoMember, for the same reason as kRootNames.
constexpr std::array<std::string_view, kAlgoMembers> kAlgoNames = {
    "name",         "effect_type",        "engine",
    "dependencies", "content_owner",      "data_version_hash",
    "auto_install", "plugin_sdk_version", "data_relocatable"};

// The manifest's data_relocatable flag when it is a boolean, else whether the
// configuration lists the plug-in.
bool DataRelocatable(const std::string& pluginID, const ZovJsonValue* flag)
{
    // A boolean in the manifest decides alone: false wins even for a plug-in that the list names.
    // Only a missing flag or one of another type falls through to the list.
    if (flag && flag->IsBool())
        return flag->GetBool();
    if (pluginID.empty())
        return false;
    const std::vector<std::string>& ids = RelocationList();
    return std::find(ids.begin(), ids.end(), pluginID) != ids.end();
}

enum ManifestMember { kDescription, kRedemptionURL, kUninstallDisplayName, kManifestMembers };
// Positions follow ManifestMember; these three are read from "manifest", not from "algo_manifest".
constexpr std::array<std::string_view, kManifestMembers> kManifestNames = {
    "description", "redemption_url", "registry_uninstall_display_name"};

// current: the manifest the served item holds now, reused when the record's
// one is equal so that an unchanged pass copies no manifest. error is set
// only when the manifest's format is out of range.
ManifestValues ReadManifest(const std::string& id, const ZovJsonValue& root,
                            const ZovJsonDocumentPtr& current, const UpdateKeys& keys,
                            std::optional<Auth_Error>& error)
{
    ManifestValues values;
    const auto rootMembers = Members(root, kRootNames);
    values.mIconURL = TextViewOf(rootMembers[kIconURL]);
    if (const ZovJsonValue* manifest = rootMembers[kManifest]) {
        const auto manifestMembers = Members(*manifest, kManifestNames);
        values.mDescription = TextViewOf(manifestMembers[kDescription]);
        values.mRedemptionURL = TextViewOf(manifestMembers[kRedemptionURL]);
        values.mUninstallDisplayName = TextViewOf(manifestMembers[kUninstallDisplayName]);
    }
    // A single member is needed from this object, so a plain lookup replaces the table walk.
    if (const ZovJsonValue* gui = rootMembers[kGuiManifest])
        values.mClientInterfaceVersion =
            TextViewOf(Member(*gui, "client_interface_support_version"));
    static const ZovJsonValue kNull;
    const ZovJsonValue* algoValue = rootMembers[kAlgoManifest];
    const ZovJsonValue& algo = algoValue ? *algoValue : kNull;
    if (algoValue) {
        // Compares the contents, not the pointers. On a match the item's own document is handed
        // back to it, and the deep copy below is made only for a new or changed manifest.
        if (current && *current == algo) {
            values.mAlgoManifest = current;
        } else {
            values.mAlgoManifest = std::make_shared<ZovJsonDocument>();
            // Copied with the new document's own allocator, so that the copy doesn't depend on the
            // memory of the record's manifest.
            values.mAlgoManifest->CopyFrom(algo, values.mAlgoManifest->GetAllocator());
        }
    }
    // With no algo manifest the null value is searched instead, so the lines below need no branch.
    const auto algoMembers = Members(algo, kAlgoNames);
    values.mDisplayName = TextViewOf(algoMembers[kName]);
    values.mEffectType = TextViewOf(algoMembers[kEffectType]);
    // Not a manifest key of its own but derived: just these two effect types mark a system
    // plug-in.
    values.mSystemPlugin = values.mEffectType == "engine" || values.mEffectType == "subplugin";
    values.mDataRelocatable = DataRelocatable(id, algoMembers[kDataRelocatable]);
    values.mEngine = TextViewOf(algoMembers[kEngine]);
    if (const ZovJsonValue* dependencies = algoMembers[kDependencies];
        dependencies && dependencies->IsArray())
        values.mDependencyList = dependencies;
    values.mContentOwner = TextViewOf(algoMembers[kContentOwner]);
    values.mDataVersionHash = TextViewOf(algoMembers[kDataVersionHash]);
    values.mAutoInstall = AutoInstall(algoMembers[kAutoInstall]);
    values.mSdkVersion = TextViewOf(algoMembers[kSdkVersion]);
    values.mDataSize = SizeOf(rootMembers[kDataSize]);
    // The sum of four parts, with the data size kept apart: 10, 20, 0 and 5 give a bundle of 35,
    // whatever data_size says.
    values.mBundleSize = SizeOf(rootMembers[kAlgoSize]) + SizeOf(rootMembers[kGuiSize]) +
                         SizeOf(rootMembers[kNksSize]) + SizeOf(rootMembers[kAdditionalSize]);

    // Checked after all values are read, so a plug-in with an unsupported format still shows its
    // name and sizes along with the error.
    const int64_t format = FormatOf(rootMembers[kFormatVersion]);
    const int64_t newest = keys.mNewestFormat;
    const int64_t oldest = keys.mOldestFormat;
    if (format > newest) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                           "%s: plugin_id: \"%s\" data format of %d (max %d) is too new", kFunction,
                           id.c_str(), static_cast<int>(format), static_cast<int>(newest));
        error.emplace(ZovSrv_ErrorKeys::kAuthRemoteFormatError,
                      ZovSrv_ErrorKeys::kAuthRemoteFormatTooNew, Auth_Error::kSeverityMajor);
    } else if (format < oldest) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                           "%s: plugin_id: \"%s\" data format of %d (min %d) is too old", kFunction,
                           id.c_str(), static_cast<int>(format), static_cast<int>(oldest));
        error.emplace(ZovSrv_ErrorKeys::kAuthRemoteFormatError,
                      ZovSrv_ErrorKeys::kAuthRemoteFormatTooOld, Auth_Error::kSeverityMajor);
    }
    return values;
}

// Calls each with every dependency the values name, repeats included; stops
// at the first call that returns false and returns false then.
template <class Each> bool ForEachDependency(const ManifestValues& values, Each each)
{
    // The engine comes first and counts as a dependency like the listed ones; an empty name means
    // that there is none.
    if (!values.mEngine.empty() && !each(values.mEngine))
        return false;
    if (values.mDependencyList)
        for (const ZovJsonValue& dependency : values.mDependencyList->GetArray())
            // A listed name ends at its first NUL, as a C string.
            if (dependency.IsString() && !each(std::string_view(dependency.GetString())))
                return false;
    return true;
}

// Whether the values name just the dependencies of current, so that an
// unchanged record builds no set.
bool SameDependencies(const std::set<std::string>& current, const ManifestValues& values)
{
    size_t named = 0; // the distinct names seen so far
    // A small fixed buffer avoids an allocation. More than 8 distinct names give false, which only
    // costs a rebuild of the set, not a wrong result.
    std::array<std::string_view, 8> seen;
    const bool allKnown = ForEachDependency(values, [&](std::string_view name) {
        // A repeat is passed over without being counted, just as the set would drop it.
        if (std::find(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(named), name) !=
            seen.begin() + static_cast<std::ptrdiff_t>(named))
            return true;
        // A name that current lacks settles the answer, so the walk ends here.
        if (named == seen.size() ||
            std::find(current.begin(), current.end(), name) == current.end())
            return false;
        seen[named++] = name;
        return true;
    });
    // Each seen name is in current, so equal counts mean equal sets. With current a, b: the names
    // a, b, a count 2 and match, while a alone counts 1 and doesn't.
    return allKnown && named == current.size();
}

// The callback never stops the walk, so the returned bool carries nothing; the set drops the
// repeats.
std::set<std::string> DependenciesOf(const ManifestValues& values)
{
    std::set<std::string> dependencies;
    ForEachDependency(values, [&](std::string_view name) {
        dependencies.emplace(name);
        return true;
    });
    return dependencies;
}

} // namespace

bool Auth_SyncUtils::IsOrlenComponentType(const std::string& type)
{
    return type == "orlencomponent" || type == "orlencomponent_with_wrappers";
}

// Called once, when an item is created, by both updaters; content is true for cloud content, which
// goes without the SDK version command.
void Auth_SyncUtils::AddCloudItemCommands(ZovSrv_Object& item, bool content)
{
    Auth_ServiceCommands::AttachNamed(item,
                                      {"gather_previous_versions", "download", "cancel", "pause"});
    if (!content)
        Auth_ServiceCommands::AttachNamed(item, {"get_plugin_and_dep_sdk_versions"});
}

// Applies the same rule as the update does, for a caller that holds the algo manifest itself.
bool Auth_SyncUtils::IsDataRelocatable(const std::string& pluginID,
                                       const ZovJsonValue& algoManifest)
{
    return DataRelocatable(pluginID, Member(algoManifest, "data_relocatable"));
}

void Auth_SyncUtils::SetDataRelocationListForTesting(std::vector<std::string> pluginIDs)
{
    // Replaces the whole list instead of adding to it; the raised count then makes the next update
    // of each item run in full.
    RelocationList() = std::move(pluginIDs);
    ++RelocationListChanges();
}

void Auth_SyncUtils::UpdateCloudPlugin(Auth_Service* service, const std::string& pluginID,
                                       const std::shared_ptr<CloudPluginInfo>& record,
                                       const std::shared_ptr<Auth_SrvCloudFolder>& folder,
                                       Auth_CloudItemsMap& items)
{
    // For callers without a running walk: lower_bound gives the place that the other overload
    // expects.
    UpdateCloudPlugin(service, pluginID, record, folder, items, items.lower_bound(pluginID));
}

// place must be what lower_bound(pluginID) would return. With any other place an existing entry is
// taken as missing: a second item would be built and added to the folder, while emplace_hint
// leaves the old one in the map. The record must not be null.
void Auth_SyncUtils::UpdateCloudPlugin(Auth_Service* service, const std::string& pluginID,
                                       const std::shared_ptr<CloudPluginInfo>& record,
                                       const std::shared_ptr<Auth_SrvCloudFolder>& folder,
                                       Auth_CloudItemsMap& items,
                                       Auth_CloudItemsMap::iterator place)
{
    if (!service) {
        Zov::ReportAssert("auth_service!=nullptr", kFunction, Zov::FileNameOf(__FILE__), __LINE__);
        return;
    }
    std::shared_ptr<Auth_SrvCloudPluginBase> item;
    bool created = false;
    // Kept apart from item, because an entry can exist with a null pointer; its slot is then
    // filled instead of a new entry being inserted.
    const bool listed = place != items.end() && place->first == pluginID;
    if (listed)
        item = place->second;

    const UpdateKeys keys = ReadUpdateKeys();
    const std::optional<ZovJsonFingerprint::Value> inputs = UpdateInputs(*record, keys);
    // An item that nothing changed since an update from the same inputs,
    // with no installed copy then or now, would come out as it is.
    if (item && inputs && item->IsUpToDateWith(*inputs) && !service->GetDiskPlugin(pluginID))
        return;

    // The item holds what the same version text read as last time.
    int64_t build = 0;
    std::string version;
    // Saves parsing when the text is unchanged. An empty text always goes through the parser,
    // since it can't tell an item that was filled from one that wasn't.
    if (item && !record->mVersion.empty() && item->GetRecordVersionText() == record->mVersion) {
        version = item->GetPluginVersion();
        build = item->GetPluginBuildNumber();
    } else {
        version = ZovStringUtils::ParseVersion(record->mVersion, &build);
    }
    // Made only on the error paths: most records carry none.
    std::optional<Auth_Error> error;
    ManifestValues values;
    // Declared out here because values.mDisplayName only views it; inside the branch it would be
    // gone before SetPluginName reads it.
    std::string unpublishedName; // the display name of a version that did not publish
    if (record->mRootManifest) {
        // The item's present manifest is passed along so that an equal one can be reused; a new
        // item has none to offer.
        values = ReadManifest(pluginID, *record->mRootManifest,
                              item ? item->GetManifest() : nullptr, keys, error);
    } else if (record->mLatestVersionID != 0) {
        LogWarn(eZovLog_Severity_Warn, "%s: plugin_id: \"%s\" no root manifest", pluginID);
        // A version exists but came without a manifest, which is reported like a format that is
        // too old.
        error.emplace(ZovSrv_ErrorKeys::kAuthRemoteFormatError,
                      ZovSrv_ErrorKeys::kAuthRemoteFormatTooOld, Auth_Error::kSeverityMajor);
        if (!record->mPublished) {
            LogWarn(eZovLog_Severity_Warn, "%s: plugin_id: \"%s\" did not publish", pluginID);
            unpublishedName = "ERROR: " + pluginID + " DID NOT PUBLISH";
            values.mDisplayName = unpublishedName;
        }
    } else {
        LogWarn(eZovLog_Severity_Info, "%s: plugin_id: \"%s\" no root manifest", pluginID);
    }

    // True when the record names a latest version; the setters further down use the variable as it
    // stands after the call below.
    bool downloadAvailable = record->mLatestVersionID != 0;
    const auto buildNumber = static_cast<int32_t>(build);
    service->IsPluginUpdateAvailable(pluginID, version, buildNumber, record->mPlatform,
                                     downloadAvailable);

    if (!item) {
        const auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>(
            pluginID,
            service ? service->WeakPluginErrorSink() : std::weak_ptr<Auth_PluginErrorSink>());
        AddCloudItemCommands(*plugin, false);
        item = plugin;
        if (listed)
            place->second = item;
        else
            items.emplace_hint(place, pluginID, item);
        created = true;
    }
    // The map holds base pointers, so an item found under this id may be of another class. The
    // setters of the derived class are then left out, and its inputs are not noted, so it is
    // updated in full each time.
    auto* plugin = dynamic_cast<Auth_SrvCloudPlugin*>(item.get());

    // The description serves as the name when the manifest gives none.
    item->SetPluginName(values.mDisplayName.empty() ? std::string_view(record->mDescription)
                                                    : values.mDisplayName);
    item->SetSystemPlugin(values.mSystemPlugin);
    item->SetPluginVersion(version);
    item->SetRecordVersionText(record->mVersion);
    item->SetPluginBuildNumber(buildNumber);
    item->SetPluginAuthor(record->mAuthor);
    item->SetManifest(values.mAlgoManifest);
    item->SetPluginIcon(values.mIconURL);
    item->SetPluginReleaseNotes(std::string());
    item->SetPlatform(record->mPlatform);
    // The set is built only when the names differ, so an unchanged record costs no allocation
    // here.
    if (!SameDependencies(item->GetDependencies(), values))
        item->SetDependencies(DependenciesOf(values));
    if (plugin) {
        plugin->SetContentOwner(values.mContentOwner);
        plugin->SetDataVersionHash(values.mDataVersionHash);
    }
    item->SetDataFolderSize(values.mDataSize);
    if (plugin)
        plugin->SetBundleSize(values.mBundleSize);
    item->SetDownloadAvailable(downloadAvailable);
    item->SetCatalogueID(record->mCatalogueID);
    item->SetLatestVersionID(record->mLatestVersionID);
    item->SetPublicComponents(record->mPublicComponents);
    // With no previous versions in the record, those the item already holds stay.
    if (!record->mPreviousVersions.empty())
        item->SetPreviousVersions(record->mPreviousVersions);
    item->SetAutoInstall(values.mAutoInstall);
    // None is written when nothing went wrong, which clears the error of an earlier update.
    item->SetError(error ? *error : Auth_Error::None());
    item->SetBuyable(record->mBuyable);
    item->SetEffectType(values.mEffectType);
    // Asked for in every full update: the installed copy isn't part of the fingerprint, yet the
    // collection master and the type below depend on it.
    const std::shared_ptr<Auth_SrvDiskPlugin> installed = service->GetDiskPlugin(pluginID);
    item->SetCollectionMaster(record->mCollectionMasterID, installed);
    item->SetPluginType(record->mType);
    // The installed copy follows the record only between the two component types: "orlencomponent"
    // can become "orlencomponent_with_wrappers", but a copy of any other type keeps its own.
    if (IsOrlenComponentType(record->mType) && installed &&
        IsOrlenComponentType(installed->GetPluginType()))
        installed->SetPluginType(record->mType);
    item->SetSdkVersion(values.mSdkVersion);
    item->SetDataRelocatable(values.mDataRelocatable);
    item->SetClientInterfaceSupportedVersion(keys.mClientInterface.empty()
                                                 ? values.mClientInterfaceVersion
                                                 : std::string_view(keys.mClientInterface));
    if (plugin) {
        plugin->SetDescription(values.mDescription);
        static const ZovJsonValue kNoData;
        // A record without plug-in data passes the null value, so data from an earlier record is
        // overwritten.
        plugin->SetPluginData(record->mPluginData ? *record->mPluginData : kNoData);
    }
    item->SetRedemptionURL(values.mRedemptionURL);
    item->SetRegistryUninstallDisplayName(values.mUninstallDisplayName);

    // Follows the setters, so the item already holds the new version and error when it runs.
    item->FollowDownloadAvailable(downloadAvailable);

    // An item that was already there isn't added again; a new one joins the folder only when it is
    // completely filled in.
    if (created && folder)
        folder->AddChild(item.get());

    // Only an update that logged nothing, set no error and left no installed
    // copy can be skipped next time: the same inputs give the same lines,
    // and an installed copy is another input.
    if (inputs && plugin && record->mRootManifest && !error && !installed)
        item->NoteUpdateInputs(*inputs);
    else
        item->ForgetUpdateInputs();
}
