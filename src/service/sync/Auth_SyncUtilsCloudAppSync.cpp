// The cloud app pass: signed in, a chain of web API list requests (the
// account's apps, the platform-independent apps, the universal and thin
// main lists); signed out, the public app files. Both end in the main step,
// which joins the lists into one CloudAppInfo per application, picks the
// version record that applies to this machine and counts the applications
// down to the finish. Everything that touches the state runs on the main
// context.

#include "foundation/ZovAssert.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/sync/Auth_CatalogueJson.h"
#include "service/sync/Auth_SyncLog.h"
#include "service/sync/Auth_SyncUtils.h"
#include "service/sync/Auth_UniversalAndThin.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "webapi/Auth_CloudLink.h"

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace {

using namespace Auth_CatalogueJson;

constexpr const char* kSyncName = "SyncCloudAppsForState";
// Compared with the catalogue name, not the type. This app skips the supported-type check and,
// when signed in, is asked about aggressive updates before its version is filled in.
constexpr const char* kDesktopAppName = "Zov_Vadazid";

// Used twice: as the "type" parameters of the main list request and as the test in
// ChooseAppVersionSource. "node_firmware" is absent because it depends on ConfigKey_EnableNodeHw;
// both users add it themselves, so a change to that rule has to be made in both places.
const std::set<std::string>& SupportedTypes()
{
    static const std::set<std::string> types = {"orlen_app",
                                                "orlen_play_app",
                                                "pellin_app",
                                                "pellin_firmware",
                                                "zovfx_firmware",
                                                "unified_app",
                                                "kelto2",
                                                "kelto_console_app",
                                                "kelto2_driver",
                                                "kelto2_driverclient",
                                                "zov_mixer_helper_app",
                                                "zov_services_app",
                                                "zov_labs_ui",
                                                "pellin_max_firmware",
                                                "zovc_onboarding_app",
                                                "zov_assistant_app",
                                                "zov_mcp_app",
                                                "zovnet_clients_lib",
                                                "orlen_builder_sdk"};
    return types;
}

bool IsDeveloperPhaseType(const std::string& type)
{
    return type == "orlen_builder_sdk";
}

// Stands for success where a step expects an error argument: code and message are empty.
Auth_Error NoError()
{
    return Auth_Error(std::string(), std::string(), Auth_Error::kSeverityMajor);
}

// A failed list (an error, or a reply without error and without a
// document) ends the pass at once; what the folders showed stays. True when
// it did.
bool EndedByFailedList(const ZovJsonDocumentPtr& reply, const Auth_Error& error,
                       const CloudAppSyncStatePtr& state, const char* format)
{
    // Success needs both no error and a document. Callers dereference the reply straight after a
    // false result, so this test is what keeps them from reading a null one.
    if (!error.IsError() && reply)
        return false;
    const std::string message = error.IsError() ? error.mMessage : std::string("no data");
    Auth_SyncLog::Both(eZovLog_Severity_Warn, state->mContextName, format, message.c_str());
    // Both fields must be set before the finish, which reads them to mark the folders and to
    // decide against pruning. A reply that simply has no data leaves the key empty.
    state->mListFailed = true;
    state->mListErrorKey = error.IsError() ? error.mCode : std::string();
    Auth_SyncUtils::FinishCloudAppsSync(state);
    return true;
}

// Sends one list request and runs step with its answer on the main context. The step is a plain
// function, so all it needs travels in its arguments; the captured state pointer keeps the state
// alive from one request of the chain to the next.
void StartList(const Auth_URLPtr& url, const CloudAppSyncStatePtr& state, const std::string& phases,
               void (*step)(const ZovJsonDocumentPtr&, const Auth_Error&,
                            const CloudAppSyncStatePtr&, const std::string&))
{
    state->mWebApi.GetAPI2Data(
        url,
        [state, phases, step](ZovJsonDocumentPtr reply, Auth_Error error) {
            ZovPostToMain(state->mDispatch, [state, phases, step, reply = std::move(reply), error] {
                step(reply, error, state, phases);
            });
        },
        Auth_Network::GetArrayData());
}

// Replaces the value in place, or adds the member at the end.
void Put(ZovJsonDocument& object, const char* name, ZovJsonValue value)
{
    // Needs a JSON object; ProcessAllAppsResult turns any other value into an empty object before
    // it calls this.
    const auto found = object.FindMember(name);
    if (found != object.MemberEnd())
        found->value = value;
    else
        object.AddMember(ZovJsonValue(name, object.GetAllocator()), value, object.GetAllocator());
}

// ---- the per-application steps

struct AppContext {
    // Shared with the state's mProcessedApps, so what a version completion fills in here is what
    // the finish publishes.
    std::shared_ptr<CloudAppInfo> mInfo;
    CloudAppSyncStatePtr mState;
    // Serves the log lines alone; the requests do not read it from here.
    std::string mPhases;
    // When empty, the version is requested from the web API, or counted as missing in public mode.
    ZovJsonDocumentPtr mVersionRecord;
    bool mPlatformIndependent = false;
    bool mPublicMode = false;
};

// Must run exactly once for each application in the list, on success and on failure alike, or the
// pass would not finish. With three applications the counter goes 3, 2, 1, 0 and the third call
// finishes. The test for more than 0 keeps the unsigned counter from wrapping, and a surplus call
// from finishing again.
void CountDown(const AppContext& app, const char* step)
{
    const CloudAppSyncStatePtr& state = app.mState;
    Auth_SyncLog::Authlib(eZovLog_Severity_Debug, "%s - appID = %lld, counter will be %d", step,
                          static_cast<long long>(app.mInfo->mAppID),
                          static_cast<int>(state->mOutstandingApps) - 1);
    if (state->mOutstandingApps > 0 && --state->mOutstandingApps == 0)
        Auth_SyncUtils::FinishCloudAppsSync(state);
}

// The common end of the version routes for supported applications. On failure the info keeps what
// the app record gave it and stays in mProcessedApps, so the application is still published and
// not pruned; the error itself goes no further than the log.
void LatestVersionCompletion(const AppContext& app, bool aggressive,
                             const ZovJsonDocumentPtr& record, const ZovJsonDocumentPtr& versions,
                             Auth_Error error)
{
    CloudAppInfo& info = *app.mInfo;
    if (record && record->IsObject()) {
        // A null JSON value stands for a version list that was not delivered, since
        // FillFromVersionRecord is given a reference.
        static const ZovJsonValue sNoVersions;
        info.FillFromVersionRecord(*record, versions ? *versions : sNoVersions, aggressive,
                                   std::chrono::system_clock::now());
        Auth_SyncLog::Both(eZovLog_Severity_MoreInfo, app.mState->mContextName,
                           "%s: app='%s', id=%lld, phases=%s, ver=%s, context:", kSyncName,
                           info.mName.c_str(), static_cast<long long>(info.mAppID),
                           app.mPhases.c_str(),
                           ZovStringUtils::ParseVersion(info.mVersion).c_str());
    } else {
        // A record that is absent or no object, yet came without an error, is given one so that
        // the log line has a cause to show.
        if (!error.IsError())
            error = Auth_Error(ZovSrv_ErrorKeys::kAuthRemoteDataError, "data is invalid",
                               Auth_Error::kSeverityMajor);
        // The detail document is built only for the log, so its cost is skipped when that level is
        // off.
        if (Auth_SyncLog::IsEnabled(eZovLog_Severity_MoreInfo)) {
            ZovJsonDocument detail;
            detail.SetObject();
            auto& allocator = detail.GetAllocator();
            detail.AddMember("context", ZovJsonValue(app.mState->mContextName, allocator),
                             allocator);
            ZovJsonValue errorValue;
            if (const ZovJsonDocumentPtr errorJSON = error.ToJSON())
                errorValue.CopyFrom(*errorJSON, allocator);
            detail.AddMember("error", errorValue, allocator);
            Auth_SyncLog::Both(eZovLog_Severity_MoreInfo, ZovVar::ToJSONString(detail),
                               "%s: app='%s', id=%lld, phases=%s failed:", kSyncName,
                               info.mName.c_str(), static_cast<long long>(info.mAppID),
                               app.mPhases.c_str());
        }
    }
    CountDown(app, "latestVersionCompletion");
}

// Takes the first route that applies: a record already chosen from the lists, then failure in
// public mode, then a web API request. The first two complete before this returns, the counter
// included, so the whole pass can end inside this call.
void AppVersionStep(const AppContext& app, bool aggressive)
{
    if (app.mVersionRecord) {
        LatestVersionCompletion(app, aggressive, app.mVersionRecord, nullptr, NoError());
        return;
    }
    if (app.mPublicMode) {
        LatestVersionCompletion(app, aggressive, nullptr, nullptr,
                                Auth_Error(ZovSrv_ErrorKeys::kAuthRemoteDataError,
                                           "public app JSON has no latest_version",
                                           Auth_Error::kSeverityMajor));
        return;
    }
    Auth_SyncLog::Authlib(eZovLog_Severity_Debug,
                          "processAllAppsResult - appID = %lld, calling GetLatestAppVersions",
                          static_cast<long long>(app.mInfo->mAppID));
    // The second argument is true for applications that depend on the platform; the third is true
    // for "orlen_builder_sdk" alone.
    app.mState->mWebApi.GetLatestAppVersions(
        app.mInfo->mAppID, !app.mPlatformIndependent, IsDeveloperPhaseType(app.mInfo->mType),
        [app, aggressive](ZovJsonDocumentPtr record, ZovJsonDocumentPtr versions,
                          Auth_Error error) {
            LatestVersionCompletion(app, aggressive, record, versions, std::move(error));
        });
}

// Records of a list whose id is no positive 64-bit integer (2^64, -1, null,
// a text, none) are left out, with one warning for the list and pass.
class SkippedIds {
public:
    // Keeps the pointer and not a copy, so the text must outlive this object; the callers pass
    // literals.
    explicit SkippedIds(const char* list) : mList(list) {}
    // The record's id, or 0 (counted) when it is no positive integer.
    int64_t Take(const ZovJsonValue& record, const char* name)
    {
        const ZovJsonValue* id = Member(record, name);
        // 0 is refused along with negative numbers, which leaves 0 free to mean "skipped" for the
        // callers.
        if (id && id->IsInt64() && id->GetInt64() > 0)
            return id->GetInt64();
        // The first bad id is kept as the sample for the warning and later ones are just counted.
        // Ids of -1, "x" and a missing one give a count of 3 and the sample -1.
        if (mCount++ == 0)
            mFirst = id ? ZovVar::ToJSONString(*id, false) : "none";
        return 0;
    }
    void Warn(const CloudAppSyncStatePtr& state) const
    {
        if (mCount > 0)
            Auth_SyncLog::Both(eZovLog_Severity_Warn, state->mContextName,
                               "%s: skipping %zu record(s) of %s whose id is not a positive "
                               "integer, the first %s, context:",
                               kSyncName, mCount, mList, mFirst.c_str());
    }

private:
    const char* mList;
    size_t mCount = 0;
    std::string mFirst;
};

// ---- the main step

void ProcessAllAppsResult(const ZovJsonDocumentPtr& reply, const Auth_Error& error,
                          const CloudAppSyncStatePtr& state, const std::string& phases)
{
    // Where the signed-in and signed-out routes meet. Joins the main list with the user records,
    // registers one info per application and starts its version step; the countdown then finishes
    // the pass.
    if (EndedByFailedList(
            reply, error, state,
            "SyncCloudAppsForState: got error '%s' precessing all folder for context:"))
        return;
    std::map<int64_t, ZovJsonDocumentPtr> list;
    SkippedIds skipped("/apps");
    ForEachElement(*reply, [&](const ZovJsonValue& element) {
        // An element that is no object is dropped without being counted; one with an unusable id
        // is counted for the warning.
        if (element.IsObject() && skipped.Take(element, "id") != 0)
            Auth_SyncUtils::NormaliseAppRecord(element, state->mUserRecords, state->mPublicMode,
                                               list);
    });
    skipped.Warn(state);
    // Owned applications that the main list did not bring are added from the user record alone, so
    // that ownership is enough to have them published.
    for (const auto& [appID, user] : state->mUserRecords) {
        if (list.count(appID) != 0 || !user)
            continue;
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
            ZovLog::PrintfWithText(
                eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                "Consider if user was granted plugin with insufficient permissions to view it.",
                "%s: Permissions Error.  %lld exists in '/user/apps', but not '/apps'.",
                "operator()", static_cast<long long>(appID));
        ZovJsonDocumentPtr entry = Copy(*user);
        if (!entry->IsObject())
            entry->SetObject();
        // In a user record "app_id" is the catalogue id and "id" the user app id. Both are read
        // from the untouched record, since the copy's "id" is overwritten next: "app_id" 7 with
        // "id" 900 becomes "id" 7 with "user_app_id" 900.
        const int64_t catalogueID = Int64(*user, "app_id");
        const int64_t userAppID = Int64(*user, "id");
        Put(*entry, "id", ZovJsonValue(catalogueID));
        Put(*entry, "user_app_id", ZovJsonValue(userAppID));
        if (!Member(*entry, "latest_version"))
            Put(*entry, "latest_version", ZovJsonValue());
        list[appID] = std::move(entry);
    }
    // With no application there is nothing to count down, so the finish has to be called directly.
    if (list.empty()) {
        Auth_SyncUtils::FinishCloudAppsSync(state);
        return;
    }
    Auth_SyncLog::Authlib(eZovLog_Severity_Debug,
                          "processAllAppsResult - initializing counter to %d",
                          static_cast<int>(list.size()));
    // Set to the full size before the loop, because many applications complete inside it. If it
    // grew one by one, the first immediate completion would reach 0 and finish the pass too early.
    // This way 0 can come at the last entry at the earliest, and the loop walks a local list that
    // the state's reset does not touch.
    state->mOutstandingApps = static_cast<uint32_t>(list.size());

    for (const auto& [appID, entry] : list) {
        auto info = std::make_shared<CloudAppInfo>(appID);
        info->FillFromAppRecord(*entry);
        // Registered before its version is known and before the support check, so unsupported
        // applications and those whose version request fails are also published and kept from
        // pruning.
        state->mProcessedApps[appID] = info;
        const Auth_SyncUtils::AppVersionSource source =
            Auth_SyncUtils::ChooseAppVersionSource(*info, *entry, *state);
        AppContext app{
            info, state, phases, source.mRecord, source.mPlatformIndependent, state->mPublicMode};
        if (!source.mSupported) {
            Auth_SyncLog::Both(eZovLog_Severity_MoreInfo, state->mContextName,
                               "%s: app='%s', id=%lld is not supported, context:", kSyncName,
                               info->mName.c_str(), static_cast<long long>(appID));
            // An unsupported application was included in the counter, so it must be counted down
            // here as well.
            CountDown(app, "processAllAppsResult");
            continue;
        }
        // The answer has to arrive before the version step, because the aggressive flag is an
        // input of FillFromVersionRecord. In public mode the question is skipped and the flag is
        // false.
        if (!state->mPublicMode && info->mName == kDesktopAppName) {
            Auth_SyncLog::Authlib(
                eZovLog_Severity_Debug,
                "processAllAppsResult - appID = %lld, calling VerifyCurrentAppVersion",
                static_cast<long long>(appID));
            state->mWebApi.VerifyCurrentAppVersion(
                static_cast<int32_t>(appID), info->mName, [app](bool aggressive) {
                    Auth_SyncLog::Authlib(
                        eZovLog_Severity_Debug,
                        "processAllAppsResult - appID = %lld, VerifyCurrentAppVersion completion",
                        static_cast<long long>(app.mInfo->mAppID));
                    AppVersionStep(app, aggressive);
                });
            continue;
        }
        AppVersionStep(app, false);
    }
}

void PostMainStep(const CloudAppSyncStatePtr& state, const std::string& phases,
                  ZovJsonDocumentPtr reply, Auth_Error error)
{
    ZovPostToMain(state->mDispatch,
                  [state, phases, reply = std::move(reply), error = std::move(error)] {
                      ProcessAllAppsResult(reply, error, state, phases);
                  });
}

// ---- the signed-in chain

void PlatformIndependentStep(const ZovJsonDocumentPtr& reply, const Auth_Error& error,
                             const CloudAppSyncStatePtr& state, const std::string& phases)
{
    // Second step of the signed-in chain, or the first under an active command-line filter. Stores
    // the platform-independent records and then requests the main lists, so the records are in
    // place when ProcessAllAppsResult chooses versions.
    if (EndedByFailedList(
            reply, error, state,
            "SyncCloudAppsForState: got error '%s' precessing platform-independent for "
            "context:"))
        return;
    SkippedIds skipped("the platform-independent /apps");
    ForEachElement(*reply, [&](const ZovJsonValue& element) {
        // Copied, because the reply's document is not kept after this step while the records are
        // read in the main step.
        if (const int64_t id = element.IsObject() ? skipped.Take(element, "id") : 0; id != 0)
            state->mPlatformIndependentRecords[id] = Copy(element);
    });
    skipped.Warn(state);

    Auth_URLPtr url = state->mWebApi.GetAppsURL();
    for (const std::string& type : SupportedTypes())
        url->AddParameter("type", type);
    // Follows the same key as ChooseAppVersionSource, so the type is requested under the same
    // condition as it is accepted.
    if (ConfigKey_EnableNodeHw.Get())
        url->AddParameter("type", "node_firmware");
    // In command-line mode the wanted names narrow the request; with no names it stays
    // unrestricted.
    if (const auto service = state->mService.lock(); service && Auth_Service::IsCliMode())
        for (const std::string& name : service->GetCliSyncFilter().mAppNames)
            url->AddParameter("name", name);
    std::weak_ptr<CloudAppSyncState> weak = state;
    // Two callbacks: the first files a thin version under its application id and does nothing once
    // the state has gone; the second takes the main reply, holds the state strongly and leads to
    // the main step.
    Auth_UniversalAndThin::RequestUniversalAndThinLists(
        state->mDispatch, state->mWebApi, url, state->mContextName, kSyncName,
        [weak](int64_t id, ZovJsonDocumentPtr latest) {
            if (const auto held = weak.lock())
                held->mThinLatestVersions[id] = std::move(latest);
        },
        [state, phases](ZovJsonDocumentPtr mainReply, Auth_Error mainError) {
            PostMainStep(state, phases, std::move(mainReply), std::move(mainError));
        });
}

void UserFolderStep(const ZovJsonDocumentPtr& reply, const Auth_Error& error,
                    const CloudAppSyncStatePtr& state, const std::string& phases)
{
    // First step of the normal signed-in chain. A failure here ends the pass before any other list
    // is requested.
    if (EndedByFailedList(
            reply, error, state,
            "SyncCloudAppsForState: got error '%s' processing user folder for context:"))
        return;
    SkippedIds skipped("/user/apps");
    ForEachElement(*reply, [&](const ZovJsonValue& element) {
        // Keyed by "app_id", the catalogue id, and not by the record's own "id", so that the main
        // step can match owned applications with main-list elements.
        if (const int64_t appID = element.IsObject() ? skipped.Take(element, "app_id") : 0;
            appID != 0)
            state->mUserRecords[appID] = Copy(element);
    });
    skipped.Warn(state);
    StartList(Auth_SyncUtils::GetPlatformIndependentAppsURL(state->mWebApi), state, phases,
              &PlatformIndependentStep);
}

// ---- the signed-out files

void StartSignedOut(const CloudAppSyncStatePtr& state, const std::string& phases)
{
    // No base URL means there is no public catalogue to read. That is not a failed list:
    // mListFailed is left as it is, so the finish may prune applications from earlier passes.
    const std::string base = Auth_SyncUtils::GetSignedOutCatalogueBaseURL(state->mWebApi);
    if (base.empty()) {
        Auth_SyncLog::Both(eZovLog_Severity_Info, state->mContextName,
                           "%s: not signed in, finishing sync for context:", kSyncName);
        Auth_SyncUtils::FinishCloudAppsSync(state);
        return;
    }
    Auth_SyncLog::Both(eZovLog_Severity_Info, state->mContextName,
                       "%s: not signed in, reading the public app JSON from %s for context:",
                       kSyncName, base.c_str());
    // Set before the files are fetched, because the main step reads it to add the analytics base
    // URL, to skip the aggressive-update question and to avoid version requests.
    state->mPublicMode = true;
    const std::vector<std::string> urls =
        Auth_SyncUtils::GetPublicAppFileURLs(base, Auth_Network::GetPlatformName());
    // Nothing to ask means the catalogue is unknown and not empty, so the pass is marked as failed
    // and the finish keeps every app.
    if (urls.empty()) {
        state->mListFailed = true;
        Auth_SyncUtils::FinishCloudAppsSync(state);
        return;
    }
    Auth_SyncUtils::FetchPublicFiles(
        state->mWebApi, urls, kSyncName, "app", state->mContextName,
        [state, phases](const ZovJsonDocumentPtr& joined, bool anyFetched) {
            // One fetched file is enough for the pass to count as good. When none came back, the
            // main step still runs, but the mark set here keeps the finish from pruning.
            if (!anyFetched)
                state->mListFailed = true;
            PostMainStep(state, phases, joined, NoError());
        });
}

} // namespace

