// The service's making, at the top of its rooms: the constructor opens the
// served room's doors, makes the catalogue sync room over them (its doors
// the syncs, the served maps and the installed-copy queries) and hangs it on
// the core's account events for the sign-out. The facade's two static
// version rules are the catalogue sync's, so they are defined with it here.

#include "service/core/Auth_Service.h"
#include "service/sync/Auth_CatalogueSync.h"

Auth_Service::Auth_Service(const Auth_ServiceContext& context) : mContext(context)
{
    // The download manager is made with the service.
    Core();
    OpenServedDoors();
    mCatalogueSync = std::make_shared<Auth_CatalogueSync>(*this, ServedFolders());
    mCatalogueRequests = mCatalogueSync;
    mCatalogueQueries = mCatalogueSync;
    AddAccountListener(*mCatalogueSync);
    OpenDownloadDoors();
}

bool Auth_Service::IsVersionOlder(const std::string& versionA, int32_t buildA,
                                  const std::string& versionB, int32_t buildB)
{
    return Auth_CatalogueSync::IsVersionOlder(versionA, buildA, versionB, buildB);
}

bool Auth_Service::IsCloudNewer(const std::string& installedVersion, int32_t installedBuild,
                                const std::vector<std::string>& installedArchitectures,
                                const std::string& cloudVersion, int32_t cloudBuild,
                                const std::string& cloudPlatform)
{
    return Auth_CatalogueSync::IsCloudNewer(installedVersion, installedBuild,
                                            installedArchitectures, cloudVersion, cloudBuild,
                                            cloudPlatform);
}
