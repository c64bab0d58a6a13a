#pragma once
// The orchestration room's door for the served folder "launch_dependencies":
// it makes the per-application object that installs what an application
// declares for its launch and publishes the run's progress. The folder
// (service/served) keeps the objects as its children; the room implements
// the objects and the factory, and the composition root hands the factory to
// the service (Auth_Service::SetLaunchDependencyFactory). Main context only.

#include "foundation/json/ZovJsonDocument.h"
#include "tree/ZovSrv_Completion.h"
#include "tree/ZovSrv_Object.h"

#include <memory>
#include <string>

// One application's launch run, as the folder drives it.
class Auth_LaunchDependencyRun : public ZovSrv_Object {
public:
    // Resolves and queues the launch lists of the application's app_data;
    // the completion gets an error key or null and the run's summary, always
    // before Run returns. updates false installs only what is missing.
    virtual void Run(const ZovJsonValue& appData, ZovSrv_Completion completion, bool updates) = 0;
};

class Auth_LaunchDependencyFactory {
public:
    // A new object for the application (named as the web API names it).
    virtual std::shared_ptr<Auth_LaunchDependencyRun> CreateApp(const std::string& name) = 0;

protected:
    ~Auth_LaunchDependencyFactory() = default;
};
