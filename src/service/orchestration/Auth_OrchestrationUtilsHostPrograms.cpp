// The messages that tell the host programs beside the service (the recording
// application, the DSP mixer engine and the Kelto Meter) that plug-ins
// changed, and ask them whether something may be replaced now.

#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_URL.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/core/Auth_ErrorKeys.h"
#include "service/core/Auth_PeerClients.h"
#include "service/orchestration/Auth_HostProgramSettings.h"
#include "service/orchestration/Auth_OrchestrationUtils.h"
#include "tree/ZovClnt_CommandError.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <memory>

namespace {

constexpr const char* kMeterBundleID = "com.zovra.kelto-meter";
constexpr const char* kMeterURL = "keltometer://rescan";
constexpr const char* kOrlenBundleID = "com.zovra.orlen";
// Two seconds, counted from the reply to the status refresh until the plug-in tree is read.
constexpr std::chrono::microseconds kPluginDataDelay{2'000'000};

// Folds a null and a disconnected client into one null result, so callers need a single test. The
// connection can still drop afterwards; requests that need an answer are covered by their limit.
template <class Client>
std::shared_ptr<Client> ConnectedClient(const std::shared_ptr<Client>& client)
{
    return client && client->IsConnected() ? client : nullptr;
}

// One answer per request: the reply or the end of the limit, whichever comes
// first; the other is dropped.
class OneAnswer {
public:
    // The first call swaps false for true and returns true; each later call finds true and returns
    // false. The flag is a plain bool, so the reply and the limit must both run on the main
    // context.
    [[nodiscard]] bool Take() { return !std::exchange(mAnswered, true); }
    // Runs onLimit at the limit (read at each request) unless an answer was
    // taken before.
    static std::shared_ptr<OneAnswer>
    WithLimit(std::function<void()> onLimit,
              std::chrono::microseconds limit = Auth_HostProgramSettings::ReplyLimit())
    {
        auto answer = std::make_shared<OneAnswer>();
        // The timer is not cancelled when the reply wins. It keeps the answer and whatever onLimit
        // captured alive until the limit, then finds the answer taken and does nothing.
        ZovDispatch::PostOnMainAfter(limit, [answer, onLimit = std::move(onLimit)] {
            if (answer->Take())
                onLimit();
        });
        return answer;
    }

private:
    bool mAnswered = false;
};

// For "pluginNames" and the names A and B this gives {"pluginNames": ["A", "B"]}. The list is
// built with the document's own allocator, because AddMember moves it in rather than copying it.
ZovJsonDocument ObjectWithList(const char* member, const std::vector<std::string>& list)
{
    ZovJsonDocument data;
    data.SetObject();
    ZovJsonValue value;
    ZovVar::FromStringVector(list, value, data.GetAllocator());
    data.AddMember(ZovJson::Value(member, data.GetAllocator()), value, data.GetAllocator());
    return data;
}

// Without the recording application's answer: the update may go on unless
// ORLEN runs.
void AnswerByOrlenRunning(const Auth_OrchestrationUtils::CanUpdateCompletion& completion)
{
    constexpr const char* kFunction = "CanUpdateApp";
    // Serves both a missing peer and one that did not answer in time. While ORLEN runs and cannot
    // be asked, the update is refused with the device client error.
    if (ZovSystemUtils::IsAppWithBundleIdentifierRunning(kOrlenBundleID)) {
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                       "%s - ORLEN is running. Update is not allowed.", kFunction);
        completion(false, std::string(Auth_ErrorKeys::kDeviceClientError));
    } else {
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                       "%s - ORLEN is not running. Update allowed.", kFunction);
        completion(true, std::nullopt);
    }
}

// The body of commands without parameters. A new document is null, so it has to be made an object
// first.
ZovJsonDocument EmptyObject()
{
    ZovJsonDocument data;
    data.SetObject();
    return data;
}

} // namespace

bool Auth_OrchestrationUtils::NotifyKelto2MeterPluginsChanged()
{
    constexpr const char* kFunction = "NotifyKelto2MeterPluginsChanged";
    // Asked first, so that the URL is sent only to a program that already runs.
    if (!ZovSystemUtils::IsAppWithBundleIdentifierRunning(kMeterBundleID)) {
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                       "%s - Kelto Meter not running, nothing to notify", kFunction);
        return false;
    }
    ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                   "%s - sending %s to the Kelto Meter", kFunction, kMeterURL);
    if (ZovSystemUtils::OpenURLInRunningApplication(kMeterURL, kMeterBundleID))
        return true;
    ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                   "%s - running Kelto Meter cannot take %s, skipped", kFunction, kMeterURL);
    return false;
}

