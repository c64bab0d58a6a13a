#pragma once
// The service's real commands on its served tree: RegisterFactories offers
// the command subsystems' factories to the command table before the tree is
// built, each making its commands with the host over that service they reach
// it through. Main thread only.

#include <memory>

class Auth_Service;

namespace AuthApp_Commands {
void RegisterFactories(const std::shared_ptr<Auth_Service>& service);
} // namespace AuthApp_Commands
