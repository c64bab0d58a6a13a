#include "app/standins/Auth_HostQuit.h"

#include "service/core/Auth_HostQuit.h"

#include <utility>

namespace Auth_HostQuit {

// One handler for both ways in: the service's delayed Request and this
// immediate one.
void SetQuitHandler(std::function<void()> handler)
{
    SetHandler(std::move(handler));
}

void ClearQuitHandler()
{
    SetHandler(nullptr);
}

bool RequestQuit()
{
    const std::function<void()> handler = GetHandler();
    if (!handler)
        return false;
    handler();
    return true;
}

} // namespace Auth_HostQuit
