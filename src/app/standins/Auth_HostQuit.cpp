#include "app/standins/Auth_HostQuit.h"

#include <mutex>
#include <utility>

namespace {
std::mutex sLock;
std::function<void()> sHandler;
} // namespace

namespace Auth_HostQuit {

void SetQuitHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> hold(sLock);
    sHandler = std::move(handler);
}

void ClearQuitHandler()
{
    SetQuitHandler(nullptr);
}

bool RequestQuit()
{
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> hold(sLock);
        handler = sHandler;
    }
    if (!handler)
        return false;
    handler();
    return true;
}

} // namespace Auth_HostQuit
