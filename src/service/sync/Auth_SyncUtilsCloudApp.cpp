// The cloud app record of the catalogue sync: the install item type by name,
// the platform-independent list, the normalisation of the main list's
// records, and the end of a pass that turns the records into app objects.

#include "service/sync/Auth_SyncUtils.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/ZovVar.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/core/Auth_ServiceCommands.h"
#include "service/served/Auth_SrvCloudAppsFolder.h"
#include "service/sync/Auth_SyncLog.h"
#include "webapi/Auth_Network.h"

#include <array>
#include <set>

namespace {

// The list both builds the platform-independent request and answers IsPlatformIndependentAppType,
// so a type added here is asked for there and has its version looked up in that request's records.
constexpr std::array<const char*, 8> kPlatformIndependentTypes = {
    "pellin_firmware",    "zovfx_firmware",    "node_firmware",       "zov_labs_ui",
    "zovnet_clients_lib", "orlen_builder_sdk", "pellin_max_firmware", "zovc_onboarding_app"};

// Replaces the value in place, or adds the member at the end.
void SetMember(ZovJsonValue& object, const char* name, const ZovJsonValue& value,
               ZovJsonAllocator& allocator)
{
    // The value must already be a JSON object. The new value is copied with the target's
    // allocator, so it does not depend on the document it came from.
    const auto found = object.FindMember(name);
    if (found != object.MemberEnd())
        found->value.CopyFrom(value, allocator);
    else
        object.AddMember(ZovJsonValue(name, allocator), ZovJsonValue(value, allocator), allocator);
}

// Removes the member keeping the others in their order.
void EraseNamed(ZovJsonValue& object, const char* name)
{
    const auto found = object.FindMember(name);
    if (found != object.MemberEnd())
        object.EraseMember(found);
}

// Gives a pointer into the object, or null when the value is no object or lacks the member. Read
// or copy what it points to before changing the object's members.
const ZovJsonValue* FindMember(const ZovJsonValue& object, const char* name)
{
    if (!object.IsObject())
        return nullptr;
    const auto found = object.FindMember(name);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

} // namespace

int32_t Auth_SyncUtils::GetAppKind(const std::string& name)
{
    // Names match exactly, case included: "Kelto2" gives 5, while "kelto2" is not in the table and
    // gives 0.
    static const std::map<std::string, int32_t> sKinds = {
        {"ORLEN", 1},           {"ORLEN-Play", 1},     {"Zov_Vadazid", 1},
        {"Zov_Assistant", 1},   {"Zov_Services", 1},   {"Zov_Mixer_Helper", 1},
        {"Zov_MCP", 1},         {"kelto-console", 1},  {"Zov_Labs", 2},
        {"ZOVC_Onboarding", 2}, {"zovnet-clients", 2}, {"orlen-builder-sdk", 2},
        {"Kelto2", 5}};
    const auto found = sKinds.find(name);
    return found == sKinds.end() ? 0 : found->second;
}

bool Auth_SyncUtils::IsPlatformIndependentAppType(const std::string& type)
{
    for (const char* known : kPlatformIndependentTypes)
        if (type == known)
            return true;
    return false;
}

Auth_URLPtr Auth_SyncUtils::GetPlatformIndependentAppsURL(const Auth_Network& webApi)
{
    const std::string phasesText = ConfigKey_7030888283863666812.Get();
    // Phases and developer phases are both read from the same configuration text and joined into
    // one list, so a single request covers them.
    std::vector<std::string> phases = Auth_Network::GetPhasesFrom(phasesText);
    for (const std::string& phase : Auth_Network::GetDeveloperPhasesFrom(phasesText))
        phases.push_back(phase);
    Auth_URLPtr url = webApi.GetAppsURLForPhases(phases);
    url->AddParameter("version_platform", "*", true);
    for (const char* type : kPlatformIndependentTypes)
        url->AddParameter("type", type);
    return url;
}

// Builds one list entry in a document of its own, so the entry outlives the reply that element
// belongs to. The source is chosen first (the element or the user record), then "app_data" and, in
// public mode, the analytics base URL are laid over it from the element.
void Auth_SyncUtils::NormaliseAppRecord(const ZovJsonValue& element,
                                        const std::map<int64_t, ZovJsonDocumentPtr>& userRecords,
                                        bool publicMode,
                                        std::map<int64_t, ZovJsonDocumentPtr>& list)
{
    if (!element.IsObject())
        return;
    const ZovJsonValue* idValue = FindMember(element, "id");
    // A missing or non-integer id becomes 0 and the entry would be stored under 0;
    // ProcessAllAppsResult leaves such elements out before calling.
    const int64_t id = idValue && idValue->IsInt64() ? idValue->GetInt64() : 0;
    auto entry = std::make_shared<ZovJsonDocument>();
    ZovJsonAllocator& allocator = entry->GetAllocator();
    const auto user = userRecords.find(id);
    // Without a user record the element itself is the base. The loop folds its flat keys: {"id":
    // 7, "errors_api_key": "k"} becomes {"id": 7, "errors": {"api_key": "k"}}. A flat key that is
    // no string gives an empty "api_key".
    if (user == userRecords.end() || !user->second) {
        entry->CopyFrom(element, allocator);
        for (const auto& [flat, object] :
             {std::pair{"analytics_api_key", "analytics"}, std::pair{"errors_api_key", "errors"},
              std::pair{"logging_api_key", "logging"}}) {
            const ZovJsonValue* key = FindMember(*entry, flat);
            if (!key)
                continue;
            // The key's text is copied into the new object before the flat member is erased,
            // because key points into the entry being changed.
            ZovJsonValue folded(ZovJson::kObjectType);
            folded.AddMember("api_key",
                             ZovJsonValue(key->IsString() ? key->GetString() : "", allocator),
                             allocator);
            EraseNamed(*entry, flat);
            entry->AddMember(ZovJsonValue(object, allocator), folded, allocator);
        }
    } else {
        entry->CopyFrom(*user->second, allocator);
        if (!entry->IsObject())
            entry->SetObject();
        // The user record's own "id" is the user app id, so it must be read before the catalogue
        // id replaces it. For element 7 and a user record with "id" 900, the entry ends with "id"
        // 7 and "user_app_id" 900. An unreadable one gives "user_app_id" 0.
        const ZovJsonValue* userID = FindMember(*entry, "id");
        const int64_t userAppID = userID && userID->IsInt64() ? userID->GetInt64() : 0;
        SetMember(*entry, "id", ZovJsonValue(static_cast<int64_t>(id)), allocator);
        SetMember(*entry, "user_app_id", ZovJsonValue(userAppID), allocator);
        // The element's latest version replaces the one in the user record; when the element has
        // none, whatever the user record held stays.
        if (const ZovJsonValue* latest = FindMember(element, "latest_version"))
            SetMember(*entry, "latest_version", *latest, allocator);
    }
    if (const ZovJsonValue* appData = FindMember(element, "app_data");
        appData && appData->IsObject()) {
        // Works on a copy because element is const. The rules point into that copy, so they are
        // stored in the entry before "compatibility" is erased from it. An "app_data" that is no
        // object leaves the entry's own untouched.
        ZovJsonValue copy(*appData, allocator);
        if (const ZovJsonValue* rules = FindMember(copy, "compatibility");
            rules && rules->IsObject()) {
            SetMember(*entry, "compatibility", *rules, allocator);
            EraseNamed(copy, "compatibility");
        }
        SetMember(*entry, "app_data", copy, allocator);
    }
    // Runs after the folding above, which may have just made the "analytics" object. A "base_url"
    // already present wins, and without an "analytics" object or a non-empty URL text nothing is
    // added.
    if (publicMode) {
        const ZovJsonValue* analyticsURL = nullptr;
        if (const ZovJsonValue* appData = FindMember(element, "app_data"))
            analyticsURL = FindMember(*appData, "analytics_url");
        auto analytics = entry->FindMember("analytics");
        if (analytics != entry->MemberEnd() && analytics->value.IsObject() &&
            !analytics->value.HasMember("base_url") && analyticsURL && analyticsURL->IsString() &&
            analyticsURL->GetStringLength() > 0)
            analytics->value.AddMember("base_url", ZovJsonValue(*analyticsURL, allocator),
                                       allocator);
    }
    // If two elements share an id, the later one replaces the earlier.
    list[id] = std::move(entry);
}

void Auth_SyncUtils::UpdateCloudApp(const Auth_Network& webApi,
                                    const std::shared_ptr<CloudAppInfo>& info,
                                    const std::shared_ptr<Auth_SrvCloudAppsFolder>& folder,
                                    Auth_CloudAppsMap& apps)
{
    if (!info)
        return;
    ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info, "%s: %s %s", "UpdateCloudApp",
                   info->mName.c_str(), info->mVersion.c_str());
    // For a new id the lookup makes an empty slot, which is filled through the reference. Later
    // passes find the same object and refresh it in place, so it is not replaced while its id
    // stays in the map.
    std::shared_ptr<Auth_SrvCloudApp>& app = apps[info->mAppID];
    if (!app) {
        app = std::make_shared<Auth_SrvCloudApp>(info->mAppID, GetAppKind(info->mName), webApi);
        Auth_ServiceCommands::AttachNamed(*app, {"gather_previous_versions", "download", "cancel",
                                                 "sync", "delete", "launch", "terminate",
                                                 "app_launched", "app_onboarding_completed"});
        // The folder is handed a raw pointer while the map keeps the shared one, which is why
        // pruning removes the child from the folder before it erases the map entry.
        if (folder)
            folder->AddChild(app.get());
    }
    app->SetUserAppID(info->mUserAppID);
    app->SetDescription(info->mDescription);
    app->SetName(info->mName);
    app->SetCatalogType(info->mType);
    app->SetVersion(info->mVersion);
    app->SetLatestVersionRecord(info->mLatestVersionRecord);
    // An empty list is not passed on, so previous versions set by an earlier pass stay when this
    // pass brought none. The other setters are called whatever the record holds.
    if (!info->mPreviousVersions.empty())
        app->SetPreviousVersions(info->mPreviousVersions);
    app->SetReleaseNotes(info->mReleaseNotes);
    app->SetPhase(info->mPhase);
    app->SetPlatform(info->mPlatform);
    app->SetInstallURL(info->mInstallURL);
    app->SetUpdateURL(info->mUpdateURL);
    app->SetURLExpiresAt(info->mURLExpiresAt);
    app->SetAggressiveUpdateNeeded(info->mAggressiveUpdateNeeded);
    app->SetLogging(info->mLogging);
    app->SetErrors(info->mErrors);
    app->SetAppMeta(info->mAppMeta);
    app->SetUserMeta(info->mUserMeta);
    app->SetUserData(info->mUserData);
    app->SetConfigData(info->mConfigData);
    app->RefreshInstalledState();
    app->SetAppData(info->mAppData);
    app->SetCompatibility(info->mCompatibility);
    app->SetAnalytics(info->mAnalytics);
}

