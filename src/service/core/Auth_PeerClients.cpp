#include "service/core/Auth_PeerClients.h"

#include "foundation/ZovVar.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/core/Auth_ErrorKeys.h"
#include "service/core/Auth_ServiceTrace.h"
#include "service/core/Auth_SrvCloudPlugin.h"

namespace {

void AppendId(ZovJsonDocument& array, const std::string& id)
{
    auto& allocator = array.GetAllocator();
    ZovJsonValue entry(ZovJson::kObjectType);
    ZovJsonValue name("plugin_id", allocator);
    ZovJsonValue value(id, allocator);
    entry.AddMember(name, value, allocator);
    array.PushBack(entry, allocator);
}

} // namespace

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
    ZovClnt_Client::Shutdown();
}

void Auth_DeviceClient::BuildRequest(const std::vector<std::string>& ids,
                                     const Auth_SrvCloudPlugin* plugin, ZovJsonDocument& out)
{
    out.SetArray();
    for (const std::string& id : ids)
        AppendId(out, id);
    if (!plugin)
        return;
    if (!plugin->GetContentOwner().empty())
        AppendId(out, plugin->GetContentOwner());
    for (const std::string& id : plugin->GetDependencies())
        AppendId(out, id);
}

std::optional<std::string> Auth_DeviceClient::InterpretReply(const std::string& error,
                                                             const ZovJsonValue& data)
{
    if (!error.empty())
        return std::string(Auth_ErrorKeys::kDeviceClientError);
    if (ZovVar::GetMember(data, "plugin_used").IsTrue())
        return std::string(Auth_ErrorKeys::kPluginInUseError);
    if (ZovVar::GetMember(data, "recording").IsTrue())
        return std::string(Auth_ErrorKeys::kSessionRecordingError);
    return std::nullopt;
}

void Auth_DeviceClient::GetPluginReloadAvailability(
    const std::vector<std::string>& ids, const std::shared_ptr<Auth_SrvCloudPlugin>& plugin,
    AvailabilityFn completion)
{
    if (!IsConnected()) {
        completion(std::nullopt);
        return;
    }
    ZovJsonDocument request;
    BuildRequest(ids, plugin.get(), request);
    PostCommand(
        Ntwk_URL(kIsPluginUsedPath, false), request,
        [completion = std::move(completion)](const std::string& error, const ZovJsonValue& data) {
            completion(InterpretReply(error, data));
        });
}

void Auth_DeviceClient::GetPluginReloadAvailability(
    const std::string& id, const std::shared_ptr<Auth_SrvCloudPlugin>& plugin,
    AvailabilityFn completion)
{
    GetPluginReloadAvailability(std::vector<std::string>{id}, plugin, std::move(completion));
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
