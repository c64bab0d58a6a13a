#pragma once
// The kernel's table of the machine's sockets, asked who owns one TCP
// socket: the facts the system shows per socket (its two ends, its state and
// the user it belongs to), so that a server can tell which account is at the
// other end of a loopback connection.
//
// Get gives the Linux table (ZovSocketTableLinux, sock_diag netlink) unless a
// test installed another through Install.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class ZovSocketTable {
public:
    // One end of a TCP connection: an IPv4 or IPv6 address as text (an
    // IPv4-mapped IPv6 address counts as the IPv4 one) and a port.
    struct Endpoint {
        std::string mAddress;
        uint16_t mPort = 0;
    };

    virtual ~ZovSocketTable() = default;

    // The user id that owns the TCP socket whose own end is `own` and whose
    // other end is `other`; nothing when the table holds no such socket or
    // cannot be read. Any thread; answers at once.
    virtual std::optional<uint32_t> FindTcpOwner(const Endpoint& own, const Endpoint& other) = 0;

    // The table in use.
    static std::shared_ptr<ZovSocketTable> Get();
    // Replaces the table Get gives; null goes back to the Linux one.
    static void Install(std::shared_ptr<ZovSocketTable> table);
};
