// The component records of a plug-in or content-package version.

#include "webapi/Auth_Network.h"

#include "foundation/log/ZovLog.h"
#include "tree/ZovSrv_ErrorKeys.h"

namespace {

// Text that tells the passes apart in logs and messages; empty for plug-ins, which have one pass.
// In an error, perHost false means that both passes of a content package have run.
const char* PassSuffix(bool platformIndependent, bool perHost, bool forError)
{
    if (!platformIndependent)
        return "";
    if (forError)
        return perHost ? " (per-host pass)" : " (after per-host + all fallback)";
    return perHost ? " (platform independent, per-host)" : " (platform independent, all)";
}

std::string Describe(int64_t pluginID, const std::string& version)
{
    return "GetComponentData: PluginID: " + std::to_string(pluginID) + ", Version: " + version;
}

} // namespace

void Auth_Network::GetComponentData(int64_t pluginID, const std::string& version,
                                    const std::vector<std::string>& phases,
                                    bool platformIndependent, Completion done) const
{
    // platformIndependent also fills perHost, so a content package starts with the per-host pass
    // while a plug-in starts, and ends, with perHost false.
    GetComponentDataAttempt(pluginID, version, phases, {}, platformIndependent, platformIndependent,
                            Auth_Error(), std::move(done));
}

// Calls itself at most once: only a content package's per-host pass may retry, and the retry
// passes perHost as false. The outcome hangs on how many version records come back and on what the
// earlier pass left in carried.
void Auth_Network::GetComponentDataAttempt(int64_t pluginID, const std::string& version,
                                           const std::vector<std::string>& phases,
                                           const std::vector<std::string>& matches,
                                           bool platformIndependent, bool perHost,
                                           const Auth_Error& carried, Completion done) const
{
    Auth_URLPtr url = GetPluginVersionsURL(pluginID, version);
    for (const std::string& phase : phases)
        url->AddParameter("phase", phase);
    // Gives "mac" for a plug-in and for the per-host pass of a content package, and "all" only for
    // the second pass.
    url->AddParameter("platform", !platformIndependent || perHost ? GetPlatformName() : "all");
    ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                   "GetComponentData - started: cloudPluginID - %lli%s",
                   static_cast<long long>(pluginID),
                   PassSuffix(platformIndependent, perHost, false));

    // Everything is captured by value, as the reply arrives after the caller's references may have
    // ended, and the retry needs the same arguments again.
    auto onVersions = [self = *this, pluginID, version, phases, matches, platformIndependent,
                       perHost, carried, done](ZovJsonDocumentPtr reply, Auth_Error error) {
        const bool retryAll = platformIndependent && perHost;
        if (error.IsError()) {
            if (retryAll) {
                ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                               "GetComponentData: PluginID: %lli, Version: %s \xE2\x80\x94 "
                               "per-host pass errored ('%s'); retrying with ?platform=all",
                               static_cast<long long>(pluginID), version.c_str(),
                               error.mCode.c_str());
                // The error travels along as carried, so that it is not lost if the wider query
                // succeeds but finds nothing.
                self.GetComponentDataAttempt(pluginID, version, phases, matches, true, false, error,
                                             done);
            } else if (done) {
                // A second pass that fails itself reports its own error, even when carried holds
                // an earlier one.
                done(reply, error);
            }
            return;
        }
        // A null reply or one that is not an array counts as 0 and so takes the same path as an
        // empty list.
        const uint32_t count = reply && reply->IsArray() ? reply->Size() : 0;
        const char* suffix = PassSuffix(platformIndependent, perHost, true);
        Auth_Error failure;
        if (count == 1) {
            // The check must precede GetInt64 below, which needs an "id" of that type. A bad id in
            // the per-host pass ends the lookup without trying all platforms.
            if (HasNumericID(&(*reply)[0])) {
                // The completion is handed on as it is, so the caller receives the component
                // array, or that request's error, directly.
                self.GetAPI2Data(
                    self.GetPluginComponentsURL(pluginID, (*reply)[0]["id"].GetInt64(), matches),
                    done, GetArrayData());
                return;
            }
            // Never the components of a version that is not named.
            failure = Auth_Error(ZovSrv_ErrorKeys::kAuthRemoteDataError,
                                 Describe(pluginID, version) +
                                     ", the version record has no valid id" + suffix);
        } else if (count == 0 && retryAll) {
            // An empty answer is no error, so nothing is carried: if the second pass is empty too,
            // the result is kAuthVersionNotFound.
            self.GetComponentDataAttempt(pluginID, version, phases, matches, true, false,
                                         Auth_Error(), done);
            // An empty second pass cannot prove the version missing when the first one never got
            // an answer. If the per-host query failed and "all" gives [], the caller sees the
            // per-host error and not "not found".
            return;
        } else if (count == 0 && carried.IsError()) {
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                           "GetComponentData: PluginID: %lli, Version: %s \xE2\x80\x94 fallback "
                           "also empty; surfacing original per-host error '%s'",
                           static_cast<long long>(pluginID), version.c_str(),
                           carried.mCode.c_str());
            if (done)
                done(reply, carried);
            return;
        } else if (count == 0) {
            failure = Auth_Error(ZovSrv_ErrorKeys::kAuthVersionNotFound,
                                 Describe(pluginID, version) + " is not found" + suffix);
        } else {
            failure = Auth_Error(ZovSrv_ErrorKeys::kAuthRemoteDataError,
                                 Describe(pluginID, version) + ", expected 1 result, instead got " +
                                     std::to_string(count) + " results" + suffix);
        }
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Error, "%s",
                       failure.mMessage.c_str());
        if (done)
            done(reply, failure);
    };
    // Thin builds are tried for plug-ins only. The reply is collected as an array of at most one
    // element, which the count checks above rely on, and no further page is followed.
    GetVersionRecordPreferringThin(url, !platformIndependent, false, std::move(onVersions),
                                   GetArrayDataMax(1));
}
