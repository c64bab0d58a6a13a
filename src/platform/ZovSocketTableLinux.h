#pragma once
// The socket table of the Linux kernel through sock_diag netlink
// (NETLINK_SOCK_DIAG, the inet_diag requests behind ss and /proc/net/tcp):
// one exact request per lookup, naming the socket by its two ends.

#include "platform/ZovSocketTable.h"

class ZovSocketTableLinux : public ZovSocketTable {
public:
    std::optional<uint32_t> FindTcpOwner(const Endpoint& own, const Endpoint& other) override;
};
