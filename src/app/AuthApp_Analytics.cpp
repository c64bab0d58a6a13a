/*
 * Keeps the process-wide analytics and cloud logs clients in step with the desktop app object in
 * the served tree, and sends the identify, "App Opened" and "App Quit" messages. Tree listeners do
 * no work themselves: they post a coalesced task to the dispatcher, which looks the app up again
 * through AuthApp_TreeLinks and installs its client as the default. Each half keeps its flags and
 * its listener in one function-local static. For analytics, Initialize must come before
 * RegisterListeners, and no message goes out until registration has run. Listeners have to be
 * removed while the tree links still lead to the objects they were added to.
 */
#include "app/AuthApp_Analytics.h"

#include "app/AuthApp_Trace.h"
#include "cloud/Cloud_Object.h"
#include "cloud/Cloud_Service.h"
#include "foundation/ZovAssert.h"
#include "foundation/ZovTimeUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/audio/ZovDriverManager_OSX.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/system/ZovDaemon.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_Utils.h"
#include "service/served/Auth_SrvCloudApps.h"
#include "telemetry/Cloud_Analytics.h"
#include "telemetry/Cloud_Logs.h"
#include "tree/ZovSrv_Object.h"
#include "tree/ZovSrv_PropertyListener.h"

#include <atomic>

