/*
 * Builds the table that ties command names to factories and registers it in one call. Rows made
 * with Auth_HostedFactory carry host into the commands they create, while the two volume commands
 * use plain MakeCommand and get no host.
 */
#include "service/commands/Auth_MaintenanceCommands.h"

#include "service/commands/Auth_AddTestPlugin.h"
#include "service/commands/Auth_DeleteCollection.h"
#include "service/commands/Auth_MoveCollection.h"
#include "service/commands/Auth_UninstallFormatsForPlugins.h"
#include "service/commands/Auth_VolumeCommands.h"
#include "service/core/Auth_ServiceCommands.h"

#include <vector>

void Auth_RegisterMaintenanceCommands(const std::shared_ptr<Auth_CommandHost>& host)
{
    using Auth_ServiceCommands::MakeCommand;
    // A command whose constructor takes the host needs the hosted form of row.
    const std::vector<Auth_ServiceCommands::Offer> commands = {
        {"delete_collection", Auth_HostedFactory<Auth_DeleteCollection>(host)},
        {"move_collection", Auth_HostedFactory<Auth_MoveCollection>(host)},
        {"uninstall_formats_for_plugins",
         Auth_HostedFactory<Auth_UninstallFormatsForPlugins>(host)},
        {"set_default_volume", &MakeCommand<Auth_SetDefaultVolume>},
        {"update_volumes_free_space", &MakeCommand<Auth_UpdateVolumesFreeSpace>},
        {"add_test_plugin", Auth_HostedFactory<Auth_AddTestPlugin>(host)},
    };
    Auth_ServiceCommands::RegisterOffers(commands);
}
