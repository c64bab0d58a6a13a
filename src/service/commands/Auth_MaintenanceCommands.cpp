#include "service/commands/Auth_MaintenanceCommands.h"

#include "service/commands/Auth_AddTestPlugin.h"
#include "service/commands/Auth_DeleteCollection.h"
#include "service/commands/Auth_MoveCollection.h"
#include "service/commands/Auth_UninstallFormatsForPlugins.h"
#include "service/commands/Auth_VolumeCommands.h"
#include "service/core/Auth_ServiceCommands.h"

#include <vector>

void Auth_RegisterMaintenanceCommands()
{
    using Auth_ServiceCommands::MakeCommand;
    static const std::vector<Auth_ServiceCommands::Offer> sCommands = {
        {"delete_collection", &MakeCommand<Auth_DeleteCollection>},
        {"move_collection", &MakeCommand<Auth_MoveCollection>},
        {"uninstall_formats_for_plugins", &MakeCommand<Auth_UninstallFormatsForPlugins>},
        {"set_default_volume", &MakeCommand<Auth_SetDefaultVolume>},
        {"update_volumes_free_space", &MakeCommand<Auth_UpdateVolumesFreeSpace>},
        {"add_test_plugin", &MakeCommand<Auth_AddTestPlugin>},
    };
    Auth_ServiceCommands::RegisterOffers(sCommands);
}