// Publishes first, then records the pass result, then prunes, and hands back last. Pruning
// compares the maps with mProcessedApps and mUserRecords, so those must be complete by now.
void Auth_SyncUtils::FinishCloudAppsSync(const CloudAppSyncStatePtr& state)
{
    // A call off the main thread is reported, and the method then carries on.
    if (!ZovDispatch::IsMainThread())
        Zov::ReportAssert(ZovDispatchCheck::kMainThreadWithDispatchText, "FinishCloudAppsSync",
                          Zov::FileNameOf(__FILE__), __LINE__);
    Auth_SyncLog::Both(eZovLog_Severity_Info, state->mContextName,
                       "%s: %d total cloud apps, %d user apps, context:", "FinishCloudAppsSync",
                       static_cast<int>(state->mProcessedApps.size()),
                       static_cast<int>(state->mUserRecords.size()));
    const std::shared_ptr<Auth_SrvCloudAppsFolder> allFolder = state->mAllFolder.lock();
    const std::shared_ptr<Auth_SrvCloudAppsFolder> userFolder = state->mUserFolder.lock();
    // An owned application is published twice from the same info: here into the map of all apps,
    // and below into the user's map.
    for (const auto& [id, info] : state->mProcessedApps)
        UpdateCloudApp(state->mWebApi, info, allFolder, *state->mAllApps);
    for (const auto& [id, record] : state->mUserRecords) {
        const auto processed = state->mProcessedApps.find(id);
        // Without a processed app there is no info to publish, so the user record is reported and
        // skipped.
        if (processed == state->mProcessedApps.end()) {
            Zov::ReportAssert("false", "FinishCloudAppsSync", Zov::FileNameOf(__FILE__), __LINE__);
            continue;
        }
        UpdateCloudApp(state->mWebApi, processed->second, userFolder, *state->mUserApps);
    }
    // A pass that could not read its lists knows nothing of what went away,
    // and says so beside "complete": the pass's key, or none after a good one.
    for (const auto& folder : {allFolder, userFolder})
        if (folder)
            folder->SetPassResult(state->mListFailed, state->mListErrorKey);
    if (!state->mListFailed) {
        const auto prune = [&](Auth_CloudAppsMap& apps,
                               const std::shared_ptr<Auth_SrvCloudAppsFolder>& folder, bool user) {
            for (auto entry = apps.begin(); entry != apps.end();) {
                // In the user's map an app must be processed and also owned. If app 7 is still in
                // the catalogue but no longer among the user records, it leaves mUserApps and
                // stays in mAllApps.
                const bool listed = state->mProcessedApps.count(entry->first) != 0 &&
                                    (!user || state->mUserRecords.count(entry->first) != 0);
                if (listed) {
                    ++entry;
                    continue;
                }
                // Detached before the erase below, which drops the map's shared pointer to the
                // app.
                if (folder && entry->second)
                    folder->RemoveChild(entry->second.get());
                // The erase gives the next entry, so the loop advances in one branch or the other
                // and not in its header.
                entry = apps.erase(entry);
            }
        };
        // A pass that did not fail but processed nothing empties both maps here.
        prune(*state->mUserApps, userFolder, true);
        prune(*state->mAllApps, allFolder, false);
    } else {
        Auth_SyncLog::Both(
            eZovLog_Severity_Warn, state->mContextName,
            "%s: a list request failed, keeping every app, context:", "FinishCloudAppsSync");
    }
    // Must stay last: the hand-back resets the state that all the steps above read.
    HandBackCloudApps(state);
}
