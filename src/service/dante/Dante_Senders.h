#pragma once
// The control and query messages the Dante client sends to a device over the
// ConMon link: the ten device requests, GPIO controls and the maker's node
// message. Each is built with the kit and handed to the send queue of the
// given service's ConMon host; without a service (null) or a ConMon host
// nothing is sent. Main context only.

#include <array>
#include <cstdint>
#include <string>

class Dante_Service;

namespace Zov {

// The request kinds of send_device_request.
enum EDanteDeviceDeviceRequest : uint32_t {
    eDanteDeviceRequest_QueryC1 = 0,
    eDanteDeviceRequest_Query1008 = 1,
    eDanteDeviceRequest_Identify = 2,
    eDanteDeviceRequest_GpioRefresh = 3,
    eDanteDeviceRequest_Reboot = 4,
    eDanteDeviceRequest_Query81 = 5,
    eDanteDeviceRequest_SetSampleRate = 6,
    eDanteDeviceRequest_SetGpioOutputs = 7,
    eDanteDeviceRequest_Query13 = 8,
    eDanteDeviceRequest_Query21 = 9,
};

} // namespace Zov

// The congestion delay every control and query of the client carries (the
// upgrade control carries 0).
constexpr uint32_t kDanteCongestionDelay = 1'000'000;

// Sends one request to the named device; kinds past 9 send nothing.
void SendDeviceRequest(Dante_Service* service, const std::string& device, uint32_t request,
                       uint32_t parameter);
// An Audinate GPIO control of one state: the lines of mask set to values.
void SendGpioControl(Dante_Service* service, const std::string& device, uint32_t mask,
                     uint32_t values);
void SetGpioLine(Dante_Service* service, const std::string& device, int line, bool on);
void SetGainZMatrix(Dante_Service* service, const std::string& device, int32_t gain,
                    int32_t zmatrix);
// The maker's node message: kind 2 sets gain and zmatrix, any other kind
// asks the node to report them. A gain over 65 or a zmatrix over 15
// (negative ones included) sends nothing.
void SendNodeMessage(Dante_Service* service, const std::string& device, int kind, int32_t gain,
                     int32_t zmatrix);
void RequestNodeGain(Dante_Service* service, const std::string& device);
// The two bytes that mark this process's node messages, made once (and
// again while the first byte is 0).
std::array<uint8_t, 2> GetNodeMessageId();
