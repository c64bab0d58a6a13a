/*
 * Turns device requests, GPIO changes and node gain settings into ConMon messages and puts them on
 * the send queue of the service's ConMon host. Audinate messages are filled in by the kit,
 * measured by the kit's size call for that kind and passed on by QueueAudinate; node messages are
 * fixed byte arrays that go straight to QueueNodeMessage. The senders return nothing, so a caller
 * cannot tell a dropped message from a queued one. The one thing kept between calls is the node
 * message id.
 */
#include "service/dante/Dante_Senders.h"

#include "foundation/ZovUID.h"
#include "service/dante/Dante_ConMonHost.h"
#include "service/dante/Dante_Devices.h"
#include "service/dante/Dante_Globals.h"
#include "service/dante/Dante_Log.h"
#include "service/dante/Dante_Service.h"
#include "service/dante/kit/Dante_Kit.h"

namespace {

constexpr uint16_t kQueryManfVersions = 0xC1;
constexpr uint16_t kQueryLockStatus = 0x1008;
constexpr uint16_t kQueryIdentify = 0x63;
constexpr uint16_t kQuerySampleRate = 0x81;
constexpr uint16_t kQueryInterfaceStatus = 0x13;
constexpr uint16_t kQueryClockingStatus = 0x21;
constexpr uint32_t kAllGpioLines = 0xFF;
constexpr int32_t kMaxGain = 65;
constexpr int32_t kMaxZMatrix = 15;
// Gains up to this value all go out as 0, and a higher one is lowered by it: 9 gives 0, 10 gives
// 1, 65 gives 56.
constexpr int32_t kGainOffset = 9;

Dante_ConMonHost* ConMonHostOf(Dante_Service* service)
{
    return service ? service->GetConMonHost() : nullptr;
}

void QueueAudinate(Dante_Service* service, const std::string& device,
                   const conmon_audinate_message_t& message, uint16_t size)
{
    if (Dante_ConMonHost* host = ConMonHostOf(service))
        host->QueueControlMessage(device, message.data, size, CONMON_VENDOR_ID_AUDINATE.data);
}

void SendQuery(Dante_Service* service, const std::string& device, uint16_t type)
{
    // The kit is reached through the service, so null has to stop here; QueueAudinate's own check
    // would come too late. With a service but no host, the message is built and then dropped.
    if (!service)
        return;
    conmon_audinate_message_t message{};
    service->Kit().conmon_audinate_init_query_message(&message, type, kDanteCongestionDelay);
    QueueAudinate(service, device, message,
                  service->Kit().conmon_audinate_query_message_get_size(&message));
}

bool IsNode(int32_t type)
{
    return type == Dante_DeviceInfo::kR4Q || type == Dante_DeviceInfo::kT6K;
}

// The four zmatrix bits in reverse order, as the node reads them.
uint8_t ReversedZMatrix(uint32_t zmatrix)
{
    // Bit 0 trades places with bit 3, and bit 1 with bit 2: 5 (0101) becomes 10 (1010). Higher
    // bits are lost.
    return static_cast<uint8_t>((zmatrix & 1) << 3 | (zmatrix & 2) << 1 | (zmatrix & 4) >> 1 |
                                (zmatrix & 8) >> 3);
}

} // namespace

void SendDeviceRequest(Dante_Service* service, const std::string& device, uint32_t request,
                       uint32_t parameter)
{
    // Nothing goes out without a service to send through.
    if (!service)
        return;
    // May be null. Identify then falls back to the plain query, and the GPIO outputs are not sent.
    const std::shared_ptr<Dante_Devices> devices = service->GetDevicesFolder();
    conmon_audinate_message_t message{};
    switch (request) {
    case Zov::eDanteDeviceRequest_QueryC1:
        SendQuery(service, device, kQueryManfVersions);
        return;
    case Zov::eDanteDeviceRequest_Query1008:
        SendQuery(service, device, kQueryLockStatus);
        return;
    case Zov::eDanteDeviceRequest_Identify:
        // The maker's nodes blink their LED; other devices identify
        // themselves.
        if (devices && IsNode(devices->GetDeviceType(device)))
            devices->StartIdentify(device);
        else
            SendQuery(service, device, kQueryIdentify);
        return;
    case Zov::eDanteDeviceRequest_GpioRefresh:
        service->Kit().conmon_audinate_init_gpio_control(&message, kDanteCongestionDelay, 0, 1);
        // Mask and values are both 0, so this control names no line to change; its init arguments
        // also differ from those in SendGpioControl.
        service->Kit().conmon_audinate_gpio_control_state_set_at_index(&message, 0, 0, 0);
        QueueAudinate(service, device, message,
                      service->Kit().conmon_audinate_gpio_control_get_size(&message));
        return;
    case Zov::eDanteDeviceRequest_Reboot:
        service->Kit().conmon_audinate_init_sys_reset_control(&message, kDanteCongestionDelay);
        service->Kit().conmon_audinate_sys_reset_control_set_mode(&message, 0);
        QueueAudinate(service, device, message,
                      service->Kit().conmon_audinate_sys_reset_control_get_size(&message));
        return;
    case Zov::eDanteDeviceRequest_Query81:
        SendQuery(service, device, kQuerySampleRate);
        return;
    case Zov::eDanteDeviceRequest_SetSampleRate:
        service->Kit().conmon_audinate_init_srate_control(&message, kDanteCongestionDelay);
        service->Kit().conmon_audinate_srate_control_set_rate(&message, parameter);
        QueueAudinate(service, device, message,
                      service->Kit().conmon_audinate_srate_control_get_size(&message));
        return;
    case Zov::eDanteDeviceRequest_SetGpioOutputs:
        if (devices)
            SendGpioControl(service, device, kAllGpioLines, parameter);
        return;
    case Zov::eDanteDeviceRequest_Query13:
        SendQuery(service, device, kQueryInterfaceStatus);
        return;
    case Zov::eDanteDeviceRequest_Query21:
        SendQuery(service, device, kQueryClockingStatus);
        return;
    default:
        return;
    }
}