// Decides from the lists already read and sends no request. Three outcomes: not supported, a
// copied record, or supported without a record.
Auth_SyncUtils::AppVersionSource
Auth_SyncUtils::ChooseAppVersionSource(const CloudAppInfo& info, const ZovJsonValue& record,
                                       const CloudAppSyncState& state)
{
    AppVersionSource source;
    const char* name = info.mName.c_str();
    // The desktop app passes by the type check and the platform-independent list, whatever its
    // type says, and goes straight to the universal and thin comparison.
    if (info.mName != kDesktopAppName) {
        const bool supported = SupportedTypes().count(info.mType) != 0 ||
                               (info.mType == "node_firmware" && ConfigKey_EnableNodeHw.Get());
        if (!supported) {
            source.mSupported = false;
            return source;
        }
        if (IsPlatformIndependentAppType(info.mType)) {
            source.mPlatformIndependent = true;
            // Only that list's record counts for these types. When it has none, mRecord stays
            // empty and the "latest_version" of the main-list entry is not used in its place.
            const auto found = state.mPlatformIndependentRecords.find(info.mAppID);
            const ZovJsonValue* latest =
                found != state.mPlatformIndependentRecords.end() && found->second
                    ? Member(*found->second, "latest_version")
                    : nullptr;
            if (latest) {
                Auth_SyncLog::Authlib(
                    eZovLog_Severity_Debug,
                    "app = %s, using latest_version information (platform independent)", name);
                source.mRecord = Copy(*latest);
            } else {
                Auth_SyncLog::Authlib(eZovLog_Severity_Debug,
                                      "app = %s, NOT using latest_version information", name);
            }
            return source;
        }
    }
    // The universal record comes with the entry, the thin one from the separate list stored under
    // the same id; either may be missing.
    const ZovJsonValue* universal = Member(record, "latest_version");
    const auto thinFound = state.mThinLatestVersions.find(info.mAppID);
    const ZovJsonValue* thin = thinFound != state.mThinLatestVersions.end() && thinFound->second
                                   ? thinFound->second.get()
                                   : nullptr;
    auto [chosen, thinChosen] = Auth_Network::PickNewerVersionRecord(universal, thin);
    // When the comparison picks neither, the entry's "latest_version" is taken as it stands,
    // whatever its JSON type. With no such member chosen stays null, and the source is returned
    // without a record.
    if (!chosen) {
        chosen = universal;
        thinChosen = false;
    }
    if (chosen && thinChosen) {
        Auth_SyncLog::Authlib(
            eZovLog_Severity_Info,
            "app = %s, using latest_version information: version %s, thin binary (%s)%s", name,
            Text(*chosen, "version").c_str(), Text(*chosen, "platform").c_str(),
            Auth_Network::HasNumericID(universal) ? "" : ", no universal record");
    } else if (chosen) {
        Auth_SyncLog::Authlib(eZovLog_Severity_Debug,
                              "app = %s, using latest_version information: universal", name);
    } else {
        Auth_SyncLog::Authlib(eZovLog_Severity_Debug,
                              "app = %s, NOT using latest_version information", name);
        return source;
    }
    // A copy, because chosen points into the caller's list or the state. The desktop app still
    // needs its record when VerifyCurrentAppVersion answers, and the caller's list may have gone
    // by then.
    source.mRecord = Copy(*chosen);
    return source;
}

