#pragma once
// Auth_SrvLaunchDependencies: the folder "launch_dependencies" below "auth".
// An application asks it, at its launch, to install what its app_data
// declares for the launch (the command "install_launch_dependencies"); the
// folder makes one child per application on its first ask, named after the
// application, which runs the installs and publishes their progress. The
// children come from the orchestration room's factory, which the folder asks
// for on each new application; they are never removed. Main context only.

#include "service/core/Auth_LaunchDependencyFactory.h"
#include "tree/ZovSrv_Completion.h"
#include "tree/ZovSrv_Folder.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

class Auth_ServedFolders;

class Auth_SrvLaunchDependencies : public ZovSrv_Folder {
public:
    // Where the per-application objects come from; empty or answering none:
    // a known application is answered "zovsrv.invalid_object".
    using FactorySource = std::function<std::shared_ptr<Auth_LaunchDependencyFactory>()>;

    explicit Auth_SrvLaunchDependencies(FactorySource factory = {})
        : ZovSrv_Folder("launch_dependencies", std::string()), mFactory(std::move(factory))
    {
    }

    [[nodiscard]] std::size_t GetNumEntries() const { return mEntries.size(); }

    // With the gate off (Auth_InstallDependencyGate): no error and
    // {"enabled": false, "app": name}, no object made; else Resolve.
    void ResolveIfEnabled(const std::shared_ptr<Auth_ServedFolders>& folders,
                          const std::string& name, ZovSrv_Completion completion, bool updates);
    // Without the service's folders "zovsrv.invalid_object"; an application
    // not in the catalogue "auth.invlalid_app" (no object made); else the
    // application's object runs its app_data's launch lists.
    void Resolve(const std::shared_ptr<Auth_ServedFolders>& folders, const std::string& name,
                 ZovSrv_Completion completion, bool updates);
    // The application's object, made and added as a child on first use;
    // none without a factory.
    std::shared_ptr<Auth_LaunchDependencyRun> GetOrCreateApp(const std::string& name);

private:
    FactorySource mFactory;
    std::map<std::string, std::shared_ptr<Auth_LaunchDependencyRun>> mEntries;
};
