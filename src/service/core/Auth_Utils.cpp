#include "service/core/Auth_Utils.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovVar.h"
#include "runtime/system/ZovDaemon.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/core/Auth_SrvPluginBase.h"

#include <algorithm>

void Auth_Utils::AddAnalyticsCommonFields(ZovJsonValue& properties,
                                          ZovJson::MemoryPoolAllocator& allocator,
                                          const std::optional<std::string>& appId,
                                          const std::optional<std::string>& appVersion)
{
    if (!properties.IsObject())
        properties.SetObject();
    const std::shared_ptr<ZovDaemon> daemon = ZovDaemon::sCurrent;
    auto set = [&](const char* name, const std::string& text) {
        properties.RemoveMember(name);
        properties.AddMember(ZovJson::Value(name, allocator), ZovJson::Value(text, allocator),
                             allocator);
    };
    set("zov_app_id", appId.value_or("Zov_Vadazid"));
    if (appVersion)
        set("app_version", *appVersion);
    else if (daemon)
        set("app_version", daemon->mVersion);
    if (daemon)
        set("platform", ZovDaemon::GetPlatformName());
    set("os_version", ZovSystemUtils::GetOSVersionString());
}

void Auth_Utils::SyncCloudAndDiskCollectionMaster(const std::shared_ptr<Auth_SrvPluginBase>& left,
                                                  const std::shared_ptr<Auth_SrvPluginBase>& right)
{
    if (!left || !right)
        return;
    const std::string leftMaster = left->GetCollectionMaster();
    const std::string rightMaster = right->GetCollectionMaster();
    if (leftMaster.empty())
        left->SetCollectionMaster(rightMaster, nullptr);
    else if (rightMaster.empty())
        right->SetCollectionMaster(leftMaster, nullptr);
    else
        ZOV_ASSERT(leftMaster == rightMaster);
}

bool Auth_Utils::IsOrlenComponentWithWrappers(const std::string& type)
{
    return type == "orlencomponent_with_wrappers";
}

bool Auth_Utils::DoesNotContain(const std::vector<std::string>& list, const std::string& text)
{
    return !list.empty() && std::find(list.begin(), list.end(), text) == list.end();
}
