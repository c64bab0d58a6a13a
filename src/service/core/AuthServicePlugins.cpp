// The service's operations for its served plug-in objects: the process's
// instance they look up, the errors of system plug-ins handed on to the
// installed plug-ins that depend on them, and the volumes they search.

#include "service/core/Auth_Service.h"
#include "service/core/Auth_SrvPluginBase.h"
#include "service/core/Auth_SrvVolumeFolder.h"
#include "tree/ZovSrv_ErrorKeys.h"

// Null before BecomeInstance has run and again once the service is destroyed. The pointer returned
// keeps the service alive while the caller holds it.
std::shared_ptr<Auth_Service> Auth_Service::Instance()
{
    return sInstance.lock();
}

void Auth_Service::BecomeInstance()
{
    // The service must already be owned by a shared pointer: called from the constructor, this
    // would store an empty reference. A later call by another service replaces the instance.
    sInstance = weak_from_this();
}

namespace {

// The installed items whose dependencies hold the id, in id order.
std::vector<std::shared_ptr<Auth_SrvPluginBase>> Dependants(const Auth_DiskObjectsMap& objects,
                                                            const std::string& pluginID)
{
    // The items are gathered first and held by shared pointers, so the callers set error codes
    // without walking the map at the same time.
    std::vector<std::shared_ptr<Auth_SrvPluginBase>> found;
    for (const auto& [id, object] : objects)
        if (object && object->GetDependencies().count(pluginID) != 0)
            found.push_back(object);
    return found;
}

} // namespace

void Auth_Service::PropagateSubPluginError(const std::string& pluginID, const std::string& code)
{
    const std::shared_ptr<Auth_DiskObjectsMap> objects = GetDiskObjects();
    if (!objects)
        return;
    // An in-use error is passed on as it is, and any other code becomes the critical sub-plug-in
    // error. If A depends on B, B being in use marks A in use too. Only direct dependants are
    // marked here.
    const std::string given = code == ZovSrv_ErrorKeys::kAuthPluginInUseError
                                  ? ZovSrv_ErrorKeys::kAuthPluginInUseError
                                  : ZovSrv_ErrorKeys::kAuthSubpluginCriticalError;
    for (const auto& dependant : Dependants(*objects, pluginID))
        dependant->SetErrorCode(given, std::string());
}

void Auth_Service::PropagateErrorCodeToParents(const std::string& pluginID)
{
    const std::shared_ptr<Auth_DiskObjectsMap> objects = GetDiskObjects();
    if (!objects)
        return;
    for (const auto& dependant : Dependants(*objects, pluginID)) {
        // Only the error that PropagateSubPluginError hands on as critical is lifted. Other errors
        // of the item, the in-use one included, stay.
        if (dependant->GetError().mCode != ZovSrv_ErrorKeys::kAuthSubpluginCriticalError)
            continue;
        bool dependencyInError = false;
        // Say A depends on B and C. When B recovers while C is still in error, A keeps its error;
        // the call made after C recovers clears it. A dependency that is not in the map does not
        // count as an error.
        for (const std::string& dependency : dependant->GetDependencies()) {
            const auto found = objects->find(dependency);
            if (found != objects->end() && found->second && !found->second->IsErrorFree())
                dependencyInError = true;
        }
        if (!dependencyInError)
            dependant->SetErrorCode(std::string(), std::string());
    }
}

// Without a volumes folder the list is left as the caller passed it, neither cleared nor filled.
void Auth_Service::GetVolumePaths(std::vector<std::string>& paths, bool onlyNonSystem) const
{
    if (const std::shared_ptr<Auth_SrvVolumeFolder> volumes = GetVolumesFolder())
        volumes->GetVolumePaths(paths, onlyNonSystem);
}
