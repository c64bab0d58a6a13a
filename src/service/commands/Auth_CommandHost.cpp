#include "service/commands/Auth_CommandHost.h"

#include <mutex>

namespace {

std::mutex& HostMutex()
{
    static std::mutex sMutex;
    return sMutex;
}

std::shared_ptr<Auth_CommandHost>& HostSlot()
{
    static std::shared_ptr<Auth_CommandHost> sHost;
    return sHost;
}

} // namespace

std::shared_ptr<Auth_CommandHost> Auth_GetCommandHost()
{
    std::lock_guard lock(HostMutex());
    return HostSlot();
}

void Auth_SetCommandHost(std::shared_ptr<Auth_CommandHost> host)
{
    std::lock_guard lock(HostMutex());
    HostSlot() = std::move(host);
}

std::shared_ptr<Cloud_Service> Auth_GetCommandAccount()
{
    const std::shared_ptr<Auth_CommandHost> host = Auth_GetCommandHost();
    return host ? host->GetAccount() : nullptr;
}