// True means only that the command was sent. The reply comes later, and an error in it is
// broadcast, not returned to the caller.
bool Auth_OrchestrationUtils::NotifyKelto2MixerEnginePluginsChanged(
    const std::shared_ptr<Auth_MixerServerClient>& mixer)
{
    constexpr const char* kFunction = "NotifyKelto2MixerEnginePluginsChanged";
    const auto client = ConnectedClient(mixer);
    if (!client) {
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                       "%s - Kelto-2 mixer engine not connected, nothing to notify", kFunction);
        return false;
    }
    constexpr const char* kPath = "/RescanPlugIns";
    ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                   "%s - sending %s to the Kelto-2 mixer engine", kFunction, kPath);
    client->PostCommand(Ntwk_URL(kPath, false), EmptyObject(),
                        [](const std::string& error, const ZovJsonValue& data) {
                            if (!error.empty())
                                ZovClnt_CommandError::BroadcastCommandError(
                                    "Kelto-2 mixer engine RescanPlugIns failed.\n", error, data);
                        });
    return true;
}

void Auth_OrchestrationUtils::GetKelto2PluginReloadAvailability(
    const std::shared_ptr<Auth_MixerServerClient>& mixer, const std::vector<std::string>& names,
    ReloadCompletion completion)
{
    if (!completion)
        completion = [](const std::optional<std::string>&) {};
    const auto client = ConnectedClient(mixer);
    // Without names nothing can be in use, so the engine is not asked. The completion then runs
    // before this method returns.
    if (!client || names.empty()) {
        completion(std::nullopt);
        return;
    }
    // Held by both the limit and the reply, of which only the one that takes the answer calls it.
    auto shared = std::make_shared<ReloadCompletion>(std::move(completion));
    auto answer = OneAnswer::WithLimit([shared] { (*shared)(std::nullopt); });
    client->PostCommand(Ntwk_URL("/IsPlugInUsed", false), ObjectWithList("pluginNames", names),
                        [shared, answer](const std::string& error, const ZovJsonValue& data) {
                            if (!answer->Take())
                                return;
                            if (!error.empty()) {
                                ZovClnt_CommandError::BroadcastCommandError(
                                    "Kelto-2 mixer engine IsPlugInUsed failed.\n", error, data);
                                (*shared)(std::nullopt);
                                return;
                            }
                            // The tests run from left to right, so the member is read only when it
                            // exists and is a boolean. {"used": true} gives the error; {"used": 1}
                            // or a reply without the member counts as not in use.
                            const bool used = data.IsObject() && data.HasMember("used") &&
                                              data["used"].IsBool() && data["used"].GetBool();
                            if (used)
                                (*shared)(std::string(Auth_ErrorKeys::kPluginInUseError));
                            else
                                (*shared)(std::nullopt);
                        });
}

// Two requests in a row: a status refresh, then, after a pause, the read of the tree. Each has its
// own OneAnswer, so with a limit of 30 s the completion comes after about 62 s at the latest: 30
// for the refresh, 2 of pause, 30 for the read.
void Auth_OrchestrationUtils::GetKelto2PluginData(
    const std::shared_ptr<Auth_MixerServerClient>& client, PluginDataCompletion completion)
{
    // The data would reach nobody, so the engine is not even asked to refresh.
    if (!completion)
        return;
    const ZovJsonValue null;
    if (!client) {
        // Nothing to ask: answered at once rather than never.
        completion(false, null);
        return;
    }
    // Each of the two replies within the limit; a late one is dropped.
    auto shared = std::make_shared<PluginDataCompletion>(std::move(completion));
    auto status = OneAnswer::WithLimit([shared] { (*shared)(false, ZovJsonValue()); });
    client->PostCommand(
        Ntwk_URL("/UpdatePlugInStatus", false), EmptyObject(),
        // The client is held weakly across the wait: one shut down and
        // released meanwhile ends the request.
        [shared, status, weak = std::weak_ptr(client)](const std::string&, const ZovJsonValue&) {
            // Past the limit the completion has already run with false, so the second step must
            // not start. An error in the refresh reply is ignored, and the tree is read all the
            // same.
            if (!status->Take())
                return;
            ZovDispatch::PostOnMainAfter(kPluginDataDelay, [shared, weak] {
                const std::shared_ptr<Auth_MixerServerClient> mixer = weak.lock();
                if (!mixer) {
                    (*shared)(false, ZovJsonValue());
                    return;
                }
                // Started only now, so the pause does not count against the limit of the read.
                auto tree = OneAnswer::WithLimit([shared] { (*shared)(false, ZovJsonValue()); });
                mixer->SendRequest(
                    Ntwk_URL("/plugins?flatvalue=1&levels=2", true),
                    [shared, tree](const std::string& error, const ZovJsonValue& data) {
                        if (tree->Take())
                            (*shared)(error.empty(), data);
                    });
            });
        });
}

