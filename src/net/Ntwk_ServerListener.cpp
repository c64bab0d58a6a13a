/*
 * Calls listeners from a copy of one locked set, releasing the lock around each call, so a
 * listener's function may itself create or destroy listeners without deadlocking.
 */
#include "net/Ntwk_ServerListener.h"

#include <mutex>
#include <set>
#include <utility>

namespace {

std::mutex sMutex;
std::set<Ntwk_ServerListener*> sListeners;

} // namespace

Ntwk_ServerListener::Ntwk_ServerListener(std::function<void()> function)
    : mFunction(std::move(function))
{
    std::lock_guard lock(sMutex);
    sListeners.insert(this);
}

Ntwk_ServerListener::~Ntwk_ServerListener()
{
    std::lock_guard lock(sMutex);
    sListeners.erase(this);
}

void Ntwk_ServerListener::ServerConnectionsChanged()
{
    if (mFunction)
        mFunction();
}

void Ntwk_ServerListener::NotifyAll()
{
    // A listener added during the pass normally waits for the next NotifyAll, since the loop walks
    // this copy.
    std::vector<Ntwk_ServerListener*> listeners;
    {
        std::lock_guard lock(sMutex);
        listeners.assign(sListeners.begin(), sListeners.end());
    }
    for (Ntwk_ServerListener* listener : listeners) {
        bool registered = false;
        {
            // One listener's function may remove another.
            std::lock_guard lock(sMutex);
            registered = sListeners.count(listener) != 0;
        }
        if (registered)
            listener->ServerConnectionsChanged();
    }
}