// Picks one of three entries to the pass: the public files, the filtered chain or the full
// signed-in chain.
void Auth_SyncUtils::RunCloudAppSync(const CloudAppSyncStatePtr& state)
{
    const std::string phases = ConfigKey_7030888283863666812.Get();
    const auto service = state->mService.lock();
    // A service that has gone counts as signed out. When this is true the service pointer is set,
    // so the filter below is read without another check.
    const bool signedIn = service && service->IsAccountSignedIn();
    if (!signedIn) {
        StartSignedOut(state, phases);
        return;
    }
    const Auth_Service::CliSyncFilter& filter = service->GetCliSyncFilter();
    // An active command-line filter skips the account's list. This run then adds no user records,
    // and the main step treats the named applications as not owned.
    if (Auth_Service::IsCliMode() && filter.mActive) {
        Auth_URLPtr url = GetPlatformIndependentAppsURL(state->mWebApi);
        // The names are added here for the platform-independent list; PlatformIndependentStep adds
        // them again to its own URL for the main lists.
        for (const std::string& name : filter.mAppNames)
            url->AddParameter("name", name);
        StartList(url, state, phases, &PlatformIndependentStep);
        return;
    }
    // The full chain in order: account, platform-independent, main. The account's list comes first
    // because the main step needs the user records to build its entries.
    StartList(state->mWebApi.GetUserAppsURL(), state, phases, &UserFolderStep);
}
