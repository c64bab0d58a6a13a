#pragma once
// An application object with its catalogue name (and install type) set, as
// the app sync leaves it, for tests that only need one to find by name.

#include "service/served/Auth_SrvCloudApp.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zovtest {

inline std::shared_ptr<Auth_SrvCloudApp> MakeCloudApp(const std::string& name,
                                                      int32_t installType = 0, int64_t id = 1)
{
    auto app = std::make_shared<Auth_SrvCloudApp>(id, installType);
    app->SetName(name);
    app->SetInstallType(installType); // reading the installed copy may have set its own
    return app;
}

} // namespace zovtest
