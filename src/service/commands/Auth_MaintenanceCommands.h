#pragma once
// The removal, volume and maintenance commands of the folders the command
// table names: "delete_collection", "move_collection" and
// "uninstall_formats_for_plugins" on /auth/plugins/disk, "set_default_volume"
// and "update_volumes_free_space" on /auth/disk_volumes, "add_test_plugin" on
// /auth/plugins/cloud/user (always: it only adds a made-up record).

#include <memory>

class Auth_CommandHost;

// Registers their factories with Auth_ServiceCommands, replacing the
// stand-ins; the commands they make reach the service through host.
void Auth_RegisterMaintenanceCommands(const std::shared_ptr<Auth_CommandHost>& host);
