#include "service/core/Auth_Utils.h"

#include "foundation/ZovVar.h"
#include "runtime/system/ZovDaemon.h"
#include "runtime/system/ZovSystemUtils.h"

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