void Auth_OrchestrationUtils::PostErrorToDeviceClient(
    const std::shared_ptr<Auth_DeviceClient>& device, const ZovJsonValue& document)
{
    const auto client = ConnectedClient(device);
    // Without a connected peer the record is dropped; it is not kept for a later connection.
    if (!client)
        return;
    constexpr const char* kPath = "/errors/add_error";
    client->PostCommand(
        Ntwk_URL(kPath, false), document, [](const std::string& error, const ZovJsonValue& data) {
            // Leaves before the reply is turned into text, which is needed only for a log line
            // that will be printed.
            if (error.empty() ||
                !ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Error))
                return;
            ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                                   ZovVar::ToJSONString(data, true).c_str(),
                                   "Failed: post %s, error %s", kPath, error.c_str());
        });
}

// Goes from the cheapest answer to the dearest: force, then the name, then the peer, and the
// running check when the peer is missing or silent. The completion runs before this returns unless
// the peer is asked.
void Auth_OrchestrationUtils::CanUpdateApp(const std::shared_ptr<Auth_DeviceClient>& device,
                                           const std::string& name, bool force,
                                           CanUpdateCompletion completion)
{
    constexpr const char* kFunction = "CanUpdateApp";
    if (!completion)
        return;
    // Skips everything below, also the check whether ORLEN runs.
    if (force) {
        completion(true, std::nullopt);
        return;
    }
    std::string upper = name;
    ZovStringUtils::ToUpper(upper);
    // Compared in upper case, so "Orlen" and "orlen" match as well. Any other application is
    // allowed without asking.
    if (upper != "ORLEN") {
        completion(true, std::nullopt);
        return;
    }
    ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info, "%s - check requested",
                   kFunction);
    const auto client = ConnectedClient(device);
    if (!client) {
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                       "%s - device client is null or not connected. Maybe ORLEN is not running.",
                       kFunction);
        AnswerByOrlenRunning(completion);
        return;
    }
    // Moved only after the early answers above, which still call completion directly.
    auto shared = std::make_shared<CanUpdateCompletion>(std::move(completion));
    // A peer that never answers is treated as one that is not there.
    auto answer = OneAnswer::WithLimit(
        [shared] {
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                           "%s - no answer from deviced in time", kFunction);
            AnswerByOrlenRunning(*shared);
        },
        Auth_HostProgramSettings::CanUpdateReplyLimit());
    ZovJsonDocument data;
    data.SetObject();
    // The peer gets the name as the caller spelled it, not the upper-case copy.
    data.AddMember("app_name", ZovJson::Value(name, data.GetAllocator()), data.GetAllocator());
    client->PostCommand(
        Ntwk_URL("/sessions/can_update_app", false), data,
        [shared, answer, name](const std::string& error, const ZovJsonValue&) {
            // After the limit the caller already has its answer from the running check, and a
            // later reply must not give a second one.
            if (!answer->Take())
                return;
            if (error.empty()) {
                ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                               "Auth_SrvCloudApp::CanUpdateApp - deviced says we can update %s",
                               name.c_str());
                (*shared)(true, std::nullopt);
            } else if (error == ZovSrv_ErrorKeys::kInvalidObject) {
                // A peer that does not know the command cannot object, so the update is allowed.
                ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                               "Auth_SrvCloudApp::CanUpdateApp - deviced says it does not know "
                               "this command for %s, probably old version of deviced",
                               name.c_str());
                (*shared)(true, std::nullopt);
            } else {
                // The peer's own error goes only into the log; the caller gets one fixed key for
                // every refusal.
                ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                               "Auth_SrvCloudApp::CanUpdateApp - %s is not allowed - error - %s",
                               name.c_str(), error.c_str());
                (*shared)(false, std::string(ZovSrv_ErrorKeys::kAuthCanNotUpdateApp));
            }
        });
}
