#pragma once
// Ntwk_ServerListener: hears every change of any server's connections. Each
// listener registers itself in a process-wide set for its lifetime;
// ServerConnectionsChanged runs the function it was made with. Main thread.

#include <functional>
#include <vector>

class Ntwk_ServerListener {
public:
    explicit Ntwk_ServerListener(std::function<void()> function);
    virtual ~Ntwk_ServerListener();
    Ntwk_ServerListener(const Ntwk_ServerListener&) = delete;
    Ntwk_ServerListener& operator=(const Ntwk_ServerListener&) = delete;

    virtual void ServerConnectionsChanged();

    // Calls ServerConnectionsChanged on every registered listener.
    static void NotifyAll();

private:
    std::function<void()> mFunction;
};