namespace {

constexpr ZovLog_Category kLog = eZovLog_Category_Analytics;
constexpr const char* kAllRecursive = "all_recursive_properties";
constexpr const char* kAll = "all_properties";

// The links are called without a test for an empty function, so a replacement must be callable
// too; returning null is how a link says that its object does not exist. They are evaluated at
// each use, so an object that appears later is found without linking again.
AuthApp_TreeLinks MakeDefaultLinks()
{
    AuthApp_TreeLinks links;
    // The service's user apps folder and desktop app: none until the
    // composition root links the service it made (AuthApp_ServiceRoot).
    links.mCloudAppsFolder = []() -> ZovSrv_Object* { return nullptr; };
    // The account service's served account object; owned by the served tree.
    links.mAccountObject = []() -> ZovSrv_Object* {
        const std::shared_ptr<Cloud_Service> cloud = Cloud_Service::Instance();
        return cloud ? cloud->GetCloudObject().get() : nullptr;
    };
    links.mVadazidApp = []() -> std::shared_ptr<Auth_SrvCloudApp> { return nullptr; };
    return links;
}

// Accepts a null object and answers false, so the listeners can pass on whatever they are given.
bool IsType(ZovSrv_Object* object, const char* type)
{
    return object && object->GetType() == type;
}

// Reports a missing folder both to the log, if that line is enabled, and as a failed assertion. It
// returns afterwards, so callers must cope with having no folder.
void WarnNoFolder(const char* function, const char* file, int line)
{
    if (ZovLog::IsLineEnabled(kLog, eZovLog_Severity_Warn))
        ZovLog::Printf(kLog, eZovLog_Severity_Warn,
                       "%s - quick exiting because no cloud apps folder", function);
    Zov::ReportAssert("false", function, file, line);
    Zov::BreakIfDebuggerAttached();
}

// One listener serves two registrations, on the apps folder and on the account object, and tells
// them apart by the type of the object. An app change leads to a new look at the default client,
// and a change of the account's "signed_in" leads to the identify check.
class AuthApp_AnalyticsCloudAppsListener : public ZovSrv_PropertyListener {
public:
    void PropertyChangedNotification(ZovSrv_Object* object, const std::string&,
                                     const Ntwk_PathComponents&, const std::string& name,
                                     ZovSrv_Visibility, const ZovJsonDocumentPtr&) override
    {
        if (IsType(object, "cloud_app"))
            AuthApp_Analytics::PostUpdateDefaultClient();
        else if (IsType(object, "cloud") && name == "signed_in")
            AuthApp_Analytics::PostCheckIdentify();
    }
    void ChildChanged(ZovSrv_Object* child, const std::string&, const Ntwk_PathComponents&,
                      int32_t) override
    {
        if (IsType(child, "cloud_app"))
            AuthApp_Analytics::PostUpdateDefaultClient();
    }
};

// The cloud logs counterpart: it watches apps only, since signing in or out sends nothing on the
// logs side.
class AuthClnt_CloudAppsListener : public ZovSrv_PropertyListener {
public:
    void PropertyChangedNotification(ZovSrv_Object* object, const std::string&,
                                     const Ntwk_PathComponents&, const std::string&,
                                     ZovSrv_Visibility, const ZovJsonDocumentPtr&) override
    {
        if (IsType(object, "cloud_app"))
            AuthApp_CloudLogs::PostUpdateDefaultClient();
    }
    void ChildChanged(ZovSrv_Object* child, const std::string&, const Ntwk_PathComponents&,
                      int32_t) override
    {
        if (IsType(child, "cloud_app"))
            AuthApp_CloudLogs::PostUpdateDefaultClient();
    }
};

struct AnalyticsState {
    bool mInitialised = false;
    // Owns the listener, while the tree is given only its raw pointer; it must therefore be
    // removed from the tree before this is reset. Non-null also means that registration took
    // place.
    std::shared_ptr<AuthApp_AnalyticsCloudAppsListener> mListener;
    // Set by RegisterListeners even when there was no folder to listen to. It holds back both the
    // identify and the "App Opened" message until then.
    bool mListenersRegistered = false;
    // Lets "App Opened" go out once and "App Quit" only after it. Shutdown leaves it set, so
    // starting again does not send a second "App Opened".
    bool mAppOpenedSent = false;
    // An identify was wanted while it could not be sent; UpdateDefaultClient tries again.
    bool mIdentifyPending = false;
    // Stops repeated identifies within one sign-in; CheckIdentify clears it once the token is
    // gone.
    bool mIdentifySent = false;
    // The counters are shared pointers because PostLimited hands them to the dispatcher along with
    // the task. Each kind of task has its own, so a waiting client update does not hold back an
    // identify check.
    std::shared_ptr<std::atomic<uint32_t>> mUpdatePending =
        std::make_shared<std::atomic<uint32_t>>(0);
    std::shared_ptr<std::atomic<uint32_t>> mIdentifyCheckPending =
        std::make_shared<std::atomic<uint32_t>>(0);
};

AnalyticsState& Analytics()
{
    static AnalyticsState sState;
    return sState;
}

struct CloudLogsState {
    bool mInitialised = false;
    std::shared_ptr<AuthClnt_CloudAppsListener> mListener;
    std::shared_ptr<std::atomic<uint32_t>> mUpdatePending =
        std::make_shared<std::atomic<uint32_t>>(0);
};

CloudLogsState& CloudLogs()
{
    static CloudLogsState sState;
    return sState;
}

// Queues fn with a limit of 1 on the given counter, so a burst of tree changes does not queue one
// update per change. Without a dispatcher the task is dropped, not run on the spot.
void PostLimited(const std::shared_ptr<std::atomic<uint32_t>>& counter, std::function<void()> fn)
{
    if (const std::shared_ptr<ZovDispatch> dispatch = ZovDispatch::Instance())
        static_cast<void>(dispatch->PostLimited(0, counter, std::move(fn), 1)); // coalesced
}

} // namespace

AuthApp_TreeLinks& AuthApp_TreeLinks::Current()
{
    static AuthApp_TreeLinks sLinks = MakeDefaultLinks();
    return sLinks;
}

// Assigns into the existing object, so references obtained earlier from Current stay valid and see
// the default links.
void AuthApp_TreeLinks::Reset()
{
    Current() = MakeDefaultLinks();
}

// ---- analytics

