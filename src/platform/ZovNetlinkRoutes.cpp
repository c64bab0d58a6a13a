/*
 * Asks the kernel for its links, addresses and routes over rtnetlink and boils the answers down to
 * a snapshot that can say whether the internet is reachable. Read sends three dump requests
 * through Dump one after another; Dump hands each answer message to a reader that adds what
 * matters to the snapshot. IsInternetReachable then joins the three sets by interface index. The
 * change socket is separate from the query socket: it tells a caller that something changed, and
 * the caller reads a new snapshot to learn what.
 */
#include "platform/ZovNetlinkRoutes.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Relies on Dump having checked that the message is long enough for its fixed struct, as do the
// two readers below.
void ReadLink(const nlmsghdr* h, ZovNetlinkSnapshot& into)
{
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
    into.mLinkFlags[info->ifi_index] = info->ifi_flags;
}

void ReadAddress(const nlmsghdr* h, ZovNetlinkSnapshot& into)
{
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    if (info->ifa_scope == RT_SCOPE_UNIVERSE)
        into.mLinksWithGlobalAddress.insert(static_cast<int>(info->ifa_index));
}

void ReadRoute(const nlmsghdr* h, ZovNetlinkSnapshot& into)
{
    const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(h));
    // A destination prefix length of 0 matches every address, which is what makes a route the
    // default; a /24 route stops here. The type test drops defaults that refuse traffic, such as
    // unreachable or blackhole ones.
    if (info->rtm_dst_len != 0 || info->rtm_type != RTN_UNICAST)
        return;
    // This header field has 8 bits, so a table number such as 1000 reaches us in the RTA_TABLE
    // attribute, which then replaces it.
    uint32_t table = info->rtm_table;
    int oif = -1;
    std::vector<int> hops;
    int length = static_cast<int>(RTM_PAYLOAD(h));
    for (const rtattr* a = RTM_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) >= sizeof(uint32_t))
            std::memcpy(&table, RTA_DATA(a), sizeof(uint32_t));
        else if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(int))
            std::memcpy(&oif, RTA_DATA(a), sizeof(int));
        else if (a->rta_type == RTA_MULTIPATH) {
            // A multipath route nests one record per next hop, each giving its own length. The
            // length tests keep the walk inside the attribute and stop it on a record too short to
            // advance past.
            int left = static_cast<int>(RTA_PAYLOAD(a));
            for (const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(a));
                 left >= static_cast<int>(sizeof(rtnexthop)) &&
                 hop->rtnh_len >= sizeof(rtnexthop) && hop->rtnh_len <= left;
                 left -= hop->rtnh_len, hop = RTNH_NEXT(hop))
                hops.push_back(hop->rtnh_ifindex);
        }
    }
    // Tested after the loop because the RTA_TABLE attribute may change the table at any point in
    // it.
    if (table != RT_TABLE_MAIN)
        return;
    if (oif >= 0)
        into.mDefaultRouteLinks.push_back(oif);
    into.mDefaultRouteLinks.insert(into.mDefaultRouteLinks.end(), hops.begin(), hops.end());
}

} // namespace

bool ZovNetlinkSnapshot::IsInternetReachable() const
{
    for (int link : mDefaultRouteLinks) {
        const auto flags = mLinkFlags.find(link);
        // The dumps are taken at different moments, so a route may name a link that the link dump
        // did not list.
        if (flags == mLinkFlags.end())
            continue;
        const uint32_t f = flags->second;
        if ((f & IFF_UP) && (f & IFF_RUNNING) && !(f & IFF_LOOPBACK) &&
            mLinksWithGlobalAddress.count(link))
            return true;
    }
    return false;
}

ZovNetlinkRoutes::ZovNetlinkRoutes()
{
    mSocket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
}

ZovNetlinkRoutes::~ZovNetlinkRoutes()
{
    if (mSocket >= 0)
        ::close(mSocket);
}

bool ZovNetlinkRoutes::Dump(uint16_t type, uint8_t family, ZovNetlinkSnapshot& into)
{
    struct {
        nlmsghdr header;
        rtgenmsg body;
    } request{};
    // The length covers the 16-byte header and the 1-byte body, 17 in all, without the padding at
    // the end of the struct.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++mSequence;
    request.body.rtgen_family = family;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(mSocket, &request, request.header.nlmsg_len, 0,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) < 0)
        return false;

    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        // One dump may span several datagrams, so reading goes on until NLMSG_DONE arrives.
        const ssize_t n = ::recv(mSocket, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        int length = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, length);
             h = NLMSG_NEXT(h, length)) {
            if (h->nlmsg_seq != mSequence)
                continue; // an answer to an earlier, abandoned request
            if (h->nlmsg_type == NLMSG_DONE)
                return true;
            if (h->nlmsg_type == NLMSG_ERROR)
                return false;
            if (h->nlmsg_type == RTM_NEWLINK && h->nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg)))
                ReadLink(h, into);
            else if (h->nlmsg_type == RTM_NEWADDR &&
                     h->nlmsg_len >= NLMSG_LENGTH(sizeof(ifaddrmsg)))
                ReadAddress(h, into);
            else if (h->nlmsg_type == RTM_NEWROUTE && h->nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg)))
                ReadRoute(h, into);
        }
    }
}

std::optional<ZovNetlinkSnapshot> ZovNetlinkRoutes::Read()
{
    if (mSocket < 0)
        return std::nullopt;
    ZovNetlinkSnapshot snapshot;
    // The order stops at the first failure, and the partly filled snapshot is dropped rather than
    // returned.
    if (!Dump(RTM_GETLINK, AF_UNSPEC, snapshot) || !Dump(RTM_GETADDR, AF_UNSPEC, snapshot) ||
        !Dump(RTM_GETROUTE, AF_UNSPEC, snapshot))
        return std::nullopt;
    return snapshot;
}

int ZovNetlinkRoutes::OpenChangeSocket()
{
    // Non-blocking matters to DrainChanges, which reads until the queue is empty and would
    // otherwise wait there for the next change.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                      RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool ZovNetlinkRoutes::DrainChanges(int socket)
{
    bool any = false;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, sizeof(buffer), 0);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOBUFS) {
            any = true; // messages were lost: the state must be read anew
            continue;
        }
        // Normally reached with EAGAIN once the queue is empty; another error also ends the loop
        // and keeps what was seen so far.
        return any;
    }
}
