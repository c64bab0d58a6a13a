/*
 * Starts and stops the ConMon client and holds outgoing messages until they may go. Senders only
 * add to a queue or to a map of settings; the timer's SendQueuedMessages empties both once mReady
 * is set. Client callbacks that change the host's state do so through posted steps, which hold the
 * service weakly and ask it for its present host. Stop may be followed by another Start, and
 * messages still waiting are kept across the two.
 */
#include "service/dante/Dante_ConMonHost.h"

#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/dante/Dante_ConMon.h"
#include "service/dante/Dante_Devices.h"
#include "service/dante/Dante_Log.h"
#include "service/dante/Dante_Service.h"

#include <cstring>

namespace {

// Copies everything, so the caller's buffers are free after the call. A null body gives an empty
// one whatever the size says; a non-null vendor must have 8 bytes to read.
Dante_ConMonHost::ControlMessage MakeMessage(const std::string& device, const uint8_t* body,
                                             uint16_t size, const uint8_t* vendor)
{
    Dante_ConMonHost::ControlMessage message;
    message.device = device;
    if (body)
        message.body.assign(body, body + size);
    if (vendor)
        std::memcpy(message.vendor, vendor, sizeof message.vendor);
    return message;
}

} // namespace

// The send interval is read from the configuration once, here, and each Start uses that value.
Dante_ConMonHost::Dante_ConMonHost(std::weak_ptr<Dante_Service> service,
                                   std::weak_ptr<ZovDispatch> dispatch)
    : mService(std::move(service)), mDispatch(std::move(dispatch)),
      mSendInterval(ConfigKey_15115414484953430732.Get()),
      mPendingReady(std::make_shared<std::atomic<uint32_t>>(0))
{
}

Dante_ConMonHost::~Dante_ConMonHost()
{
    Stop();
}

void Dante_ConMonHost::Start()
{
    if (mConMon)
        return;
    // A new client has to report ready before anything is sent, even if the previous one had.
    mReady = false;
    mConMon = std::make_unique<Dante_ConMon>(mService);
    // All handlers are set before Initialize, which starts connecting. These two capture this, so
    // Stop has to clear them.
    mConMon->SetReadyHandler([this] { ConMonReady_HostCB(); });
    mConMon->SetConnectFailedHandler([this] { ShutdownConMon_HostCB(); });
    mConMon->SetMessageHandler(
        [weak = mService](const std::string& device, uint16_t channelType, uint16_t direction,
                          const std::vector<uint8_t>& head, const std::vector<uint8_t>& body) {
            const std::shared_ptr<Dante_Service> service = weak.lock();
            if (const std::shared_ptr<Dante_Devices> devices =
                    service ? service->GetDevicesFolder() : nullptr)
                devices->HandleMonitoringMessage(device, channelType, direction, head, body);
        });
    mConMon->Initialize();
    mSendTimer = std::make_unique<ZovDispatchTimer>(
        0, [this] { SendQueuedMessages(); }, // stopped before the host goes
        std::chrono::duration_cast<std::chrono::microseconds>(mSendInterval));
    DANTE_INFO("ConMon system running\n");
}

void Dante_ConMonHost::Stop()
{
    // The timer goes first, so no tick meets a client half taken down. Shutdown then comes before
    // reset: the client's destructor does nothing of its own, and the callback table would
    // otherwise keep a pointer to a deleted object.
    mSendTimer.reset();
    if (mConMon) {
        mConMon->SetReadyHandler(nullptr);
        mConMon->SetConnectFailedHandler(nullptr);
        mConMon->SetMessageHandler(nullptr);
        mConMon->Shutdown();
        mConMon.reset();
    }
    DANTE_INFO("ConMon system shutdown\n");
}

void Dante_ConMonHost::QueueControlMessage(const std::string& device, const uint8_t* body,
                                           uint16_t size, const uint8_t* vendor)
{
    mQueue.push_back(MakeMessage(device, body, size, vendor));
}

void Dante_ConMonHost::QueueNodeMessage(const std::string& device, int kind, const uint8_t* body,
                                        uint16_t size, const uint8_t* vendor)
{
    // Queries share the ordered queue and are each sent. A setting replaces the one waiting for
    // its device: three settings between two ticks send only the third.
    if (kind == kNodeQuery)
        mQueue.push_back(MakeMessage(device, body, size, vendor));
    else
        mNodeSettings[device] = MakeMessage(device, body, size, vendor);
}

void Dante_ConMonHost::SendQueuedMessages()
{
    if (!mConMon || !mReady)
        return;
    // The queue goes first, so node settings get only what it leaves of the request limit.
    while (!mQueue.empty() && mConMon->CanSendRequest()) {
        const ControlMessage& message = mQueue.front();
        static_cast<void>(
            mConMon->SendControlMessage(message.device, message.body, message.vendor, "other"));
        // Removed whether or not the send succeeded, so a refused message is not tried again. It
        // must come after the send, which still uses the reference to the front.
        mQueue.pop_front();
    }
    // Sent devices are collected and erased afterwards, because erasing inside the loop would
    // invalidate its iterator. Devices not reached before the limit wait for the next tick.
    std::vector<std::string> sent;
    for (const auto& [device, message] : mNodeSettings) {
        if (!mConMon->CanSendRequest())
            break;
        static_cast<void>(
            mConMon->SendControlMessage(device, message.body, message.vendor, "gain/ZMatrix"));
        sent.push_back(device);
    }
    for (const std::string& device : sent)
        mNodeSettings.erase(device);
}

void Dante_ConMonHost::ConMonReady_HostCB()
{
    const std::shared_ptr<ZovDispatch> dispatch = mDispatch.lock();
    if (!dispatch)
        return;
    // Called for each registration answer; the shared counter and the limit of 1 keep a burst from
    // queuing more than one step.
    static_cast<void>(dispatch->PostLimited(
        0, kReadyDelay, mPendingReady,
        [weak = mService] {
            // The service's host when the step runs: this one may have
            // stopped and another taken its place.
            const std::shared_ptr<Dante_Service> service = weak.lock();
            Dante_ConMonHost* host = service ? service->GetConMonHost() : nullptr;
            const std::shared_ptr<Dante_Devices> devices =
                service ? service->GetDevicesFolder() : nullptr;
            if (!host || !devices)
                return;
            DANTE_WARN("ConMon Ready - Updating Devices Info\n");
            host->mReady = true;
            devices->RequestAllDeviceProperties();
        },
        1));
}

void Dante_ConMonHost::ShutdownConMon_HostCB()
{
    const std::shared_ptr<ZovDispatch> dispatch = mDispatch.lock();
    if (!dispatch)
        return;
    // Posted, not done at once: this runs inside a member function of the client, and Stop would
    // delete that client while it is still executing.
    dispatch->Post(0, [weak = mService] {
        const std::shared_ptr<Dante_Service> service = weak.lock();
        if (Dante_ConMonHost* host = service ? service->GetConMonHost() : nullptr) {
            DANTE_WARN("Could not connect ConMon client - aborting\n");
            host->Stop();
        }
    });
}
