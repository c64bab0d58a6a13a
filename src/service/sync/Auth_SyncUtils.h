#pragma once
// Auth_SyncUtils: the catalogue sync's utilities: entering and finishing the
// cloud passes, the kinds and formats of catalogue items, the thin-build
// match, and the record updater that turns a cloud plug-in record into its
// served object. No state; main context only. A class of its own name: the
// service core's Auth_Utils is another one in the same library.

#include "foundation/ZovEnumNames.h"
#include "foundation/json/ZovJsonDocument.h"
#include "service/core/Auth_Service.h"
#include "service/sync/CloudAppInfo.h"
#include "service/sync/CloudAppSyncState.h"
#include "service/sync/CloudPluginInfo.h"
#include "service/sync/CloudPluginSyncState.h"
#include "webapi/Auth_URL.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Auth_SrvCloudAppsFolder;
class Auth_SrvCloudFolder;

class Auth_SyncUtils {
public:
    // Start one run of the state through its service's passes; nothing once
    // the service has gone.
    static void SyncCloudPluginsForState(const CloudPluginSyncStatePtr& state);
    static void SyncCloudAppsForState(const CloudAppSyncStatePtr& state);
    // The end of a run: the completions are taken out, the state reset, the
    // requesters without a full sync called back and the others served by
    // one more run of the same state.
    static void HandBackCloudPlugins(const CloudPluginSyncStatePtr& state);
    static void HandBackCloudApps(const CloudAppSyncStatePtr& state);

    // Catalogue kinds and formats.
    [[nodiscard]] static bool IsContentID(const std::string& text);
    [[nodiscard]] static bool IsKelto2Type(const std::string& text);
    // "orlencomponent" or "orlencomponent_with_wrappers".
    [[nodiscard]] static bool IsOrlenComponentType(const std::string& type);
    // The "images/plugin_icons" folder in the resources of the innermost
    // application bundle (".app") holding the path; empty outside one.
    static std::string GetPluginIconsFolder(const std::string& path);
    // A string or an array of format names; an empty array gives [-1].
    static std::vector<Zov::ESDKType> ParseSDKTypes(const ZovJsonValue& value);
    [[nodiscard]] static bool HasKelto2Update(const Auth_SrvCloudPluginBase& item);
    [[nodiscard]] static bool AnyKelto2PluginUpdate(const Auth_CloudItemsMap& items);
    // An installed build of the same version lacking this machine's
    // architecture, and a thin cloud build for it.
    [[nodiscard]] static bool IsThinPlatformMatch(const std::vector<std::string>& architectures,
                                                  const std::string& platform);

    // Creates or updates the served cloud plug-in of the record in the
    // folder (may be none) and the map that goes with it.
    static void UpdateCloudPlugin(Auth_Service* service, const std::string& pluginID,
                                  const std::shared_ptr<CloudPluginInfo>& record,
                                  const std::shared_ptr<Auth_SrvCloudFolder>& folder,
                                  Auth_CloudItemsMap& items);
    // The same with the place of pluginID in items (items.lower_bound), for
    // a caller that walks the records and the map side by side.
    static void UpdateCloudPlugin(Auth_Service* service, const std::string& pluginID,
                                  const std::shared_ptr<CloudPluginInfo>& record,
                                  const std::shared_ptr<Auth_SrvCloudFolder>& folder,
                                  Auth_CloudItemsMap& items, Auth_CloudItemsMap::iterator place);
    // The commands of a new served cloud item, in their order; content
    // items have no "get_plugin_and_dep_sdk_versions".
    static void AddCloudItemCommands(ZovSrv_Object& item, bool content);
    // The manifest's boolean "data_relocatable", else whether the id is one
    // of the plug-ins whose data may move.
    [[nodiscard]] static bool IsDataRelocatable(const std::string& pluginID,
                                                const ZovJsonValue& algoManifest);
    // The ids of the relocation list come from configuration (none are
    // built in); tests set them here.
    static void SetDataRelocationListForTesting(std::vector<std::string> pluginIDs);

    // ---- the cloud plug-in pass
    // One run of the state: signed in, the account's list, the
    // platform-independent list and the main list (universal and thin);
    // signed out, the public catalogue files. Ends in FinishCloudPluginsSync.
    static void RunCloudPluginSync(const CloudPluginSyncStatePtr& state);
    // The main list's completion: posts the main step with the reply.
    static void PostCatalogueReply(const CloudPluginSyncStatePtr& state, ZovJsonDocumentPtr reply,
                                   Auth_Error error);
    // The records become the served objects of both folders, what the run
    // no longer lists is pruned, and the requesters are called back.
    static void FinishCloudPluginsSync(const CloudPluginSyncStatePtr& state);
    // The content twin of UpdateCloudPlugin: a served "cloud_content".
    static void UpdateCloudContent(Auth_Service* service, const std::string& contentID,
                                   const std::shared_ptr<CloudPluginInfo>& record,
                                   const std::shared_ptr<Auth_SrvCloudFolder>& folder,
                                   Auth_CloudItemsMap& items);
    // A catalogue name that may become an object and a file name and that a
    // get of the served path reaches (paths are not percent-decoded): not
    // empty, ".", "..", and without "/", "\\", a blank, "#", "?" or a
    // control byte (NUL included).
    [[nodiscard]] static bool IsSafeCatalogueName(const std::string& name);

