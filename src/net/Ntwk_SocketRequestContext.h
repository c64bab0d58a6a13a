#pragma once
// The current request connection: while the main thread handles a set, a
// multi-set, a post, a JSON-RPC message or a tool call, the socket it came
// from and a request number taken from a counter that only grows (0 outside a
// request). Whoever answers later (the tool server) reads them to know whom
// to answer. Main thread only.

#include <cstdint>
#include <memory>

class Ntwk_Socket;

class Ntwk_SocketRequestContext {
public:
    // Sets the socket and a new request number for the life of the scope;
    // the previous socket comes back afterwards and the number goes to 0.
    class Scope {
    public:
        explicit Scope(const std::shared_ptr<Ntwk_Socket>& socket);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::weak_ptr<Ntwk_Socket> mPrevious;
    };

    static std::shared_ptr<Ntwk_Socket> GetCurrentConnection();
    static uint64_t GetCurrentRequestNumber();
};
