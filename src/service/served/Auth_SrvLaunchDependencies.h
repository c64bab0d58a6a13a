#pragma once
// Auth_SrvLaunchDependencies: the folder "launch_dependencies" of the
// applications and plug-ins an application needs before it launches.
// Stand-in until the install orchestration fills it: it names itself and
// starts with no entries.

#include "tree/ZovSrv_Completion.h"
#include "tree/ZovSrv_Folder.h"

#include <map>
#include <memory>
#include <string>

class Auth_ServedFolders;

class Auth_SrvLaunchDependencies : public ZovSrv_Folder {
public:
    Auth_SrvLaunchDependencies() : ZovSrv_Folder("launch_dependencies", std::string()) {}

    [[nodiscard]] std::size_t GetNumEntries() const { return mEntries.size(); }

    // Installs what the application (named as the web API names it)
    // declares for its launch. With the feature key off: no error and
    // {"enabled": false, "app": name}; without a service
    // "zovsrv.invalid_object"; an application not in the catalogue
    // "auth.invlalid_app". The installs themselves are not built yet: a known
    // application is answered "zov.unknown".
    void Resolve(const std::shared_ptr<Auth_ServedFolders>& folders, const std::string& name,
                 ZovSrv_Completion completion, bool updates);

private:
    std::map<std::string, std::shared_ptr<ZovSrv_Object>> mEntries;
};
