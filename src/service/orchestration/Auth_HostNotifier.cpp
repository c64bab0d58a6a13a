/*
 * Sorts changed plug-ins by type and tells the host programs concerned. Items of type "kelto2"
 * start a delayed notification; the ids and paths of the others go out at once in a single
 * "/plugins/rescan" command. The delayed part is a chain of posted checks sharing mState: each
 * check either posts the next or ends the chain by telling the meter and the mixer engine. The
 * checks hold the notifier weakly, so a shared_ptr must own it for them to find it.
 */
#include "service/orchestration/Auth_HostNotifier.h"

#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_URL.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "service/core/Auth_PeerClients.h"
#include "service/orchestration/Auth_OrchestrationUtils.h"
#include "tree/ZovClnt_CommandError.h"

Auth_HostNotifier::Auth_HostNotifier(Links links) : mLinks(std::move(links)) {}

void Auth_HostNotifier::SendRescanPlugins(const std::vector<std::string>& ids,
                                          const std::vector<std::string>& paths,
                                          const std::string& defaultType)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    constexpr const char* kFunction = "SendRescanPlugins";
    ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Info, "%s - begin", kFunction);
    std::vector<std::string> nativeIDs;
    std::vector<std::string> nativePaths;
    bool dspTouched = false;
    // ids and paths match by index, so skipping a DSP item drops its path too. With three native
    // ids and two paths, the third id is still listed, without a path.
    for (size_t i = 0; i < ids.size(); ++i) {
        std::string type = defaultType;
        // A type found for the id wins over defaultType, so one call can mix both kinds.
        if (mLinks.mItemType)
            if (std::optional<std::string> found = mLinks.mItemType(ids[i]))
                type = std::move(*found);
        if (type == "kelto2") {
            dspTouched = true;
            continue;
        }
        nativeIDs.push_back(ids[i]);
        if (i < paths.size())
            nativePaths.push_back(paths[i]);
    }
    if (dspTouched)
        ScheduleKelto2MeterNotify();

    const std::shared_ptr<Auth_DeviceClient> client =
        mLinks.mDeviceClient ? mLinks.mDeviceClient() : nullptr;
    if (client && client->IsConnected() && !nativePaths.empty()) {
        ZovJsonDocument data;
        data.SetObject();
        auto& allocator = data.GetAllocator();
        ZovJsonValue idList;
        ZovVar::FromStringVector(nativeIDs, idList, allocator);
        ZovJsonValue pathList;
        ZovVar::FromStringVector(nativePaths, pathList, allocator);
        data.AddMember("plugin_id", idList, allocator);
        data.AddMember("plugin_path", pathList, allocator);
        // The reply handler captures nothing, so it may run after the notifier has gone.
        client->PostCommand(Ntwk_URL("/plugins/rescan", false), data,
                            [](const std::string& error, const ZovJsonValue& reply) {
                                if (!error.empty())
                                    ZovClnt_CommandError::BroadcastCommandError(
                                        "Plugin sync command failed.\n", error, reply);
                            });
    } else if (!nativeIDs.empty()) {
        // Two "false" values in this line mean a client that exists but is not connected.
        ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Info,
                       "%s - failed: Auth_DeviceClient is null = %s, native plugin paths empty "
                       "== %s",
                       kFunction, client ? "false" : "true",
                       nativePaths.empty() ? "true" : "false");
    }
}

void Auth_HostNotifier::ScheduleKelto2MeterNotify()
{
    ZOV_DCHECK_ON_CONTEXT(0);
    // A burst folds into the check already waiting. The retry count is not restarted, so the limit
    // runs from the first call.
    if (mState.mPending)
        return;
    mState.mPending = true;
    mState.mRetries = 0;
    PostCheck();
}

void Auth_HostNotifier::PostCheck()
{
    if (const std::shared_ptr<ZovDispatch> dispatch = mLinks.mDispatch.lock())
        dispatch->Post(ZovDispatch::kMainContextID, kCheckInterval,
                       [weak = weak_from_this()] { Check(weak); });
}

void Auth_HostNotifier::Check(const std::weak_ptr<Auth_HostNotifier>& weak)
{
    const std::shared_ptr<Auth_HostNotifier> self = weak.lock();
    if (!self)
        return;
    const bool pending = self->mLinks.mDspWorkPending && self->mLinks.mDspWorkPending();
    // With checks 2 s apart, work that stays pending is overridden at the 901st check, about 1802
    // s after the schedule call.
    if (pending && self->mState.mRetries < kMaxRetries) {
        ++self->mState.mRetries;
        self->PostCheck();
        return;
    }
    // Cleared before the notifications, so a later schedule call starts a new round.
    self->mState.mPending = false;
    const std::shared_ptr<Auth_MixerServerClient> mixer =
        self->mLinks.mMixerClient ? self->mLinks.mMixerClient() : nullptr;
    static_cast<void>(Auth_OrchestrationUtils::NotifyKelto2MeterPluginsChanged()); // logged inside
    static_cast<void>(
        Auth_OrchestrationUtils::NotifyKelto2MixerEnginePluginsChanged(mixer)); // logged inside
}
