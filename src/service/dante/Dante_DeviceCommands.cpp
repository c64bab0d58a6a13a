/*
 * Turns JSON commands into work on Dante devices: routing or clearing a receive channel, sending a
 * numbered device request and starting a firmware update. Each Execute checks its input before it
 * acts and returns an error key, or null once the work has been handed on; the result document is
 * left untouched. The two routing commands act on the device they are called on, while the other
 * two take a device name from their parameters and go through a weakly held service. The small
 * readers turn a member of the wrong JSON type into empty text or 0, so range and emptiness checks
 * can double as type checks.
 */
#include "service/dante/Dante_DeviceCommands.h"

#include "foundation/ZovErrorKeys.h"
#include "foundation/ZovVar.h"
#include "foundation/json/JsonGetString.h"
#include "service/dante/Dante_ConMonHost.h"
#include "service/dante/Dante_Device.h"
#include "service/dante/Dante_Devices.h"
#include "service/dante/Dante_Senders.h"
#include "service/dante/Dante_Service.h"
#include "service/dante/kit/Dante_Kit.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

constexpr const char* kRxChannelName = "rx_channel_name";
constexpr const char* kTxDeviceName = "tx_device_name";
constexpr const char* kTxChannelName = "tx_channel_name";
constexpr const char* kName = "name";
constexpr const char* kRequest = "request";
constexpr const char* kUintParam = "uint_param";
constexpr const char* kDeviceName = "device_name";
constexpr const char* kServerIp = "server_ip";
constexpr const char* kServerPort = "server_port";
constexpr const char* kFwFilename = "fw_filename";
constexpr const char* kFwFilesize = "fw_filesize";
constexpr uint16_t kTftp = 2;
// The highest port accepted, so 65535 is refused. With the lower bound of 1 it keeps the later
// cast to 16 bits lossless.
constexpr int32_t kLastPort = 65534;
// The highest request number accepted. An enum value added above it is refused until this constant
// moves too.
constexpr uint32_t kLastRequest = Zov::eDanteDeviceRequest_Query21;

// Parameters that are not an object count as having no members, and HasMember is asked only of an
// object. Presence says nothing about the type: a member of the wrong type passes here and is
// dealt with by the readers below.
bool Has(const ZovJsonValue& parameters, const char* name)
{
    return parameters.IsObject() && parameters.HasMember(name);
}

// A member that is not a string reads as the empty text.
std::string Text(const ZovJsonValue& parameters, const char* name)
{
    const ZovJsonValue& v = ZovVar::GetMember(parameters, name);
    return v.IsString() ? JsonGetString(v) : std::string();
}

// A member that is not a 32-bit integer reads as 0.
int32_t Integer(const ZovJsonValue& parameters, const char* name)
{
    const ZovJsonValue& v = ZovVar::GetMember(parameters, name);
    // 3000000000 does not fit a signed 32-bit integer and so reads as 0, just like a string.
    return v.IsInt() ? v.GetInt() : 0;
}

// Any non-negative integer by its low 32 bits, anything else 0.
uint32_t Unsigned(const ZovJsonValue& parameters, const char* name)
{
    const ZovJsonValue& v = ZovVar::GetMember(parameters, name);
    // Wider values wrap: 4294967297 (2^32 + 1) gives 1, while -1 is not unsigned and gives 0.
    return v.IsUint64() ? static_cast<uint32_t>(v.GetUint64()) : 0;
}

// A service without a kit reaches no device: its commands say so rather
// than answer success for nothing sent.
bool Disabled(const std::weak_ptr<Dante_Service>& weak)
{
    // A service that is already gone counts as not disabled, so each caller has to cope with a
    // null service when it locks again.
    const std::shared_ptr<Dante_Service> service = weak.lock();
    return service && service->IsDisabled();
}

// Null for a null target as well as for an object of another class, so callers need to test only
// the result.
Dante_Device* TargetDevice(ZovSrv_Object* target)
{
    return dynamic_cast<Dante_Device*>(target);
}

} // namespace