ZovJsonDocument AuthApp_Analytics::AppOpenedPayload()
{
    ZovJsonDocument payload(ZovJson::kObjectType);
    ZovJson::MemoryPoolAllocator& allocator = payload.GetAllocator();
    // The division turns bytes into mebibytes: 17179869184 is sent as 16384.
    payload.AddMember(
        "memory",
        ZovJson::Value(static_cast<int64_t>(ZovSystemUtils::GetPhysicalMemory() / 1048576)),
        allocator);
    payload.AddMember("cores", ZovJson::Value(ZovSystemUtils::GetLogicalCPUCount()), allocator);
    payload.AddMember("model", ZovJson::Value(ZovSystemUtils::GetCPUDescription(), allocator),
                      allocator);
    // A frequency of 0 counts as unknown, and the field is then left out rather than sent as 0.
    if (const uint32_t mhz = ZovSystemUtils::GetCPUFrequencyMHz(); mhz != 0)
        payload.AddMember("clock_speed_mhz", ZovJson::Value(mhz), allocator);
    ZovJson::Value devices(ZovJson::kArrayType);
    {
        ZovDriverManager_OSX manager;
        // Has to be set before Refresh, which is the call that fills the device list read below.
        manager.mSnapshotOnly = true;
        manager.Refresh();
        for (const ZovDriverManager::Device& device : manager.mConnectedDevices) {
            // Built-in devices are not reported; if nothing else is connected, "devices" is sent
            // as an empty array.
            if (device.mCategory == ZovDriverManager::eDeviceCategory_BuiltIn)
                continue;
            ZovJson::Value entry(ZovJson::kObjectType);
            entry.AddMember("name", ZovJson::Value(device.mName, allocator), allocator);
            entry.AddMember(
                "type",
                ZovJson::Value(ZovDriverManager::DeviceCategoryToString(device.mCategory),
                               allocator),
                allocator);
            entry.AddMember("device_id", ZovJson::Value(device.mID, allocator), allocator);
            entry.AddMember("manufacturer", ZovJson::Value(device.mManufacturer, allocator),
                            allocator);
            entry.AddMember("connection", ZovJson::Value(device.mTransport, allocator), allocator);
            entry.AddMember("num_inputs", ZovJson::Value(device.mNumInputs), allocator);
            entry.AddMember("num_outputs", ZovJson::Value(device.mNumOutputs), allocator);
            devices.PushBack(entry, allocator);
        }
    }
    ZovJson::Value appData(ZovJson::kObjectType);
    appData.AddMember("devices", devices, allocator);
    payload.AddMember("app_data", appData, allocator);
    Auth_Utils::AddAnalyticsCommonFields(payload, allocator);
    return payload;
}

void AuthApp_Analytics::PostUpdateDefaultClient()
{
    PostLimited(Analytics().mUpdatePending, [] { UpdateDefaultClient(); });
}

void AuthApp_Analytics::PostCheckIdentify()
{
    PostLimited(Analytics().mIdentifyCheckPending, [] { CheckIdentify(); });
}

// Neither step can send "App Opened" on a first start, because the listeners are not registered
// yet; RegisterListeners posts the update that can. Repeated calls do nothing until Shutdown.
void AuthApp_Analytics::Initialize()
{
    AnalyticsState& state = Analytics();
    if (state.mInitialised)
        return;
    AuthApp_Trace::Add("analytics started");
    PostCheckIdentify();
    UpdateDefaultClient();
    state.mInitialised = true;
}

void AuthApp_Analytics::Shutdown()
{
    AnalyticsState& state = Analytics();
    if (!state.mInitialised)
        return;
    const std::shared_ptr<Cloud_Analytics> client = Cloud_Analytics::GetDefault();
    // "App Quit" is sent only to close an "App Opened" that went out, and only through an active
    // client. It must happen before the default client is cleared below.
    if (state.mAppOpenedSent && client && client->IsActive()) {
        ZovJsonDocument payload(ZovJson::kObjectType);
        ZovJson::MemoryPoolAllocator& allocator = payload.GetAllocator();
        ZovJson::Value features(ZovJson::kArrayType);
        // Only the feature names are sent; their numbers are dropped.
        for (const auto& [number, name] : GetUsedFeatures())
            features.PushBack(ZovJson::Value(name, allocator), allocator);
        ZovJson::Value appData(ZovJson::kObjectType);
        appData.AddMember("features", features, allocator);
        payload.AddMember("app_data", appData, allocator);
        Auth_Utils::AddAnalyticsCommonFields(payload, allocator);
        client->SendTrackMessage("App Quit", payload, GetUtcTimeIso8601Ms());
    }
    state.mInitialised = false;
    Cloud_Analytics::SetDefault(nullptr);
    AuthApp_Trace::Add("analytics shut down");
}

