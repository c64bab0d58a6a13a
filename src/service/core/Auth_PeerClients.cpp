/*
 * Connects the service to its two peers when their singletons start, shuts the clients down when
 * they end, and turns the device service's replies into error keys.
 */
#include "service/core/Auth_PeerClients.h"

#include "foundation/ZovVar.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/core/Auth_ErrorKeys.h"
#include "service/core/Auth_ServiceTrace.h"

// The configured port is read once, at construction, and narrowed to 32 bits.
Auth_DeviceClient::Auth_DeviceClient()
    : Auth_DeviceClient(static_cast<int32_t>(ConfigKey_DefaultDevicedPort.Get()))
{
}

Auth_DeviceClient::Auth_DeviceClient(int32_t port)
    : ZovClnt_Client(kClientName, kServiceType, port, true)
{
}

void Auth_DeviceClient::Initialize()
{
    Auth_ServiceTrace::Step("Auth_DeviceClient::Connect");
    Connect();
}

void Auth_DeviceClient::Shutdown()
{
    Auth_ServiceTrace::Step("Auth_DeviceClient::Shutdown");
    // The qualified name selects the base class version; an unqualified call would recurse into
    // this override.
    ZovClnt_Client::Shutdown();
}

std::optional<std::string> Auth_DeviceClient::InterpretReply(const std::string& error,
                                                             const ZovJsonValue& data)
{
    // The order decides which key wins: an error text hides both flags, and a reply with
    // plugin_used and recording both true reports the plug-in as in use.
    if (!error.empty())
        return std::string(Auth_ErrorKeys::kDeviceClientError);
    if (ZovVar::GetMember(data, "plugin_used").IsTrue())
        return std::string(Auth_ErrorKeys::kPluginInUseError);
    if (ZovVar::GetMember(data, "recording").IsTrue())
        return std::string(Auth_ErrorKeys::kSessionRecordingError);
    return std::nullopt;
}

Auth_MixerServerClient::Auth_MixerServerClient()
    : ZovClnt_Client(kClientName, kServiceType, kPort, true)
{
}

void Auth_MixerServerClient::Initialize()
{
    Auth_ServiceTrace::Step("Auth_MixerServerClient::Connect");
    Connect();
}

void Auth_MixerServerClient::Shutdown()
{
    Auth_ServiceTrace::Step("Auth_MixerServerClient::Shutdown");
    ZovClnt_Client::Shutdown();
}
