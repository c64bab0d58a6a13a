/*
 * Starts a run of the cloud plug-in or cloud app state through its service's passes, ends a run by
 * handing its completions back, and answers small questions about catalogue types, formats and
 * updates. Start and end form a loop: a pass finishes in a hand-back, and the hand-back is given a
 * callback that enters the pass again with the same state. What a run collects lives in that state
 * object, not here.
 */
#include "service/sync/Auth_SyncUtils.h"

#include "platform/ZovPlatformInfo.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "service/served/Auth_ThinBuilds.h"
#include "service/sync/Auth_SyncHandBack.h"
#include "service/sync/Auth_SyncPasses.h"

#include <algorithm>
#include <set>
#include <utility>

namespace {

const std::set<std::string>& ContentIDs()
{
    static const std::set<std::string> ids = {"console_channel_strip_presets", "orlen_demo_session",
                                              "orlen_hooks"};
    return ids;
}

std::shared_ptr<Auth_Service> ServiceOf(const std::weak_ptr<Auth_Service>& weak)
{
    return weak.lock();
}

} // namespace

void Auth_SyncUtils::SyncCloudPluginsForState(const CloudPluginSyncStatePtr& state)
{
    // The state holds its service weakly; once it has gone, no pass starts and the completions
    // stay in the state.
    if (const auto service = ServiceOf(state->mService))
        service->GetSyncPasses().SyncCloudPlugins(state);
}

void Auth_SyncUtils::SyncCloudAppsForState(const CloudAppSyncStatePtr& state)
{
    if (const auto service = ServiceOf(state->mService))
        service->GetSyncPasses().SyncCloudApps(state);
}

void Auth_SyncUtils::HandBackCloudPlugins(const CloudPluginSyncStatePtr& state)
{
    // Taken out before Reset, so this run's requesters do not depend on what the reset does to the
    // list.
    std::vector<CloudSyncCompletion> taken = std::move(state->mCompletions);
    state->Reset();
    Auth_SyncHandBack::Run("FinishCloudPluginsSync", std::move(taken), state->mCompletions,
                           state->mContextName, [state] { SyncCloudPluginsForState(state); });
}

void Auth_SyncUtils::HandBackCloudApps(const CloudAppSyncStatePtr& state)
{
    std::vector<CloudSyncCompletion> taken = std::move(state->mWaitingCompletions);
    state->Reset();
    Auth_SyncHandBack::Run("FinishCloudAppsSync", std::move(taken), state->mWaitingCompletions,
                           state->mContextName, [state] { SyncCloudAppsForState(state); });
}

bool Auth_SyncUtils::IsContentID(const std::string& text)
{
    return ContentIDs().count(text) != 0;
}

bool Auth_SyncUtils::IsKelto2Type(const std::string& text)
{
    return text == "kelto2";
}

std::vector<Zov::ESDKType> Auth_SyncUtils::ParseSDKTypes(const ZovJsonValue& value)
{
    std::vector<Zov::ESDKType> types;
    if (value.IsString()) {
        types.push_back(StringToSDKType(value.GetString()));
    } else if (value.IsArray()) {
        // An element that is no string still takes a place, as the type of an empty name: ["a", 3]
        // gives two entries. A value that is neither string nor array gives an empty vector.
        for (const ZovJsonValue& element : value.GetArray())
            types.push_back(StringToSDKType(element.IsString() ? element.GetString() : ""));
        if (types.empty())
            types.push_back(Zov::eSDKType_None);
    }
    return types;
}

bool Auth_SyncUtils::HasKelto2Update(const Auth_SrvCloudPluginBase& item)
{
    return IsKelto2Type(item.GetPluginType()) && !item.GetPluginVersion().empty() &&
           item.GetLatestVersionID() != 0;
}

bool Auth_SyncUtils::AnyKelto2PluginUpdate(const Auth_CloudItemsMap& items)
{
    return std::any_of(items.begin(), items.end(), [](const auto& entry) {
        // A null map value is skipped before it is dereferenced.
        return entry.second && HasKelto2Update(*entry.second) &&
               entry.second->IsDownloadAvailable();
    });
}

bool Auth_SyncUtils::IsThinPlatformMatch(const std::vector<std::string>& architectures,
                                         const std::string& platform)
{
    return Auth_ThinBuilds::IsThinPlatformMatch(architectures, platform);
}