// Does nothing before Initialize or when a listener is already in place. If the folder is missing
// no listener is kept, so a later call tries again.
void AuthApp_Analytics::RegisterListeners()
{
    AnalyticsState& state = Analytics();
    if (!state.mInitialised || state.mListener)
        return;
    AuthApp_TreeLinks& links = AuthApp_TreeLinks::Current();
    if (ZovSrv_Object* folder = links.mCloudAppsFolder()) {
        state.mListener = std::make_shared<AuthApp_AnalyticsCloudAppsListener>();
        folder->AddPropertyListener(kAllRecursive, state.mListener.get());
    } else {
        WarnNoFolder("RegisterListeners", "AuthApp_Analytics", 147);
    }
    // The account is watched only if the folder registration created the listener, and not
    // recursively, unlike the folder.
    if (state.mListener)
        if (ZovSrv_Object* account = links.mAccountObject())
            account->AddPropertyListener(kAll, state.mListener.get());
    state.mListenersRegistered = true;
    AuthApp_Trace::Add("analytics listeners");
    // Runs the update once more now that the flag is set, as the app may have been there before
    // the listeners and would cause no notification.
    PostUpdateDefaultClient();
}

void AuthApp_Analytics::UnregisterListeners()
{
    AnalyticsState& state = Analytics();
    if (!state.mListener) {
        AuthApp_Trace::Add("analytics listeners removed");
        return;
    }
    AuthApp_TreeLinks& links = AuthApp_TreeLinks::Current();
    if (ZovSrv_Object* folder = links.mCloudAppsFolder())
        folder->RemovePropertyListener(kAllRecursive, state.mListener.get());
    else
        WarnNoFolder("UnregisterListeners", "AuthApp_Analytics", 176);
    if (ZovSrv_Object* account = links.mAccountObject())
        account->RemovePropertyListener(kAll, state.mListener.get());
    // Released last, after both removals have used its raw pointer.
    state.mListener.reset();
    AuthApp_Trace::Add("analytics listeners removed");
}

void AuthApp_Analytics::UpdateDefaultClient()
{
    const std::shared_ptr<Auth_SrvCloudApp> app = AuthApp_TreeLinks::Current().mVadazidApp();
    // The new client is installed before anything is sent, because both send methods fetch the
    // default client themselves. A missing app clears the default.
    Cloud_Analytics::SetDefault(app ? app->GetCloudAnalytics() : nullptr);
    // A postponed identify goes ahead of "App Opened". For example, a sign-in without an active
    // client sets the pending flag; when the client arrives, this sends the identify first and the
    // opening message after it.
    if (Analytics().mIdentifyPending)
        SendIdentify();
    SendAppOpened();
}

void AuthApp_Analytics::SendAppOpened()
{
    AnalyticsState& state = Analytics();
    const std::shared_ptr<Cloud_Analytics> client = Cloud_Analytics::GetDefault();
    // All conditions are tested before the payload is built, since building it enumerates the
    // audio devices. When one fails nothing is recorded, and the next client update tries again.
    if (state.mAppOpenedSent || !state.mListenersRegistered || !client || !client->IsActive())
        return;
    const ZovJsonDocument payload = AuthApp_Analytics::AppOpenedPayload();
    client->SendTrackMessage("App Opened", payload, GetUtcTimeIso8601Ms());
    state.mAppOpenedSent = true;
}

void AuthApp_Analytics::CheckIdentify()
{
    const std::shared_ptr<Cloud_Service> cloud = Cloud_Service::Instance();
    if (!cloud)
        return;
    AnalyticsState& state = Analytics();
    // No token means signed out: both flags are cleared, so the next interactive sign-in is
    // identified afresh and a postponed identify is not sent for an account that has left.
    if (cloud->GetAuthToken().empty()) {
        state.mIdentifyPending = false;
        state.mIdentifySent = false;
        return;
    }
    // A sign-in that was not interactive sends no identify.
    if (cloud->IsInteractiveSignIn())
        SendIdentify();
}

