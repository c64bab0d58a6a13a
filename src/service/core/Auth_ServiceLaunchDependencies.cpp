// The facade's hold of the launch folder's factory, which the orchestration
// room implements and the composition root hands in.

#include "service/core/Auth_Service.h"

void Auth_Service::SetLaunchDependencyFactory(std::shared_ptr<Auth_LaunchDependencyFactory> factory)
{
    mLaunchDependencyFactory = std::move(factory);
}

std::shared_ptr<Auth_LaunchDependencyFactory> Auth_Service::GetLaunchDependencyFactory() const
{
    return mLaunchDependencyFactory;
}
