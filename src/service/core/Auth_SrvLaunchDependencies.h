#pragma once
// Auth_SrvLaunchDependencies: the folder "launch_dependencies" of the
// applications and plug-ins an application needs before it launches.
// Stand-in until the install orchestration fills it: it names itself and
// starts with no entries.

#include "tree/ZovSrv_Folder.h"

#include <map>
#include <memory>
#include <string>

class Auth_SrvLaunchDependencies : public ZovSrv_Folder {
public:
    Auth_SrvLaunchDependencies() : ZovSrv_Folder("launch_dependencies", std::string()) {}

    [[nodiscard]] std::size_t GetNumEntries() const { return mEntries.size(); }

private:
    std::map<std::string, std::shared_ptr<ZovSrv_Object>> mEntries;
};
