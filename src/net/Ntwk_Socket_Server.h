#pragma once
// Ntwk_Socket_Server: the acceptors and the socket table of one network
// server. It listens on one TCP port (loopback or all interfaces) and, when
// asked, on the local stream socket "/tmp/zovra_" + port, makes a socket for
// every accepted connection through its owner's CreateSocket and keeps it in
// its table until the server deletes it.
//
// Unless allow_remote_connections is on, a TCP peer on a loopback address is
// served only when its socket belongs to this user or to root (the kernel's
// socket table, platform/ZovSocketTable, tells); another account's is closed
// before its first message, with one log line.
//
// The local socket is made readable and writable by this user only (0600).
// Something already at its path is removed only when it is a socket owned by
// this user (a stale one); anything else (another user's socket, a file, a
// link) is left alone and the server runs without its local acceptor.
//
// Accepts run on the I/O threads ("Socket" for TCP, "LocalSocket" for the
// local socket); the table is guarded by a recursive mutex. Start, Stop and
// DeleteSocket run on the main thread. Always owned by a shared pointer.

#include "foundation/ZovEnableSharedFromThis.h"

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class Ntwk_Socket;
class Ntwk_Socket_Owner;

class Ntwk_Socket_Server : public ZovEnableSharedFromThis<Ntwk_Socket_Server> {
public:
    using SocketPtr = std::shared_ptr<Ntwk_Socket>;

    explicit Ntwk_Socket_Server(bool localEnabled);
    ~Ntwk_Socket_Server();
    Ntwk_Socket_Server(const Ntwk_Socket_Server&) = delete;
    Ntwk_Socket_Server& operator=(const Ntwk_Socket_Server&) = delete;

    // Listens on the port (0: one the system chooses); true when the TCP
    // acceptor runs (the local one may have been left out, see above).
    [[nodiscard]] bool Start(int32_t port, bool loopback);
    // Closes the acceptors, disconnects every socket and empties the table.
    void Stop();
    // Main thread: takes the socket out of the table and disconnects it.
    void DeleteSocket(const SocketPtr& socket);
    // The server end of an in-process pair: a new socket of the owner, in the
    // table; null without an owner.
    SocketPtr AddInProcessSocket();

    void SetOwner(std::weak_ptr<Ntwk_Socket_Owner> owner);
    // Starts on ports up to 49999 fail (read from its feature key when the
    // server is made; tests switch it here).
    void SetFailLowPorts(bool fail) { mFailLowPorts = fail; }
    // The TCP port bound; 0 while stopped.
    int32_t GetPort() const { return mPort; }
    // A copy of the table, in address order.
    std::vector<SocketPtr> GetSockets() const;
    // The local socket listening now, empty when none.
    std::string GetLocalSocketPath() const;

    // The system's most pending connections, so that a burst of connects is
    // not dropped while the I/O thread accepts.
    static constexpr int kBacklog = SOMAXCONN;

    // The acceptors and waiting sockets of one start.
    struct Acceptors;

private:
    // One asynchronous accept, on the local acceptor when Local.
    template <bool Local> void StartAccept(const std::shared_ptr<Acceptors>& acceptors);
    // Makes, records and hands over the socket of one accepted connection,
    // then accepts the next.
    template <bool Local>
    void AcceptHandler(const std::shared_ptr<Acceptors>& acceptors, int error,
                       const std::string& message);
    // False (and logged) when the path holds something that is not this
    // user's stale socket; removes such a socket.
    [[nodiscard]] bool ClearLocalSocketPath(const std::string& path);
    [[nodiscard]] bool StartLocal(const std::shared_ptr<Acceptors>& acceptors, int32_t port);

    int32_t mLocalEnabled;
    // Read by the accept handlers on the I/O threads.
    std::atomic<int32_t> mPort{0};
    std::weak_ptr<Ntwk_Socket_Owner> mOwner;
    std::set<SocketPtr> mSockets;
    mutable std::recursive_mutex mMutex;
    bool mFailLowPorts;
    // Replaced whole by Start, taken out whole by Stop; the accept handlers
    // read it under the lock to see whether their acceptors are still the
    // server's.
    std::shared_ptr<Acceptors> mAcceptors;
    mutable std::mutex mAcceptorsMutex;
};
