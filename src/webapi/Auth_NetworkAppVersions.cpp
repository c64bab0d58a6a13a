// The latest app version in the phases this machine follows, its recent,
// branch and internal versions, one version record, and aggressive update.

#include "webapi/Auth_Network.h"

#include "foundation/log/ZovLog.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "tree/ZovSrv_ErrorKeys.h"

namespace {

// Gives 0 for a record that is not an object, has no "id", or holds it as text, a fraction or a
// number outside the signed 64-bit range. An id given as the string "12" therefore counts as
// missing, and callers can treat 0 as "names no version".
int64_t RecordID(const ZovJson::Value& record)
{
    // Has to come before the member lookup, which is meant for objects only: a list element may be
    // any JSON value.
    if (!record.IsObject())
        return 0;
    const auto it = record.FindMember("id");
    return it != record.MemberEnd() && it->value.IsInt64() ? it->value.GetInt64() : 0;
}

} // namespace

// "developer_beta" has no branch of its own and shares the last return with every unknown name. A
// mistyped or empty name thus gives beta and final but never "developer_dev", unlike
// GetPhasesFrom, which widens to all its phases on an unknown name.
std::vector<std::string> Auth_Network::GetDeveloperPhasesFrom(const std::string& name)
{
    if (name == "developer_dev" || name == "dev")
        return {"developer_dev", "developer_beta", "developer_final"};
    if (name == "developer_final")
        return {"developer_final"};
    return {"developer_beta", "developer_final"};
}

// Decides from the feature key alone: no request is sent and appID plays no part. The completion
// runs inside this call, so a caller must not hold a lock that its completion takes.
void Auth_Network::VerifyCurrentAppVersion(int32_t /*appID*/, const std::string& appName,
                                           const std::function<void(bool aggressive)>& done) const
{
    const bool aggressive = ConfigKey_1071972766457166709.Get();
    if (aggressive)
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                       "%s aggressive update mode enabled for %s due to feature key",
                       "VerifyCurrentAppVersion", appName.c_str());
    if (done)
        done(aggressive);
}

void Auth_Network::GetAppVersionInfo(int64_t appID, int64_t versionID, Completion done) const
{
    ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info, "%s - appID = %lld",
                   "GetAppVersionInfo", static_cast<long long>(appID));
    // The main-thread form is used so that the completion runs as a later task and not inside this
    // call, even if the request fails at once.
    GetAPI2DataMainThread(GetAppVersionURL(appID, versionID), std::move(done), GetObjectData());
}

// Chains up to three requests, each started from the completion of the one before: the list in the
// followed phases, the branch and internal builds when count is above 0, then the latest version's
// own record. A failure of the first ends the chain, a failure of the second is ignored, and one
// of the third is reported together with the list.
void Auth_Network::GetLatestAppVersions(int64_t appID, bool platformSpecific, bool developerPhases,
                                        AppVersionsCompletion done) const
{
    ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info, "%s - appID = %lld",
                   "GetLatestAppVersions", static_cast<long long>(appID));
    const int64_t configured = ConfigKey_RecentAppVersions.Get();
    // Clamped while still 64 bits wide, so a huge setting cannot wrap in the cast, nor count + 1
    // later on: 5000 becomes 1000, and -3 becomes 0, which turns the recent versions off.
    const uint32_t count =
        configured > 0 ? static_cast<uint32_t>(std::min<int64_t>(configured, 1000)) : 0;
    const std::string phase = ConfigKey_7030888283863666812.Get();
    const std::vector<std::string> phases =
        developerPhases ? GetDeveloperPhasesFrom(phase) : GetPhasesFrom(phase);

    // The latest version's own record, delivered beside the list.
    auto deliver = [self = *this, appID, done](int64_t latestID, ZovJsonDocumentPtr list) {
        self.GetAppVersionInfo(appID, latestID,
                               [done, list](ZovJsonDocumentPtr record, Auth_Error error) {
                                   if (done)
                                       done(record, list, error);
                               });
    };
    auto first = [self = *this, appID, platformSpecific, count, done,
                  deliver](int64_t latestID, ZovJsonDocumentPtr list, Auth_Error error) {
        // A failed latest query is the answer: it is not hidden behind the
        // branch and internal builds.
        if (error.IsError()) {
            if (done)
                done(nullptr, nullptr, error);
            return;
        }
        // With count 0 the query asked for a single record, which serves only to learn the latest
        // id, so the list is dropped and recent stays null.
        if (count == 0) {
            deliver(latestID, nullptr);
            return;
        }
        // The error is left unnamed on purpose: without these builds the caller still gets the
        // latest version and its recent list.
        auto second = [latestID, list, deliver](int64_t, ZovJsonDocumentPtr more, Auth_Error) {
            if (list && list->IsArray() && more && more->IsArray())
                for (uint32_t i = 0; i < more->Size(); ++i)
                    list->PushBack(ZovJson::Value((*more)[i], list->GetAllocator()),
                                   list->GetAllocator());
            deliver(latestID, list);
        };
        self.GetLatestAppVersionsForPhases(appID, platformSpecific,
                                           {"branch", "internal_dev", "internal_final"}, count,
                                           true, std::move(second));
    };
    // Ordered by version, so index 0 is the highest version and not the one uploaded last; the
    // branch and internal query above orders by creation instead.
    GetLatestAppVersionsForPhases(appID, platformSpecific, phases, count, false, std::move(first));
}

