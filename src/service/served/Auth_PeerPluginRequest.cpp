// The device client's questions about served cloud plug-ins: the request
// names the plug-in's content owner and dependencies, which the served
// object knows, so these operations of the core's peer client live with the
// served objects.

#include "service/core/Auth_PeerClients.h"
#include "service/served/Auth_SrvCloudPlugin.h"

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
