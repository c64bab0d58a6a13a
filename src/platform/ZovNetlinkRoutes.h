#pragma once
// The kernel's view of the network of the calling process's network
// namespace, read over an rtnetlink socket: the links, their addresses and
// the default routes. The internet counts as reachable when a default route
// leaves through a link that is up and running (not the loopback) and holds
// an address of global scope.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

struct ZovNetlinkSnapshot {
    std::map<int, uint32_t> mLinkFlags;    // interface index -> IFF_* flags
    std::set<int> mLinksWithGlobalAddress; // interface indexes
    std::vector<int> mDefaultRouteLinks;   // outgoing interface of each default route

    [[nodiscard]] bool IsInternetReachable() const;
};

class ZovNetlinkRoutes {
public:
    // Opens the query socket in the calling thread's network namespace; the
    // socket stays in that namespace for its whole life.
    ZovNetlinkRoutes();
    ~ZovNetlinkRoutes();
    ZovNetlinkRoutes(const ZovNetlinkRoutes&) = delete;
    ZovNetlinkRoutes& operator=(const ZovNetlinkRoutes&) = delete;

    [[nodiscard]] bool IsOpen() const { return mSocket >= 0; }
    // Dumps links, addresses and routes; nothing when a dump fails.
    std::optional<ZovNetlinkSnapshot> Read();

    // A socket that receives the kernel's link, address and route change
    // messages (non-blocking); -1 when refused. The caller owns it.
    static int OpenChangeSocket();
    // Reads and discards what is queued on a change socket; true when
    // anything was read (or the queue overflowed, which also means change).
    [[nodiscard]] static bool DrainChanges(int socket);

private:
    [[nodiscard]] bool Dump(uint16_t type, uint8_t family, ZovNetlinkSnapshot& into);

    int mSocket = -1;
    uint32_t mSequence = 0;
};
