/*
 * Keeps one child per registered device in line with the web API's list. Sync decides between
 * emptying the folder, when there is no account token, and sending a request whose reply goes
 * through ParseUserDevices. The children are matched by name, the decimal text of the device id,
 * so known devices are updated in place and keep their objects. The syncing flag is raised before
 * the request and lowered after the reply is applied.
 */
#include "service/served/Auth_SrvUserDevicesFolder.h"

#include "cloud/Cloud_Service.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "service/served/Auth_SrvUserDevice.h"
#include "webapi/Auth_Error.h"
#include "webapi/Auth_Network.h"

#include <charconv>
#include <memory>
#include <set>
#include <utility>

namespace {

// The format must take two strings: the function name, then the text.
void LogError(const char* format, const char* function, const std::string& text)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Error))
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Error, format, function,
                       text.c_str());
}

} // namespace

Auth_SrvUserDevicesFolder::Auth_SrvUserDevicesFolder(std::string name, AccountSource account,
                                                     Auth_Network webApi)
    : Auth_SrvCloudFolder(std::move(name)), mAccount(std::move(account)), mWebApi(std::move(webApi))
{
}

void Auth_SrvUserDevicesFolder::Sync(Completion completion, bool /*force*/)
{
    // No second request is sent, and the completion runs at once, before the running request has
    // answered.
    if (IsSyncing()) {
        if (completion)
            completion();
        return;
    }
    const std::shared_ptr<Cloud_Service> cloud = mAccount ? mAccount() : nullptr;
    if (!cloud || cloud->GetAuthToken().empty()) {
        RemoveAllChildren();
        if (completion)
            completion();
        return;
    }
    SetSyncing(true);
    const std::weak_ptr<Auth_SrvUserDevicesFolder> weak = WeakFromThis<Auth_SrvUserDevicesFolder>();
    mWebApi.GetAPI2DataMainThread(
        mWebApi.GetUserDevicesURL(),
        [weak, completion = std::move(completion)](ZovJsonDocumentPtr reply, Auth_Error error) {
            // The folder may be gone when the reply comes; the completion still runs. It comes
            // last, so it sees the new children and can start another sync.
            if (const auto self = weak.lock()) {
                self->ParseUserDevices(reply, error);
                self->SetSyncing(false);
            }
            if (completion)
                completion();
        },
        Auth_Network::GetArrayData());
}

void Auth_SrvUserDevicesFolder::ParseUserDevices(const ZovJsonDocumentPtr& reply,
                                                 const Auth_Error& error)
{
    // Without a list the devices known stay: an outage must not look like an
    // account without devices.
    if (error.IsError()) {
        LogError("%s - request failed with '%s', keeping the devices", "ParseUserDevices",
                 error.mCode);
        return;
    }
    if (!reply || !reply->IsArray()) {
        LogError("%s - reply is not a list (%s), keeping the devices", "ParseUserDevices",
                 reply ? "wrong type" : "none");
        return;
    }
    std::set<int32_t> seen;
    for (const ZovJsonValue& element : reply->GetArray()) {
        const ZovJsonValue& id = ZovVar::GetMember(element, "id");
        // A record without an integer id gets key 0. The device derives the same 0 for its own
        // name, so a second such record finds and updates the first.
        const int32_t key = id.IsInt() ? id.GetInt() : 0;
        ZovSrv_Object* child = FindChild(std::to_string(key));
        if (auto* device = dynamic_cast<Auth_SrvUserDevice*>(child)) {
            device->Update(element);
        } else {
            const auto made = std::make_shared<Auth_SrvUserDevice>(element);
            AddChild(made.get());
        }
        seen.insert(key);
    }
    // A copy, because RemoveChild changes the folder's own list during the loop.
    const Children children = GetChildren();
    for (const Ptr& child : children) {
        const std::string name = child->GetName();
        int32_t key = 0;
        const auto [end, result] = std::from_chars(name.data(), name.data() + name.size(), key);
        // The whole name must be a number: "12a" stops after 12 and is logged and kept. With ids 7
        // and 9 in the reply, child "8" is removed; an empty list removes every child with a
        // numeric name.
        if (result != std::errc() || end != name.data() + name.size()) {
            LogError("%s - couldn't convert path name '%s' to int", "ParseUserDevices", name);
            continue;
        }
        if (seen.count(key) == 0)
            RemoveChild(child.get());
    }
}
