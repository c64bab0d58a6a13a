// A unit of the service core as the room check plants it: linked with the
// core's archive alone it links, unless ZOV_PLANT_SYNC_EDGE makes it call an
// operation of the catalogue sync (a room above the core), which the linker
// must then refuse.

#include "service/core/Auth_Service.h"
#include "service/core/Auth_ServiceCommands.h"
#include "service/sync/Auth_CatalogueSync.h"

#include <cstdio>

int main(int argc, char** /*argv*/)
{
    // The core's own operations link.
    const bool known = !Auth_ServiceCommands::GetTable().empty();
#ifdef ZOV_PLANT_SYNC_EDGE
    // The hidden edge: the catalogue sync room's operation, called from the
    // core by its name rather than through the door.
    if (argc > 99) {
        const std::shared_ptr<Auth_Service> service = Auth_Service::Instance();
        if (service)
            service->Sync().Auth_CatalogueSync::SyncCloudApps("planted", nullptr, false);
    }
#else
    static_cast<void>(argc);
#endif
    std::printf("%s\n", known ? "linked" : "empty");
    return 0;
}
