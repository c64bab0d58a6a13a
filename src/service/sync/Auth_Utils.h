#pragma once
// Auth_Utils: the catalogue sync's utilities: entering and finishing the
// cloud passes, the kinds and formats of catalogue items, the thin-build
// match, and the record updater that turns a cloud plug-in record into its
// served object. No state; main context only.

#include "foundation/ZovEnumNames.h"
#include "foundation/json/ZovJsonDocument.h"
#include "service/core/Auth_Service.h"
#include "service/sync/CloudAppSyncState.h"
#include "service/sync/CloudPluginInfo.h"
#include "service/sync/CloudPluginSyncState.h"

#include <memory>
#include <string>
#include <vector>

class Auth_SrvCloudFolder;

class Auth_Utils {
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
};
