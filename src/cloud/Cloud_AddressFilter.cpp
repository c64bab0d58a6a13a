/*
 * Decides whether a connection to an address may go ahead: a public address passes, any other
 * needs its text in the caller's list. MayConnect asks IsPublic first, which picks the IPv4 or
 * IPv6 check by family, and makes the text only for the list lookup. Null and other families are
 * not public and have no text, so they are refused.
 */
#include "cloud/Cloud_AddressFilter.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>

namespace {

bool IsPublicV4(uint32_t host)
{
    const auto in = [host](uint32_t net, int bits) {
        const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
        return (host & mask) == net;
    };
    return !(in(0x00000000, 8) ||  // 0.0.0.0/8, this network
             in(0x0A000000, 8) ||  // 10/8
             in(0x64400000, 10) || // 100.64/10, shared address space
             in(0x7F000000, 8) ||  // 127/8
             in(0xA9FE0000, 16) || // 169.254/16, link-local
             in(0xAC100000, 12) || // 172.16/12
             in(0xC0A80000, 16) || // 192.168/16
             in(0xE0000000, 4) ||  // multicast
             in(0xF0000000, 4));   // reserved and broadcast
}

bool IsPublicV6(const in6_addr& address)
{
    const uint8_t* b = address.s6_addr;
    static const uint8_t kZero[16] = {};
    if (std::memcmp(b, kZero, 15) == 0 && (b[15] == 0 || b[15] == 1))
        return false; // :: and ::1
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(b, kMapped, 12) == 0 || std::memcmp(b, kZero, 12) == 0) {
        // ::ffff:a.b.c.d and the old ::a.b.c.d carry an IPv4 address.
        const uint32_t host = (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) |
                              (uint32_t{b[14]} << 8) | uint32_t{b[15]};
        return IsPublicV4(host);
    }
    // The mask drops the lowest bit, so first bytes 0xFC and 0xFD both match.
    if ((b[0] & 0xFE) == 0xFC)
        return false; // fc00::/7, unique-local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)
        return false; // fe80::/10, link-local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0)
        return false; // fec0::/10, the old site-local
    if (b[0] == 0xFF)
        return false; // multicast
    return true;
}

} // namespace

bool Cloud_AddressFilter::IsPublic(const sockaddr* address)
{
    if (!address)
        return false;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return IsPublicV4(ntohl(v4->sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6)
        return IsPublicV6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    return false;
}

std::string Cloud_AddressFilter::ToText(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address && address->sa_family == AF_INET &&
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                    sizeof(text)))
        return text;
    if (address && address->sa_family == AF_INET6 &&
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                    sizeof(text)))
        return text;
    return {};
}

bool Cloud_AddressFilter::MayConnect(const sockaddr* address,
                                     const std::vector<std::string>& allowed)
{
    if (IsPublic(address))
        return true;
    // The match is exact, so an entry must be spelled as inet_ntop writes it: "::1" matches,
    // "0:0:0:0:0:0:0:1" does not. The port plays no part.
    const std::string text = ToText(address);
    return !text.empty() && std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}
