// The address check of transfers to URLs a peer names: which addresses are
// public, by table, in both families. Nothing here connects anywhere.

#include "cloud/Cloud_AddressFilter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace {

// Turns address text of either family into a socket address. The storage starts zeroed, so text
// that neither family accepts leaves ss_family at 0, which callers can test.
sockaddr_storage Address(const char* text)
{
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, text, &v4->sin_addr) == 1)
        v4->sin_family = AF_INET;
    else if (::inet_pton(AF_INET6, text, &v6->sin6_addr) == 1)
        v6->sin6_family = AF_INET6;
    return storage;
}

TEST(CloudAddressFilter, LocalRangesAreRefusedAndPublicOnesPass)
{
    const struct {
        const char* address;
        bool isPublic;
    } cases[] = {
        {"0.0.0.0", false},
        {"0.1.2.3", false},
        {"127.0.0.1", false},
        {"127.255.255.254", false},
        {"10.0.0.1", false},
        {"10.255.255.255", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.15.255.255", true},
        {"172.32.0.0", true},
        {"192.168.0.1", false},
        {"192.167.255.255", true},
        {"169.254.1.1", false},
        {"169.253.1.1", true},
        {"100.64.0.1", false},
        {"100.128.0.1", true},
        {"224.0.0.1", false},
        {"255.255.255.255", false},
        {"8.8.8.8", true},
        {"93.184.216.34", true},
        {"::", false},
        {"::1", false},
        {"fe80::1", false},
        {"febf::1", false},
        {"fec0::1", false},
        {"fc00::1", false},
        {"fd12:3456::1", false},
        {"ff02::1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:10.1.2.3", false},
        {"::ffff:8.8.8.8", true},
        {"::127.0.0.1", false},
        {"2001:db8::1", true},
        {"2606:4700::1111", true},
    };
    for (const auto& c : cases) {
        const sockaddr_storage address = Address(c.address);
        // Stops at a mistyped row, which would otherwise be refused for its missing family and
        // look like a correct result.
        ASSERT_NE(address.ss_family, 0) << c.address;
        const auto* raw = reinterpret_cast<const sockaddr*>(&address);
        EXPECT_EQ(Cloud_AddressFilter::IsPublic(raw), c.isPublic) << c.address;
        // With no addresses named, MayConnect must agree with IsPublic on every row.
        EXPECT_EQ(Cloud_AddressFilter::MayConnect(raw, {}), c.isPublic) << c.address;
    }
    // Neither another address family nor a null pointer counts as public.
    sockaddr unix{};
    unix.sa_family = AF_UNIX;
    EXPECT_FALSE(Cloud_AddressFilter::IsPublic(&unix));
    EXPECT_FALSE(Cloud_AddressFilter::IsPublic(nullptr));
}

TEST(CloudAddressFilter, ALocalAddressPassesOnlyWhenNamed)
{
    const sockaddr_storage loopback = Address("127.0.0.1");
    const auto* raw = reinterpret_cast<const sockaddr*>(&loopback);
    EXPECT_FALSE(Cloud_AddressFilter::MayConnect(raw, {}));
    EXPECT_TRUE(Cloud_AddressFilter::MayConnect(raw, {"::1", "127.0.0.1"}));
    EXPECT_FALSE(Cloud_AddressFilter::IsPublic(raw));
    const sockaddr_storage other = Address("::1");
    EXPECT_FALSE(
        Cloud_AddressFilter::MayConnect(reinterpret_cast<const sockaddr*>(&other), {"127.0.0.1"}));
    sockaddr unix{};
    unix.sa_family = AF_UNIX;
    // A Unix socket address has no IP text, and an empty entry in the list must not be taken as
    // matching that.
    EXPECT_FALSE(Cloud_AddressFilter::MayConnect(&unix, {""})) << "no text to match";
}

} // namespace
