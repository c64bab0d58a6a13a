#pragma once
// The service's real commands on its served tree: RegisterFactories offers
// the command subsystems' factories to the command table before the tree is
// built, InstallHost gives the commands their way to the service once it is
// built, and RemoveHost takes it away at shutdown. Main thread only.

#include <memory>

class Auth_Service;

namespace AuthApp_Commands {
void RegisterFactories(const std::shared_ptr<Auth_Service>& service);
void InstallHost(const std::shared_ptr<Auth_Service>& service);
void RemoveHost();
} // namespace AuthApp_Commands
