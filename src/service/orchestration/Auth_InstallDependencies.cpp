#include "service/orchestration/Auth_InstallDependencies.h"

#include "runtime/dispatch/ZovDispatchCheck.h"

bool Auth_InstallDependencies::DeclaresDependencies(const ZovJsonValue& data)
{
    return data.IsObject() && data.HasMember("install_dependencies");
}

void Auth_InstallDependencies::QueueDependencies(const ZovJsonValue& /*data*/,
                                                 const std::string& /*itemID*/,
                                                 Completion completion)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    if (completion)
        completion(nullptr);
}
