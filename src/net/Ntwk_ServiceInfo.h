#pragma once
// Ntwk_ServiceInfo: the description of a network service that clients and
// their sockets carry: where to connect and how the service is known.
// A plain value, copied member by member; two infos are equal when all
// seven members are equal.

#include <cstdint>
#include <string>

class Ntwk_ServiceInfo {
public:
    // Bonjour domain; empty for the system's default domains.
    std::string mDomain;
    // For example "_zovauthd._tcp.", "_zovdevice._tcp.", "_zovmixer._tcp.".
    std::string mServiceType;
    // The instance name of the service.
    std::string mServiceName;
    // Host to connect to; may be empty.
    std::string mHostName;
    // Dotted IPv4 text to connect to.
    std::string mIPAddress;
    // TCP port; -1 disables a client.
    int32_t mPort = 0;
    // The address is known.
    bool mResolved = false;

    friend bool operator==(const Ntwk_ServiceInfo&, const Ntwk_ServiceInfo&) = default;
};