void Auth_Network::GetLatestAppVersionsForPhases(int64_t appID, bool platformSpecific,
                                                 const std::vector<std::string>& phases,
                                                 uint32_t count, bool orderByCreatedAt,
                                                 AppVersionListCompletion done) const
{
    // Used in the log lines only; with an empty phases list the query carries no phase filter at
    // all.
    const std::string firstPhase = phases.empty() ? std::string() : phases.front();
    for (const ZovLog_Category category : {eZovLog_Category_Authlib, eZovLog_Category_TraceSync})
        ZovLog::Printf(category, eZovLog_Severity_MoreInfo, "%s: appID=%lld, phase=%s",
                       "GetLatestAppVersionsForPhases", static_cast<long long>(appID),
                       firstPhase.c_str());
    Auth_URLPtr url = GetAppVersionsOrderedURL(appID, orderByCreatedAt);
    if (platformSpecific)
        url->AddParameter("platform", GetPlatformName());
    for (const std::string& phase : phases)
        url->AddParameter("phase", phase);

    // Turns the list into the pair of latest id and list. Only element 0 has its id checked here,
    // as it alone supplies latestID.
    auto onList = [appID, firstPhase, done](ZovJsonDocumentPtr list, Auth_Error error) {
        // A latest record without a valid id names no version: no data.
        if (!error.IsError() && list && list->IsArray() && list->Size() > 0 &&
            RecordID((*list)[0]) != 0) {
            if (done)
                done(RecordID((*list)[0]), list, error);
            return;
        }
        // A request's own error is passed on unchanged; only a successful reply that is empty, not
        // an array or led by a record without an id gets this code.
        if (!error.IsError())
            error = Auth_Error(ZovSrv_ErrorKeys::kAuthRemoteDataError, "no data available");
        for (const ZovLog_Category category :
             {eZovLog_Category_Authlib, eZovLog_Category_TraceSync})
            ZovLog::PrintfWithText(category, eZovLog_Severity_Error, error.mMessage.c_str(),
                                   "GetLatestAppVersionsForPhases: appID=%lld, phase=%s, error=%s, "
                                   "description:",
                                   static_cast<long long>(appID), firstPhase.c_str(),
                                   error.mCode.c_str());
        if (done)
            done(0, nullptr, error);
    };
    // One more than count, for the latest version itself: 5 asks for 6 records, 0 for 1. Thin
    // builds are merged in only when the query is tied to this platform.
    GetVersionListIncludingThin(url, platformSpecific, orderByCreatedAt, count + 1,
                                std::move(onList));
}
