// The kernel's socket table on real loopback connections: both ends of a
// connection are found with this process's user, by IPv4, IPv6 and
// IPv4-mapped addresses; ends that are not one connection, a closed
// connection and addresses that are not addresses find nothing.

#include "platform/ZovSocketTableLinux.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

// Owns one descriptor, with -1 for none. Declaring the move operations removes the copies, so two
// objects cannot close the same descriptor.
struct Fd {
    int mFd = -1;
    Fd() = default;
    explicit Fd(int fd) : mFd(fd) {}
    // The source is left at -1, so its destructor closes nothing.
    Fd(Fd&& other) noexcept : mFd(std::exchange(other.mFd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        // The old descriptor moves into other and is closed when that object dies. In c.mListener
        // = Fd(...) the temporary ends up with the initial -1.
        std::swap(mFd, other.mFd);
        return *this;
    }
    ~Fd()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
};

// One accepted loopback connection: the listener, the client and the server
// end.
struct Connection {
    Fd mListener, mClient, mServer;
    uint16_t mListenPort = 0, mClientPort = 0;
};

// Opens a connection within this one thread. On a failed step it returns early with what it has,
// and mServer stays at -1, which is what the callers test before they use the ports.
Connection Connect(int family)
{
    Connection c;
    c.mListener = Fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage address{};
    // The length must fit the family for bind. getsockname then updates it in place, and connect
    // uses the same address and length.
    socklen_t size = 0;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        // The port stays 0 from the zeroed storage, so the kernel picks a free one, and
        // getsockname below reads back which.
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        size = sizeof *v6;
    }
    if (::bind(c.mListener.mFd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(c.mListener.mFd, 1) != 0 ||
        ::getsockname(c.mListener.mFd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return c;
    // A blocking connect returns once the kernel has finished the handshake and queued the
    // connection on the listener, so accept4 can follow on the same thread without a deadlock.
    c.mClient = Fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(c.mClient.mFd, reinterpret_cast<sockaddr*>(&address), size) != 0)
        return c;
    c.mServer = Fd(::accept4(c.mListener.mFd, nullptr, nullptr, SOCK_CLOEXEC));
    sockaddr_storage own{};
    socklen_t ownSize = sizeof own;
    ::getsockname(c.mClient.mFd, reinterpret_cast<sockaddr*>(&own), &ownSize);
    // Ports are stored in network byte order and sit in a different struct for each family, so the
    // family decides which one is read before the conversion.
    const auto port = [](const sockaddr_storage& a) {
        return ntohs(a.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(a).sin_port
                                            : reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    };
    c.mListenPort = port(address);
    c.mClientPort = port(own);
    return c;
}

} // namespace

TEST(SocketTableLinux, FindsTheOwnerOfBothEndsOfALoopbackConnection)
{
    // The kernel records the effective user of the creating process as a socket's owner, so this
    // is compared and not the real user.
    const uint32_t self = static_cast<uint32_t>(::geteuid());
    struct Case {
        const char* mName;
        int mFamily;
        const char* mAddress;
    };
    // The mapped row connects over plain IPv4 and changes only the text of the query. IPv6 comes
    // last because its skip leaves the whole test, and by then both IPv4 rows have run.
    const Case cases[] = {
        {"IPv4", AF_INET, "127.0.0.1"},
        {"IPv4 as mapped IPv6", AF_INET, "::ffff:127.0.0.1"},
        {"IPv6", AF_INET6, "::1"},
    };
    ZovSocketTableLinux table;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        Connection connection = Connect(c.mFamily);
        if (c.mFamily == AF_INET6 && connection.mServer.mFd < 0)
            GTEST_SKIP() << "no IPv6 loopback on this machine";
        ASSERT_GE(connection.mServer.mFd, 0);
        const ZovSocketTable::Endpoint client{c.mAddress, connection.mClientPort};
        const ZovSocketTable::Endpoint server{c.mAddress, connection.mListenPort};
        // The first argument is the end whose owner is wanted, the second its peer. Swapping them
        // asks for the other socket of the same connection, which this process owns too.
        EXPECT_EQ(table.FindTcpOwner(client, server), self);
        EXPECT_EQ(table.FindTcpOwner(server, client), self);
    }
}

TEST(SocketTableLinux, FindsNothingForEndsThatAreNoConnection)
{
    ZovSocketTableLinux table;
    Connection connection = Connect(AF_INET);
    ASSERT_GE(connection.mServer.mFd, 0);
    const ZovSocketTable::Endpoint client{"127.0.0.1", connection.mClientPort};
    const ZovSocketTable::Endpoint server{"127.0.0.1", connection.mListenPort};
    const uint16_t unused = static_cast<uint16_t>(connection.mClientPort ^ 1);

    EXPECT_FALSE(table.FindTcpOwner(client, {"127.0.0.1", unused}));
    // Each of these three queries has one thing wrong: another loopback address with the right
    // port, a host name where a numeric address is needed, and an empty address with port 0.
    EXPECT_FALSE(table.FindTcpOwner({"127.0.0.2", connection.mClientPort}, server));
    EXPECT_FALSE(table.FindTcpOwner({"localhost", connection.mClientPort}, server));
    EXPECT_FALSE(table.FindTcpOwner({"", 0}, {"", 0}));
    // The two ends must be of one family.
    EXPECT_FALSE(table.FindTcpOwner(client, {"::1", connection.mListenPort}));

    // Gone from the table once both ends are closed and reset.
    linger reset{1, 0};
    ::setsockopt(connection.mClient.mFd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(std::exchange(connection.mClient.mFd, -1));
    // The zero linger time makes close send a reset instead of the normal shutdown, so no end is
    // left waiting in the table. The exchange put -1 into mClient, which keeps its destructor from
    // closing the number a second time.
    EXPECT_FALSE(table.FindTcpOwner(client, server));
}
