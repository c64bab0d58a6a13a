#pragma once
// The launch folder's factory (the door Auth_LaunchDependencyFactory): each
// application's object gets the links the factory was made with. Made by the
// composition root over the service's dependency host and dispatcher.

#include "service/core/Auth_LaunchDependencyFactory.h"
#include "service/orchestration/Auth_SrvAppLaunchDependencies.h"

class Auth_AppLaunchDependenciesFactory final : public Auth_LaunchDependencyFactory {
public:
    explicit Auth_AppLaunchDependenciesFactory(Auth_SrvAppLaunchDependencies::Links links)
        : mLinks(std::move(links))
    {
    }

    std::shared_ptr<Auth_LaunchDependencyRun> CreateApp(const std::string& name) override
    {
        return Auth_SrvAppLaunchDependencies::Create(name, mLinks);
    }

private:
    Auth_SrvAppLaunchDependencies::Links mLinks;
};