void AuthApp_Analytics::SendIdentify()
{
    AnalyticsState& state = Analytics();
    if (state.mIdentifySent)
        return;
    const std::shared_ptr<Cloud_Analytics> client = Cloud_Analytics::GetDefault();
    if (state.mListenersRegistered && client && client->IsActive()) {
        client->SendIdentifyMessage("", ZovVar::GetNull(), GetUtcTimeIso8601Ms());
        state.mIdentifyPending = false;
        state.mIdentifySent = true;
    } else {
        // Remembered instead of lost: the next UpdateDefaultClient calls this method again.
        state.mIdentifyPending = true;
    }
}

// Resets the flags and drops the listener without touching the tree or the default client, so a
// listener still registered has to be removed first. The counters are kept, as tasks already
// posted may share them.
void AuthApp_Analytics::ResetForTesting()
{
    AnalyticsState& state = Analytics();
    state.mInitialised = false;
    state.mListener.reset();
    state.mListenersRegistered = false;
    state.mAppOpenedSent = false;
    state.mIdentifyPending = false;
    state.mIdentifySent = false;
}

// ---- cloud logs

void AuthApp_CloudLogs::PostUpdateDefaultClient()
{
    PostLimited(CloudLogs().mUpdatePending, [] { UpdateDefaultClient(); });
}

void AuthApp_CloudLogs::Initialize()
{
    CloudLogsState& state = CloudLogs();
    if (state.mInitialised)
        return;
    AuthApp_Trace::Add("cloud logs started");
    state.mInitialised = true;
    UpdateDefaultClient();
}

void AuthApp_CloudLogs::Shutdown()
{
    CloudLogsState& state = CloudLogs();
    if (!state.mInitialised)
        return;
    state.mInitialised = false;
    // Drops only this reference; the desktop app object may go on holding its own logs client.
    Cloud_Logs::sDefault.reset();
    AuthApp_Trace::Add("cloud logs shut down");
}

// Unlike the analytics version this does not require Initialize to have run. Without a folder no
// listener is kept, so a later call tries again.
void AuthApp_CloudLogs::RegisterListeners()
{
    CloudLogsState& state = CloudLogs();
    if (state.mListener)
        return;
    if (ZovSrv_Object* folder = AuthApp_TreeLinks::Current().mCloudAppsFolder()) {
        state.mListener = std::make_shared<AuthClnt_CloudAppsListener>();
        folder->AddPropertyListener(kAllRecursive, state.mListener.get());
    } else {
        WarnNoFolder("RegisterListeners", "AuthApp_CloudLogs", 96);
    }
    AuthApp_Trace::Add("cloud logs listeners");
    PostUpdateDefaultClient();
}

void AuthApp_CloudLogs::UnregisterListeners()
{
    CloudLogsState& state = CloudLogs();
    if (!state.mListener) {
        AuthApp_Trace::Add("cloud logs listeners removed");
        return;
    }
    if (ZovSrv_Object* folder = AuthApp_TreeLinks::Current().mCloudAppsFolder())
        folder->RemovePropertyListener(kAllRecursive, state.mListener.get());
    else
        WarnNoFolder("UnregisterListeners", "AuthApp_CloudLogs", 119);
    // Comes after the removal, which still needs the pointer.
    state.mListener.reset();
    AuthApp_Trace::Add("cloud logs listeners removed");
}

void AuthApp_CloudLogs::UpdateDefaultClient()
{
    const std::shared_ptr<Auth_SrvCloudApp> app = AuthApp_TreeLinks::Current().mVadazidApp();
    Cloud_Logs::sDefault = app ? app->GetCloudLogs() : nullptr;
    const std::shared_ptr<ZovDaemon> daemon = ZovDaemon::sCurrent;
    Cloud_Logs::SetDefaultAppInfo("Zov_Vadazid", daemon ? daemon->mVersion : "1.0.0.0");
}