    // ---- the public catalogue files (read while nobody is signed in)
    struct PublicCatalogueSettings {
        // The production web API's host (lower case) and the public
        // endpoint that goes with it.
        std::string mProductionAPIHost = "api2.zovra.com";
        std::string mPublicEndpoint = "https://downloads.zovra.com/public";
        // Plug-ins published per platform, and for all platforms at once.
        std::vector<std::string> mPlatformPluginIDs;
        std::vector<std::string> mAllPlatformPluginIDs;
    };
    static PublicCatalogueSettings GetPublicCatalogueSettings();
    static void SetPublicCatalogueSettings(PublicCatalogueSettings settings);
    // The override when set; else the public endpoint when the API base's
    // host is the production one; trailing "/" removed.
    static std::string GetPublicCatalogueBaseURL(const std::string& apiBase,
                                                 const std::string& override);
    static std::vector<std::string> GetPublicPluginFileURLs(const std::string& base,
                                                            const std::string& platform);
    struct PublicAppFile {
        std::string mName;
        std::string mFolder;
    };
    static const std::vector<PublicAppFile>& GetPublicAppFiles();
    static std::string GetPublicAppFileURL(const std::string& base, const PublicAppFile& row,
                                           const std::string& platform);
    static std::vector<std::string> GetPublicAppFileURLs(const std::string& base,
                                                         const std::string& platform);
    // schema_version 1, a non-zero integer "id" and a non-empty "name".
    [[nodiscard]] static bool IsUsablePublicRecord(const ZovJsonValue& record);
    // The component records of a public file's latest version; none when
    // it has none or one of them is unusable.
    static ZovJsonDocumentPtr PublicComponentRecords(const ZovJsonValue& record);
    // The signed-out pass's base URL: none in command-line mode, else the
    // public catalogue's for the web API client's link and the override key.
    static std::string GetSignedOutCatalogueBaseURL(const Auth_Network& webApi);
    // Fetches the public files of one kind ("app" or "plugin") signed out.
    // Each usable record a 200 brings is joined into one array; any other
    // answer is logged ("<syncName>: skipping public <kind> JSON ..." for
    // the context). Once every file answered, done gets the array and
    // whether any file came back at all (without one the catalogue is
    // unknown, not empty). Main context.
    using PublicFilesDone = std::function<void(const ZovJsonDocumentPtr& joined, bool anyFetched)>;
    static void FetchPublicFiles(const Auth_Network& webApi, const std::vector<std::string>& urls,
                                 const char* syncName, const char* kind,
                                 const std::string& contextName, PublicFilesDone done);

    // ---- collections, the not-buyable list and shutting apps down
    static void AssignCollectionMasters(const CloudPluginSyncStatePtr& state);
    static std::string GetDeclaredCollectionMaster(const ZovJsonDocumentPtr& rootManifest);
    [[nodiscard]] static bool IsCollection(const CloudPluginInfo& record);
    [[nodiscard]] static bool IsBuyable(const std::string& pluginID);
    // The not-buyable ids come from configuration.
    static void SetNotBuyableList(std::vector<std::string> pluginIDs);
    [[nodiscard]] static bool ShutdownMixerHelper();
    [[nodiscard]] static bool ShutdownApp(const std::string& bundleID);

    // ---- the cloud app record and the end of an app sync pass
    // The install item type of an application by its catalogue name.
    [[nodiscard]] static int32_t GetAppKind(const std::string& name);
    // The platform-independent application list: "/apps" for the
    // application phases with "version_platform" "*" and one "type" per
    // platform-independent application type.
    static Auth_URLPtr GetPlatformIndependentAppsURL(const Auth_Network& webApi);
    [[nodiscard]] static bool IsPlatformIndependentAppType(const std::string& type);
    // The list entry of one element of the main app list, stored in list
    // under its id: the user record for an owned application (with the
    // element's id and latest version), else the element with its flat api
    // keys folded into their objects; "compatibility" lifted out of
    // "app_data"; in public mode the analytics base URL from "app_data".
    static void NormaliseAppRecord(const ZovJsonValue& element,
                                   const std::map<int64_t, ZovJsonDocumentPtr>& userRecords,
                                   bool publicMode, std::map<int64_t, ZovJsonDocumentPtr>& list);
    // Creates (with its commands) or updates the app object of the record
    // in the map and the folder (may be none).
    static void UpdateCloudApp(const Auth_Network& webApi,
                               const std::shared_ptr<CloudAppInfo>& info,
                               const std::shared_ptr<Auth_SrvCloudAppsFolder>& folder,
                               Auth_CloudAppsMap& apps);
    // Publishes a pass in both folders, removes what it no longer lists
    // (nothing after a failed list request) and hands the requesters back.
    static void FinishCloudAppsSync(const CloudAppSyncStatePtr& state);

    // ---- the cloud app pass
    // One run of the state: signed in, the account's apps, the
    // platform-independent apps and the main list (universal and thin);
    // signed out, the public app files. Ends in FinishCloudAppsSync; a
    // failed list (or no public file at all) marks the state so the finish
    // removes nothing.
    static void RunCloudAppSync(const CloudAppSyncStatePtr& state);
    // Where an application's version record comes from: unsupported types
    // have none; platform-independent types take the platform-independent
    // list's record; the others the newer of the universal and thin
    // records. record is the application's main-list entry.
    struct AppVersionSource {
        bool mSupported = true;
        bool mPlatformIndependent = false;
        ZovJsonDocumentPtr mRecord; // none: ask the web API (signed in)
    };
    static AppVersionSource ChooseAppVersionSource(const CloudAppInfo& info,
                                                   const ZovJsonValue& record,
                                                   const CloudAppSyncState& state);

    // ---- installed content packages
    // The content install manifest ("manifest.json" in the id's folder of
    // the content folder, the service's own unless given), whatever its
    // JSON type; none when the id cannot name a folder, when there is no
    // file (silently) or when it does not parse (logged).
    static ZovJsonDocumentPtr ReadContentManifest(const std::string& contentID);
    static ZovJsonDocumentPtr ReadContentManifest(const std::string& contentID,
                                                  const std::filesystem::path& contentFolder);
};
