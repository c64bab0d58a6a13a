/*
 * Finds the user that owns a TCP socket by sending the kernel one netlink request and reading the
 * reply. FindTcpOwner turns both addresses into raw words with Parse, opens a NetlinkSocket for
 * this one call and fills in the request with the two ends. It then reads datagrams until a
 * message with its own sequence number settles the matter. Failures, from unparsable text to a
 * timeout, all give nullopt, just like a socket that does not exist.
 */
#include "platform/ZovSocketTableLinux.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

// An address as the kernel's request wants it: family and 16 bytes, an
// IPv4 address in the first four.
struct RawAddress {
    int mFamily = AF_UNSPEC;
    std::array<uint32_t, 4> mWords{};
};

RawAddress Parse(const std::string& text)
{
    RawAddress address;
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        address.mFamily = AF_INET;
        address.mWords[0] = v4.s_addr;
    } else if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            address.mFamily = AF_INET;
            std::memcpy(&address.mWords[0], &v6.s6_addr[12], 4);
        } else {
            address.mFamily = AF_INET6;
            std::memcpy(address.mWords.data(), v6.s6_addr, 16);
        }
    }
    return address;
}

class NetlinkSocket {
public:
    NetlinkSocket() : mFd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
    {
        if (mFd >= 0) {
            // The kernel answers an exact request at once; never hang on it.
            timeval limit{1, 0};
            ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        }
    }
    ~NetlinkSocket()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    // A copy would close the same descriptor a second time.
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    int Fd() const { return mFd; }

private:
    int mFd;
};

} // namespace

std::optional<uint32_t> ZovSocketTableLinux::FindTcpOwner(const Endpoint& own,
                                                          const Endpoint& other)
{
    const RawAddress ownAddress = Parse(own.mAddress);
    const RawAddress otherAddress = Parse(other.mAddress);
    // The request has a single family field, so an IPv4 end cannot be paired with an IPv6 one. Two
    // unparsable addresses have equal families, which is why AF_UNSPEC is tested as well.
    if (ownAddress.mFamily == AF_UNSPEC || ownAddress.mFamily != otherAddress.mFamily)
        return std::nullopt;

    NetlinkSocket netlink;
    if (netlink.Fd() < 0)
        return std::nullopt;

    struct {
        nlmsghdr mHeader;
        inet_diag_req_v2 mRequest;
    } request{};
    static uint32_t sSequence = 0;
    // The counter is shared by all threads, hence the atomic add. Relaxed order is enough, because
    // only distinct numbers matter and no other data is published with them.
    const uint32_t sequence = __atomic_add_fetch(&sSequence, 1, __ATOMIC_RELAXED);
    request.mHeader.nlmsg_len = sizeof request;
    request.mHeader.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.mHeader.nlmsg_flags = NLM_F_REQUEST;
    request.mHeader.nlmsg_seq = sequence;
    request.mRequest.sdiag_family = static_cast<uint8_t>(ownAddress.mFamily);
    request.mRequest.sdiag_protocol = IPPROTO_TCP;
    // One bit per TCP state, all set, so no state is filtered out.
    request.mRequest.idiag_states = ~0u;
    // Ports travel in network byte order: port 80 goes out as the bytes 00 50.
    request.mRequest.id.idiag_sport = htons(own.mPort);
    request.mRequest.id.idiag_dport = htons(other.mPort);
    std::memcpy(request.mRequest.id.idiag_src, ownAddress.mWords.data(), 16);
    std::memcpy(request.mRequest.id.idiag_dst, otherAddress.mWords.data(), 16);
    // The caller knows no socket cookie; this value tells the kernel to skip the cookie check.
    request.mRequest.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.mRequest.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    // nl_pid stays 0, which addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.Fd(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request))
        return std::nullopt;

    // Aligned because the headers are read in place from these bytes.
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        // When the receive timeout runs out this fails with EAGAIN and the lookup ends; only an
        // interrupted call is repeated.
        const ssize_t received = ::recv(netlink.Fd(), buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return std::nullopt;
        int length = static_cast<int>(received);
        // NLMSG_NEXT also lowers length, so NLMSG_OK checks each header against the bytes that are
        // left.
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_seq != sequence)
                continue;
            // A lookup that matches no socket comes back as NLMSG_ERROR, so this is also the
            // ordinary way to learn that there is none.
            if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type == NLMSG_DONE)
                return std::nullopt;
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            // The kernel matched the socket by both ends; make sure of it.
            if (message->id.idiag_sport != request.mRequest.id.idiag_sport ||
                message->id.idiag_dport != request.mRequest.id.idiag_dport)
                continue;
            return message->idiag_uid;
        }
    }
}
