/*
 * Keeps one configuration-service client alive for the owning service and carries data both ways.
 * Initialize makes the client, sets its event handler and connects; Shutdown undoes this and may
 * be repeated. Events pass through PostAdapters, which filters them by flag and posts a copy to
 * the main context, where the texts become UTF-8 and reach the service. In the other direction an
 * adapter name becomes UTF-16 and goes to the client.
 */
#include "service/dante/Dante_ConMonMgrHost.h"

#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/dante/Dante_Log.h"
#include "service/dante/Dante_Service.h"
#include "service/dante/Dante_TextConversion.h"

Dante_ConMonMgrHost::Dante_ConMonMgrHost(std::weak_ptr<Dante_Service> service)
    : mService(std::move(service))
{
}

Dante_ConMonMgrHost::~Dante_ConMonMgrHost()
{
    Shutdown();
}

void Dante_ConMonMgrHost::Initialize()
{
    // A client that exists is kept even when its connection failed, so trying again needs a
    // Shutdown first.
    if (mManager)
        return;
    mManager = std::make_unique<Dante_ConMonMgr>(mService, ConfigKey_EnableDanteOverWifi.Get());
    // The handler holds the service weakly, not the host: the kit may call
    // it while the host is being replaced.
    mManager->SetClientEventHandler(
        [service = mService](const Dante_ConMonMgr::ClientEvent& event) {
            PostAdapters(service, event);
        });
    // Connects only after the handler is set, so events that arrive during the connection already
    // have a receiver.
    mConnected = mManager->InitializeCMMConnection();
}

void Dante_ConMonMgrHost::Shutdown()
{
    if (mManager) {
        mManager->Shutdown();
        mManager.reset();
    }
    mConnected = false;
}

int Dante_ConMonMgrHost::SetNetworkAdapter(const std::string& name)
{
    if (!mManager)
        return Dante_ConMonMgr::kNoClient;
    std::u16string wide;
    if (!Dante_Utf8ToUtf16(name, wide)) {
        // No interface has a name that is not text.
        DANTE_WARN("Unknown interface \"%s\"!\n", "?");
        return Dante_ConMonMgr::kUnknownInterface;
    }
    return mManager->SetPrimaryInterface(wide);
}

Dante_ConMonMgrHost::AdapterInfo
Dante_ConMonMgrHost::ToAdapterInfo(const Dante_ConMonMgr::ClientEvent& event)
{
    AdapterInfo info;
    if (!Dante_Utf16ToUtf8(event.primary, info.primary)) {
        DANTE_WARN("Dante_ConMonMgrHost: the primary adapter's name is not text, dropped");
        info.primary.clear();
    }
    for (const auto& [name, value] : event.adapters) {
        std::string key;
        std::string text;
        if (!Dante_Utf16ToUtf8(name, key) || !Dante_Utf16ToUtf8(value, text)) {
            DANTE_WARN("Dante_ConMonMgrHost: an adapter's name is not text, dropped");
            continue;
        }
        info.adapters.emplace(std::move(key), std::move(text));
    }
    return info;
}

void Dante_ConMonMgrHost::ClientEvent_HostCB(const Dante_ConMonMgr::ClientEvent& event) const
{
    PostAdapters(mService, event);
}

void Dante_ConMonMgrHost::PostAdapters(const std::weak_ptr<Dante_Service>& service,
                                       const Dante_ConMonMgr::ClientEvent& event)
{
    if (!(event.flags & (Dante_ConMonMgr::kOptionsChanged | Dante_ConMonMgr::kStateChanged)))
        return;
    const std::shared_ptr<Dante_Service> owner = service.lock();
    if (!owner)
        return;
    // The event is copied into the closure because the caller's reference may end before the main
    // context runs it. The service is locked again there, as it may have gone in the meantime.
    owner->PostOnMain([event, weak = service] {
        const AdapterInfo info = ToAdapterInfo(event);
        if (const std::shared_ptr<Dante_Service> target = weak.lock())
            target->SetAdapterInfoFromCMM(info.primary, info.adapters);
    });
}
