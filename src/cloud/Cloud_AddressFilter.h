#pragma once
// Which socket addresses a transfer for a URL that a peer or a server named
// may connect to: none of this machine's own or of its local networks
// (loopback, link-local, private, unique-local, unspecified, and the IPv4
// forms of these inside IPv6). The check is made on the address libcurl is
// about to connect to, so a name that resolves to such an address is caught
// as well as a literal one. A client built for a test that runs its own server
// on loopback names that address in its settings (Ntwk_CurlSettings).

#include <string>
#include <sys/socket.h>
#include <vector>

class Cloud_AddressFilter {
public:
    // The error text of a transfer refused by this check.
    static constexpr const char* kRefusedText = "connection to a local or private address refused";

    // True for an IPv4 or IPv6 address outside every local range; false
    // for every other family.
    [[nodiscard]] static bool IsPublic(const sockaddr* address);
    // IsPublic, or its numeric text is one of `allowed`.
    [[nodiscard]] static bool MayConnect(const sockaddr* address,
                                         const std::vector<std::string>& allowed);
    // The numeric text of the address ("127.0.0.1", "::1"); empty when it
    // is not IPv4 or IPv6.
    static std::string ToText(const sockaddr* address);
};