void SendGpioControl(Dante_Service* service, const std::string& device, uint32_t mask,
                     uint32_t values)
{
    // Covers a null service as well as a missing host, and must come before the kit is used.
    if (!ConMonHostOf(service))
        return;
    conmon_audinate_message_t message{};
    service->Kit().conmon_audinate_init_gpio_control(&message, kDanteCongestionDelay, 1, 1);
    service->Kit().conmon_audinate_gpio_control_state_set_at_index(&message, 0, mask, values);
    QueueAudinate(service, device, message,
                  service->Kit().conmon_audinate_gpio_control_get_size(&message));
}

void SetGpioLine(Dante_Service* service, const std::string& device, int line, bool on)
{
    SendGpioControl(service, device, 1U << line, static_cast<uint32_t>(on) << line);
}

void SetGainZMatrix(Dante_Service* service, const std::string& device, int32_t gain,
                    int32_t zmatrix)
{
    // Logged before the range check, so the line may show values that SendNodeMessage then drops.
    DANTE_LOG(eZovLog_Severity_MoreInfo,
              "SetGainZMatrix for %s = (gain = %d, zmatrix = 0x%x):", device.c_str(), gain,
              static_cast<unsigned>(zmatrix));
    SendNodeMessage(service, device, 2, gain, zmatrix);
}

void SendNodeMessage(Dante_Service* service, const std::string& device, int kind, int32_t gain,
                     int32_t zmatrix)
{
    Dante_ConMonHost* host = ConMonHostOf(service);
    if (!host)
        return;
    // The casts let one comparison catch both ends: -1 becomes 4294967295 and fails like any gain
    // over 65.
    if (static_cast<uint32_t>(gain) > kMaxGain || static_cast<uint32_t>(zmatrix) > kMaxZMatrix)
        return;
    if (kind == 2) {
        const std::array<uint8_t, 2> id = GetNodeMessageId();
        // The last four bytes vary: the id, the zmatrix and the gain. Gain 30 with zmatrix 5 ends
        // in 0x4A (0x40 with the reversed bits 0x0A) and 21.
        const uint8_t bytes[10] = {
            1,
            2,
            0,
            0x06,
            0,
            0x04,
            id[0],
            id[1],
            static_cast<uint8_t>(0x40 | ReversedZMatrix(static_cast<uint32_t>(zmatrix))),
            static_cast<uint8_t>(gain <= kGainOffset ? 0 : gain - kGainOffset)};
        host->QueueNodeMessage(device, kind, bytes, sizeof bytes, Dante_GetVendorId());
        return;
    }
    // Gain and zmatrix are not part of this message, though they had to pass the range check;
    // RequestNodeGain passes zeros for that reason.
    const uint8_t bytes[6] = {1, 1, 0, 0, 0, 0};
    host->QueueNodeMessage(device, kind, bytes, sizeof bytes, Dante_GetVendorId());
}

void RequestNodeGain(Dante_Service* service, const std::string& device)
{
    SendNodeMessage(service, device, 1, 0, 0);
}

std::array<uint8_t, 2> GetNodeMessageId()
{
    // Kept for the life of the process. A first byte of 0 means "not made
    // yet", so an id is never kept with one: were it, every later use would
    // make a new id, and the node's echoes of our own messages would no
    // longer be known as ours.
    static const std::array<uint8_t, 2> id = [] {
        // Draws new UIDs until the first byte is not 0; the second byte may be 0. The static
        // initializer runs once, even if several threads arrive together.
        for (;;) {
            const ZovUID uid = ZovUID::Generate();
            if (uid.Bytes()[0] != 0)
                return std::array<uint8_t, 2>{uid.Bytes()[0], uid.Bytes()[1]};
        }
    }();
    return id;
}