void Dante_SubscribeRequest::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(
        GetName(), "Subscribes a Dante receive channel to a transmit channel on another device");
    info.AddStringParameter(kRxChannelName, true, "The receive channel name to subscribe");
    // Both transmit names are declared optional because leaving both out is a valid request that
    // unsubscribes. The rule that they come as a pair cannot be seen here; Execute enforces it.
    info.AddStringParameter(kTxDeviceName, false, "The transmit device name to subscribe to");
    info.AddStringParameter(kTxChannelName, false, "The transmit channel name to subscribe to");
}

const char* Dante_SubscribeRequest::Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                            ZovJsonDocument& /*result*/)
{
    if (!target || !Has(parameters, kRxChannelName))
        return ZovSrv_ErrorKeys::kMissingField;
    // One transmit name without the other is an incomplete request, not an
    // unsubscription.
    const bool device = Has(parameters, kTxDeviceName);
    const bool channel = Has(parameters, kTxChannelName);
    if (device != channel)
        return ZovSrv_ErrorKeys::kMissingField;
    Dante_Device* rx = TargetDevice(target);
    if (!rx)
        return ZovSrv_ErrorKeys::kMissingField;
    // Absent transmit names go on as empty text, which the device takes as an unsubscription. A
    // name of the wrong JSON type also reads as empty and ends the same way.
    rx->SubscribeToChannel(Text(parameters, kRxChannelName),
                           device ? Text(parameters, kTxDeviceName) : std::string(),
                           channel ? Text(parameters, kTxChannelName) : std::string());
    return nullptr;
}

void Dante_UnsubscribeRequest::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(
        GetName(), "Unsubscribes a Dante receive channel from its current transmit channel");
    info.AddStringParameter(kRxChannelName, true, "The receive channel name to unsubscribe");
}

const char* Dante_UnsubscribeRequest::Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                              ZovJsonDocument& /*result*/)
{
    // The cast comes before the null check on the target, which is fine because dynamic_cast of a
    // null pointer gives null.
    Dante_Device* rx = TargetDevice(target);
    if (!target || !Has(parameters, kRxChannelName) || !rx)
        return ZovSrv_ErrorKeys::kMissingField;
    // Two empty transmit names are the device's form of an unsubscription, so both commands share
    // one path.
    rx->SubscribeToChannel(Text(parameters, kRxChannelName), std::string(), std::string());
    return nullptr;
}

void Dante_SendDeviceRequest::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(GetName(), "Sends a control/query request to a Dante device");
    info.AddStringParameter(kName, true, "The Dante device name to send the request to");
    info.AddIntParameter(kRequest, true,
                         "The request type (Zov::EDanteDeviceDeviceRequest enum value)");
    info.AddIntParameter(kUintParam, false,
                         "An optional unsigned integer parameter for the request");
}

const char* Dante_SendDeviceRequest::Execute(ZovSrv_Object* /*target*/,
                                             const ZovJsonValue& parameters,
                                             ZovJsonDocument& /*result*/)
{
    if (Disabled(mService))
        return ZovErrorKeys::kUnknown;
    if (!Has(parameters, kName) || !Has(parameters, kRequest))
        return ZovSrv_ErrorKeys::kMissingField;
    const int32_t request = Integer(parameters, kRequest);
    if (request < 0 || static_cast<uint32_t>(request) > kLastRequest)
        return ZovSrv_ErrorKeys::kInvalidValue;
    // The temporary shared pointer lives until the end of this statement, so the raw pointer stays
    // valid for the whole call. It is null when the service is gone.
    SendDeviceRequest(mService.lock().get(), Text(parameters, kName),
                      static_cast<uint32_t>(request), Unsigned(parameters, kUintParam));
    return nullptr;
}

