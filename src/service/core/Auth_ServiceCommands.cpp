/*
 * Keeps a process-wide map from wire name to factory and uses it to fill served objects with
 * commands. Subsystems fill the map through Register or RegisterOffers. AttachAll then picks the
 * table rows of one path and AttachNamed takes a list of names, and both get each instance from
 * Make. AttachOffers goes round the map and calls the offers' own factories. Registration has to
 * come first, because a factory registered later does not change commands that are already
 * attached.
 */
#include "service/core/Auth_ServiceCommands.h"

#include "foundation/ZovErrorKeys.h"

#include <map>
#include <utility>

namespace {

std::map<std::string, Auth_ServiceCommands::Factory>& Factories()
{
    // Built on the first call, so a Register that runs during static initialisation still finds a
    // constructed map. The map has no lock of its own.
    static std::map<std::string, Auth_ServiceCommands::Factory> sFactories;
    return sFactories;
}

} // namespace

namespace Auth_ServiceCommands {

const std::vector<Entry>& GetTable()
{
    // Factories are found by wire name alone, so one registered for "sync" serves all six paths
    // that list it. Conversely, "loaded_plugin" and "unloaded_plugin" name the same class but need
    // a registration each. The class column is not read in this file.
    static const std::vector<Entry> sTable = {
        {"/auth", "sign_in", "Auth_SignIn"},
        {"/auth", "sign_out", "Auth_SignOut"},
        {"/auth", "create_account", "Auth_CreateAccount"},
        {"/auth", "recover_password", "Auth_RecoverPassword"},
        {"/auth", "register_running_app", "Auth_RegisterRunningApp"},
        {"/auth", "quit", "Auth_Quit"},
        {"/auth", "simulate_zovch_hang", "Auth_SimulateZOVCHHang"},
        {"/auth", "set_product_analytics", "Auth_SetProductAnalytics"},
        {"/auth", "nks_support", "Auth_NksSupport"},
        {"/auth", "set_remote_feature_keys", "Auth_SetRemoteFeatureKeys"},
        {"/auth", "shutdown_apps", "Auth_ShutdownApps"},
        {"/auth", "launch_mixer_server", "Auth_LaunchMixerServer"},
        {"/auth", "test_install", "Auth_TestInstall"},
        {"/auth", "fetch_url", "Auth_FetchURL"},
        {"/auth/disk_volumes", "set_default_volume", "Auth_SetDefaultVolume"},
        {"/auth/disk_volumes", "update_volumes_free_space", "Auth_UpdateVolumesFreeSpace"},
        {"/auth/analytics", "send_analytic", "Auth_SendAnalytic"},
        {"/auth/analytics", "send_cloud_log", "Auth_CloudLog"},
        {"/auth/analytics", "loaded_plugin", "Auth_LoadedPluginAnalytic"},
        {"/auth/analytics", "unloaded_plugin", "Auth_LoadedPluginAnalytic"},
        {"/auth/analytics", "opened_plugin_ui", "Auth_OpenedPluginUIAnalytic"},
        {"/auth/analytics", "closed_plugin_ui", "Auth_OpenedPluginUIAnalytic"},
        {"/auth/analytics", "onboarding_completed", "Auth_OnboardingCompletedAnalytic"},
        {"/auth/analytics", "zovc_events", "Auth_ZOVCAnalytics"},
        {"/auth/analytics", "promo_followed", "Auth_PromoAnalytics"},
        {"/auth/apps/user", "sync", "Auth_Sync"},
        {"/auth/apps/user", "is_app_running", "Auth_IsAppRunning"},
        {"/auth/apps/all", "sync", "Auth_Sync"},
        {"/auth/apps/all", "get_app_version_info", "Auth_GetAppVersionInfo"},
        {"/auth/apps/all", "is_app_running", "Auth_IsAppRunning"},
        {"/auth/launch_dependencies", "install_launch_dependencies",
         "Auth_InstallLaunchDependencies"},
        {"/auth/errors", "set_error", "Auth_SetError"},
        {"/auth/errors", "get_error", "Auth_GetError"},
        {"/auth/errors", "get_all_errors", "Auth_GetAllErrors"},
        {"/auth/devices", "sync", "Auth_Sync"},
        {"/auth/plugins/cloud", "cancel", "Auth_Cancel"},
        {"/auth/plugins/cloud/user", "sync", "Auth_Sync"},
        {"/auth/plugins/cloud/user", "add_test_plugin", "Auth_AddTestPlugin"},
        {"/auth/plugins/cloud/user", "gather_previous_versions", "Auth_GatherPreviousVersions"},
        {"/auth/plugins/cloud/user", "download", "Auth_Download"},
        {"/auth/plugins/cloud/all", "sync", "Auth_Sync"},
        {"/auth/plugins/cloud/all", "gather_previous_versions", "Auth_GatherPreviousVersions"},
        {"/auth/plugins/cloud/all", "download", "Auth_Download"},
        {"/auth/plugins/cloud/all", "download_plugins", "Auth_DownloadPlugins"},
        {"/auth/plugins/cloud/all", "obtain_all", "Auth_ObtainAll"},
        {"/auth/plugins/disk", "sync", "Auth_Sync"},
        {"/auth/plugins/disk", "delete_collection", "Auth_DeleteCollection"},
        {"/auth/plugins/disk", "move_collection", "Auth_MoveCollection"},
        {"/auth/plugins/disk", "cancel", "Auth_Cancel"},
        {"/auth/plugins/disk", "uninstall_formats_for_plugins", "Auth_UninstallFormatsForPlugins"},
        {"/auth/feedbacks", "create_feedback", "Auth_CreateFeedback"},
        {"/auth/feedbacks", "remove_feedback", "Auth_RemoveFeedback"},
    };
    return sTable;
}

void Register(const std::string& wireName, Factory factory)
{
    // Erasing instead of storing an empty factory keeps every entry in the map callable, which
    // Make relies on.
    if (factory)
        Factories()[wireName] = std::move(factory);
    else
        Factories().erase(wireName);
}

void RegisterOffers(const std::vector<Offer>& offers)
{
    // If two offers share a wire name, the later one replaces the earlier.
    for (const Offer& offer : offers)
        Register(offer.mWireName, offer.mFactory);
}

void AttachOffers(ZovSrv_Object& object, const std::vector<Offer>& offers)
{
    // The factory is called directly and its result handed on unchecked, so each offer here needs
    // a non-empty factory; calling an empty std::function throws.
    for (const Offer& offer : offers)
        object.AddCommand(offer.mFactory());
}

std::shared_ptr<ZovSrv_Command> Make(const std::string& wireName)
{
    // Uses find because operator[] would insert an empty factory for an unknown name, and the next
    // lookup would then call it.
    const auto found = Factories().find(wireName);
    if (found != Factories().end())
        return found->second(); // null: this process leaves the command out
    return std::make_shared<Auth_StandInCommand>(wireName);
}

void AttachNamed(ZovSrv_Object& object, std::initializer_list<const char*> wireNames)
{
    // A null from Make skips that name only; the names after it are still attached.
    for (const char* wireName : wireNames)
        if (std::shared_ptr<ZovSrv_Command> command = Make(wireName))
            object.AddCommand(std::move(command));
}

void AttachAll(ZovSrv_Object& object, const std::string& path)
{
    for (const Entry& entry : GetTable()) {
        // Compares the text of the whole path, not a prefix: "/auth/plugins/cloud" attaches just
        // "cancel", not the rows under "/auth/plugins/cloud/user". A path with no rows attaches
        // nothing.
        if (path != entry.mPath)
            continue;
        if (std::shared_ptr<ZovSrv_Command> command = Make(entry.mWireName))
            object.AddCommand(std::move(command));
    }
}

} // namespace Auth_ServiceCommands

const char* Auth_StandInCommand::Execute(ZovSrv_Object* /*target*/,
                                         const ZovJsonValue& /*parameters*/,
                                         ZovJsonDocument& /*result*/)
{
    // Leaves the target and the result document untouched, so the error key is the whole answer.
    return ZovErrorKeys::kUnknown;
}