void Dante_DeviceUpdateFirmware::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(GetName(),
                               "Initiates a firmware update on a Dante device via a TFTP server");
    info.AddStringParameter(kDeviceName, true, "The Dante device name to update");
    info.AddStringParameter(kServerIp, true,
                            "The IP address of the TFTP server hosting the firmware");
    info.AddIntParameter(kServerPort, true, "The port of the TFTP server");
    info.AddStringParameter(kFwFilename, true, "The firmware filename to retrieve from the server");
    info.AddIntParameter(kFwFilesize, true, "The size of the firmware file in bytes");
}

// Works in three stages: check the parameters, build the upgrade message with the kit, then queue
// it and mark the device as updating. A failure in the first two returns before anything is queued
// or marked, and every refusal gives the same error key.
const char* Dante_DeviceUpdateFirmware::Execute(ZovSrv_Object* /*target*/,
                                                const ZovJsonValue& parameters,
                                                ZovJsonDocument& /*result*/)
{
    if (Disabled(mService))
        return ZovErrorKeys::kUnknown;
    for (const char* member : {kDeviceName, kServerIp, kServerPort, kFwFilename, kFwFilesize})
        if (!Has(parameters, member))
            return ZovErrorKeys::kUnknown;
    const std::string device = Text(parameters, kDeviceName);
    const std::string server = Text(parameters, kServerIp);
    const std::string file = Text(parameters, kFwFilename);
    const int32_t port = Integer(parameters, kServerPort);
    const int32_t size = Integer(parameters, kFwFilesize);
    // Wrong types are caught here too, having been read as empty text or 0. A file size above
    // 2147483647 also reads as 0 and is refused.
    if (device.empty() || server.empty() || file.empty() || port < 1 || port > kLastPort ||
        size <= 0)
        return ZovErrorKeys::kUnknown;
    // The zero fill matters: the filename is copied below without its terminator and relies on the
    // zeros already in the record.
    conmon_audinate_upgrade_source_file_t source{};
    // A dotted IPv4 address only: anything else would go out as another
    // address.
    in_addr address{};
    if (::inet_pton(AF_INET, server.c_str(), &address) != 1)
        return ZovErrorKeys::kUnknown;
    // The name must fit the kit's record whole.
    if (file.size() >= sizeof source.filename)
        return ZovErrorKeys::kUnknown;
    source.protocol = kTftp;
    source.port = static_cast<uint16_t>(port);
    // inet_pton leaves the address in network byte order, so it is stored without conversion.
    source.addr_inet = address.s_addr;
    source.file_len = static_cast<uint32_t>(size);
    // The length check above leaves at least one byte of the field unwritten, and that zero byte
    // ends the name.
    std::memcpy(source.filename, file.c_str(), file.size());

    // The message is made with the service's kit; with the service gone
    // there is nobody to send it to.
    const std::shared_ptr<Dante_Service> service = mService.lock();
    if (!service)
        return nullptr;
    Dante_Kit& kit = service->Kit();
    conmon_audinate_message_t message{};
    conmon_message_size_info_t length{};
    const dante_id64_t none{};
    // The calls build on the same message and length, so their order counts. The first one that
    // fails stops the chain, and a half-built message is never queued.
    if (kit.conmon_audinate_init_upgrade_control_v3(&message, &length, 0) != AUD_SUCCESS ||
        kit.conmon_audinate_upgrade_control_set_source_file(&message, &length, &source) !=
            AUD_SUCCESS ||
        kit.conmon_audinate_upgrade_control_set_override(&message, &length, &none, &none) !=
            AUD_SUCCESS)
        return ZovErrorKeys::kUnknown;
    if (Dante_ConMonHost* host = service->GetConMonHost())
        host->QueueControlMessage(device, message.data, length.size,
                                  CONMON_VENDOR_ID_AUDINATE.data);
    // Comes after the message has been queued. A name that has no entry in the folder is passed
    // over there without an error.
    if (const std::shared_ptr<Dante_Devices> devices = service->GetDevicesFolder())
        devices->PutDeviceInUpdateState(device);
    return nullptr;
}
